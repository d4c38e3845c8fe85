import { charCount, firstChars } from './text.js';

// A new task's title: the first line of the typed text, cut to 50 characters.
export function taskTitle(text) {
  const firstLine = text.split('\n')[0];
  return charCount(firstLine) > 50 ? firstChars(firstLine, 50) + '...' : firstLine;
}

export function composeMessage(text, imageDataUrl) {
  return imageDataUrl ? `${text}\n\n[ATTACHED_IMAGE: ${imageDataUrl}]` : text;
}

// Several mounted folders travel as one text; the back end splits it at the commas.
export function joinFolders(folders) {
  return folders.length ? folders.join(',') : undefined;
}

export function runRequest(taskId, message, projectPath, planOnly) {
  const request = { task_id: taskId, message };
  if (projectPath) request.project_path = projectPath;
  request.max_turns = 25;
  request.plan_only = planOnly;
  return request;
}
