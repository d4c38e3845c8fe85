// Escape closes what was opened last: a dialog before the view under it, a view before
// the page. Each open layer registers its close while it is shown; the returned
// function removes it again.
const layers = [];

export function closeOnEscape(close) {
  const layer = { close };
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
  };
}

// Taken in the capture phase and marked handled, so the page's own use of Escape
// (stopping a run) only sees a key that closed nothing.
function onEscape(event) {
  if (event.key !== 'Escape' || event.defaultPrevented || layers.length === 0) return;
  event.preventDefault();
  layers[layers.length - 1].close();
}
window.addEventListener('keydown', onEscape, true);

// An element given the button role acts on Enter and Space as a button does; keys
// pressed on a control inside it stay that control's own.
export function onActivateKey(action) {
  return (event) => {
    if (event.target !== event.currentTarget) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    action(event);
  };
}

const FOCUSABLE = 'button:not(:disabled), [href], input:not(:disabled), select, textarea, [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab go round the controls of an open dialog and never leave it.
export function keepTabIn(container, event) {
  if (event.key !== 'Tab') return;
  // Filtered one by one: not every engine returns a selector list's matches in
  // document order.
  const controls = [...container.querySelectorAll('*')].filter((e) => e.matches(FOCUSABLE));
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const inside = container.contains(document.activeElement);
  if (event.shiftKey && (document.activeElement === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

// A focused scrolling region moves by the keys that move a page: the arrows by a line,
// Page Up and Page Down (and Space, Shift+Space) by a view less a line, Home and End
// to either end. Returns whether the key was one of them. A move is told to the
// region's scroll listeners at once: the engine tells them with a later frame, and a
// list that keeps its view at the end could take a view just moved up back down in
// between.
const LINE_STEP_PX = 40;

export function scrollByKey(region, event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return false;
  const page = Math.max(region.clientHeight - LINE_STEP_PX, LINE_STEP_PX);
  const steps = {
    ArrowUp: -LINE_STEP_PX,
    ArrowDown: LINE_STEP_PX,
    PageUp: -page,
    PageDown: page,
    ' ': event.shiftKey ? -page : page,
  };
  let top;
  if (event.key === 'Home') top = 0;
  else if (event.key === 'End') top = region.scrollHeight;
  else if (event.key in steps) top = region.scrollTop + steps[event.key];
  else return false;
  event.preventDefault();
  const was = region.scrollTop;
  region.scrollTop = Math.max(0, top);
  if (region.scrollTop !== was) region.dispatchEvent(new Event('scroll'));
  return true;
}

// Links inside a region of long texts stay out of the Tab order, or every link of
// every reply would be a stop on the way past it. From the focused region, Enter
// reaches the first link in view; on a link the arrows go to the previous or next
// link and Escape goes back to the region. Returns whether the key was handled.
export function linkByKey(region, event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return false;
  const links = () => [...region.querySelectorAll('a[href]')];
  if (event.target === region) {
    if (event.key !== 'Enter') return false;
    const top = region.getBoundingClientRect().top;
    const first = links().find((a) => a.getBoundingClientRect().bottom >= top);
    if (!first) return false;
    event.preventDefault();
    first.focus();
    return true;
  }
  if (!event.target.matches?.('a[href]')) return false;
  if (event.key === 'Escape') {
    event.preventDefault();
    region.focus({ preventScroll: true });
    return true;
  }
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return false;
  const all = links();
  const next = all[all.indexOf(event.target) + (event.key === 'ArrowDown' ? 1 : -1)];
  event.preventDefault();
  next?.focus();
  return true;
}

// Every link that enters `root`, now or later (replies render as they stream), is
// taken out of the Tab order. Returns the function that stops watching.
export function keepLinksOutOfTabOrder(root) {
  const untab = (node) => {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    if (node.matches('a[href]')) node.tabIndex = -1;
    for (const link of node.querySelectorAll('a[href]')) link.tabIndex = -1;
  };
  untab(root);
  const observer = new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach(untab);
  });
  observer.observe(root, { childList: true, subtree: true });
  return () => observer.disconnect();
}
