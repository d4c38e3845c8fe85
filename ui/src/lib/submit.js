import { charCount, firstChars } from './text.js';

const IMAGE_MARKER = '[ATTACHED_IMAGE: ';

// A new task's title: the first line of the typed text, cut to 50 characters.
export function taskTitle(text) {
  const firstLine = text.split('\n')[0];
  return charCount(firstLine) > 50 ? firstChars(firstLine, 50) + '...' : firstLine;
}

export function composeMessage(text, imageDataUrl) {
  return imageDataUrl ? `${text}\n\n${IMAGE_MARKER}${imageDataUrl}]` : text;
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

const SHOWN_DATA_CHARS = 12;

function byteSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The size of what a base64 data URL's payload decodes to.
function decodedSize(payload) {
  const padding = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((payload.length * 3) / 4) - padding);
}

// A message as the page shows it: every image marker keeps its data URL's head and
// says how large the image is, so a photo does not put megabytes of base64 into the
// page. What is stored and sent keeps the whole marker.
export function shortenImageMarkers(text) {
  let shown = '';
  let from = 0;
  for (;;) {
    const start = text.indexOf(IMAGE_MARKER, from);
    if (start < 0) break;
    const end = text.indexOf(']', start + IMAGE_MARKER.length);
    if (end < 0) break;
    const url = text.slice(start + IMAGE_MARKER.length, end);
    const comma = url.indexOf(',');
    const payload = comma < 0 ? '' : url.slice(comma + 1);
    shown += text.slice(from, start);
    if (!url.startsWith('data:') || payload.length <= SHOWN_DATA_CHARS) {
      shown += text.slice(start, end + 1);
    } else {
      const size = url.slice(0, comma).endsWith(';base64') ? decodedSize(payload) : payload.length;
      shown += `${IMAGE_MARKER}${url.slice(0, comma + 1 + SHOWN_DATA_CHARS)}… (${byteSize(size)})]`;
    }
    from = end + 1;
  }
  return shown + text.slice(from);
}
