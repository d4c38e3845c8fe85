import { marked } from 'marked';
import DOMPurify from 'dompurify';

function escapeAngles(text) {
  return text.replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Agent replies are Markdown from a model: render them synchronously and sanitise the
// HTML. "target" survives so links meant for the system browser still open there.
export function renderMarkdown(text) {
  if (!text) return '';
  try {
    const html = marked.parse(text, { gfm: true, breaks: false, async: false });
    return DOMPurify.sanitize(html, { ADD_ATTR: ['target'] });
  } catch {
    return escapeAngles(text);
  }
}
