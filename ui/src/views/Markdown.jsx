import { renderMarkdown } from '../lib/markdown.js';

// Rendered HTML by source text, oldest first, so a text is parsed once however often
// its row is built again (a task opened anew, a list reloaded). Bounded by the size of
// the sources it holds; a reply still streaming changes with every piece and skips it.
const rendered = new Map();
const CACHE_CHARS = 8 * 1024 * 1024;
let cachedChars = 0;

export function renderOnce(text) {
  if (!text) return '';
  const hit = rendered.get(text);
  if (hit !== undefined) {
    rendered.delete(text);
    rendered.set(text, hit);
    return hit;
  }
  const html = renderMarkdown(text);
  if (text.length <= CACHE_CHARS / 4) {
    rendered.set(text, html);
    cachedChars += text.length;
    for (const [old] of rendered) {
      if (cachedChars <= CACHE_CHARS) break;
      rendered.delete(old);
      cachedChars -= old.length;
    }
  }
  return html;
}

export default function Markdown(props) {
  return <div class="markdown" innerHTML={props.live ? renderMarkdown(props.text) : renderOnce(props.text)} />;
}
