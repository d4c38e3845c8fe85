import { cardArgument, cardLabel } from './tools.js';
import { charCount, firstChars } from './text.js';

// The conversation of a task as a Markdown document.
export function exportMarkdown(task, messages, toolExecutions, now = new Date()) {
  const lines = [`# ${task.title}`, `*Exported from Tarvelon AI Nokrem — ${now.toLocaleString()}*`, ''];
  for (const message of messages) {
    const heading = message.role === 'user' ? '## You' : '## Agent';
    lines.push(`${heading}\n${message.content}\n`);
  }
  if (toolExecutions.length) {
    lines.push('## Tool Outputs\n');
    for (const execution of toolExecutions) {
      const argument = cardArgument(execution.input);
      const shown = argument ? ` — ${firstChars(argument, 80)}` : '';
      lines.push(`### ${cardLabel(execution.tool)}${shown} (${execution.status})`);
      if (execution.result) {
        const truncated = charCount(execution.result) > 4000;
        lines.push('```');
        lines.push(firstChars(execution.result, 4000) + (truncated ? '\n[truncated]' : ''));
        lines.push('```');
      }
      lines.push('');
    }
  }
  return lines.join('\n');
}

export function exportFileName(title) {
  return title.replace(/[^A-Za-z0-9]/g, '_').toLowerCase() + '_export.md';
}
