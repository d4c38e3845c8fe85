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
