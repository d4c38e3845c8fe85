import { Marked } from 'marked';
import DOMPurify from 'dompurify';

// A task list item shows its box as a character: a reply holds no form control,
// not even a disabled one.
const markdown = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: {
    checkbox: ({ checked }) => (checked ? '☑ ' : '☐ '),
  },
});

// Model and stored text may carry raw HTML. Beyond scripts and event attributes, a
// reply must neither restyle the window nor take input:
// - style elements and attributes could cover the window (position: fixed) or hide
//   the sidebar, and class or id would reach the page's own rules (".setup-overlay"
//   is a fixed layer over everything);
// - forms and their controls would send what is typed in them to any address, and
//   an open dialog or a popover draws in the top layer over the whole window;
// - tabindex would put the reply's elements ahead of the page's controls in the
//   keyboard order.
const SANITIZE = {
  ADD_ATTR: ['target'],
  FORBID_TAGS: [
    'style',
    'form',
    'input',
    'button',
    'select',
    'option',
    'optgroup',
    'datalist',
    'textarea',
    'output',
    'fieldset',
    'legend',
    'label',
    'dialog',
    'iframe',
    'frame',
    'object',
    'embed',
  ],
  FORBID_ATTR: [
    'style',
    'class',
    'id',
    'tabindex',
    'popover',
    'popovertarget',
    'popovertargetaction',
    'command',
    'commandfor',
    'form',
    'formaction',
  ],
};

function escapeAngles(text) {
  return text.replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Agent replies are Markdown from a model: render them synchronously and sanitise the
// HTML. "target" survives so links meant for the system browser still open there.
export function renderMarkdown(text) {
  if (!text) return '';
  try {
    return DOMPurify.sanitize(markdown.parse(text), SANITIZE);
  } catch {
    return escapeAngles(text);
  }
}
