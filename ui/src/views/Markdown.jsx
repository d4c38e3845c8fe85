import { renderMarkdown } from '../lib/markdown.js';

export default function Markdown(props) {
  return <div class="markdown" innerHTML={renderMarkdown(props.text)} />;
}
