import DOMPurify from 'dompurify';
import { parseMarkdown } from './markdownParser.js';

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

// A link in a reply either opens in the system browser or does nothing: one to the
// app's own page (empty, relative, a fragment, the app's scheme) would load the page
// again and lose the run on show.
const OPENABLE = /^(?:https?:|mailto:|tel:)/i;
const LINK_ATTRIBUTES = ['href', 'xlink:href'];

const purify = DOMPurify(window);
purify.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'A' || node.nodeName === 'AREA' || node.nodeName === 'a') {
    for (const name of LINK_ATTRIBUTES) {
      const value = node.getAttribute(name);
      if (value !== null && !OPENABLE.test(value.trim())) node.removeAttribute(name);
    }
  }
  // A drawing stays inside its own box: content past its edges is cut off, and the
  // box is not moved.
  if (node.namespaceURI === 'http://www.w3.org/2000/svg') {
    node.removeAttribute('overflow');
    if (node.nodeName === 'svg') node.removeAttribute('transform');
  }
});

export function sanitizeReply(html) {
  return purify.sanitize(html, SANITIZE);
}

// What a reply shows when it cannot be rendered (or not yet): its text as HTML that
// shows exactly that text ("&amp;" stays "&amp;", not "&").
export function plainText(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Agent replies are Markdown from a model: render them synchronously and sanitise the
// HTML. "target" survives so links meant for the system browser still open there.
export function renderMarkdown(text) {
  if (!text) return '';
  try {
    return sanitizeReply(parseMarkdown(text));
  } catch {
    return plainText(text);
  }
}
