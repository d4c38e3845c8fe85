import { afterEach, describe, expect, it, vi } from 'vitest';
import { closeOnEscape, keepTabIn, onActivateKey, scrollByKey } from '../../src/lib/keyboard.js';

function press(key, target = window) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe('Escape', () => {
  const removers = [];
  afterEach(() => removers.splice(0).forEach((remove) => remove()));
  const layer = (close) => {
    removers.push(closeOnEscape(close));
    return removers[removers.length - 1];
  };

  it('closes the last opened layer only, then the one under it', () => {
    const view = vi.fn();
    const dialog = vi.fn();
    layer(view);
    const removeDialog = layer(dialog);
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(dialog).toHaveBeenCalledTimes(1);
    expect(view).not.toHaveBeenCalled();

    removeDialog();
    press('Escape');
    expect(view).toHaveBeenCalledTimes(1);
    expect(dialog).toHaveBeenCalledTimes(1);
  });

  it('leaves other keys, a handled Escape and an Escape with nothing open to the page', () => {
    const close = vi.fn();
    const remove = layer(close);
    expect(press('Enter').defaultPrevented).toBe(false);
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    window.dispatchEvent(handled);
    expect(close).not.toHaveBeenCalled();

    remove();
    remove(); // a second removal changes nothing
    expect(press('Escape').defaultPrevented).toBe(false);
  });

  it('is taken before the listeners of the page see it', () => {
    const seen = [];
    const pageListener = (event) => seen.push(event.defaultPrevented);
    window.addEventListener('keydown', pageListener);
    layer(() => {});
    press('Escape', document.body);
    window.removeEventListener('keydown', pageListener);
    expect(seen).toEqual([true]);
  });
});

describe('a role=button element', () => {
  it.each([
    ['Enter', 1],
    [' ', 1],
    ['a', 0],
    ['Tab', 0],
  ])('acts on %j', (key, calls) => {
    const action = vi.fn();
    const element = document.createElement('div');
    element.addEventListener('keydown', onActivateKey(action));
    document.body.append(element);
    expect(press(key, element).defaultPrevented).toBe(calls === 1);
    expect(action).toHaveBeenCalledTimes(calls);
    element.remove();
  });

  it('leaves the keys of a control inside it to that control', () => {
    const action = vi.fn();
    const element = document.createElement('div');
    const inner = document.createElement('button');
    element.append(inner);
    element.addEventListener('keydown', onActivateKey(action));
    document.body.append(element);
    press('Enter', inner);
    expect(action).not.toHaveBeenCalled();
    element.remove();
  });
});

describe('Tab in a dialog', () => {
  it('goes round its controls in both directions', () => {
    const dialog = document.createElement('div');
    dialog.innerHTML = '<button>one</button><button disabled>off</button><a href="#x">two</a><button>three</button>';
    document.body.append(dialog);
    const [one, , two, three] = dialog.children;
    const tab = (shiftKey) => {
      const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });
      keepTabIn(dialog, event);
      return event.defaultPrevented;
    };

    three.focus();
    expect(tab(false)).toBe(true);
    expect(document.activeElement).toBe(one);
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(three);
    // Inside the ring the browser moves the focus itself.
    two.focus();
    expect(tab(false)).toBe(false);
    expect(tab(true)).toBe(false);
    // Focus outside the dialog comes back into it.
    two.blur();
    expect(tab(false)).toBe(true);
    expect(document.activeElement).toBe(one);
    dialog.remove();
  });
});

describe('a scrolling region moved by a key', () => {
  // A region 500 px tall holding 5,000 px; jsdom lays nothing out.
  const region = (top) => {
    const element = document.createElement('div');
    let position = top;
    Object.defineProperties(element, {
      clientHeight: { get: () => 500 },
      scrollHeight: { get: () => 5000 },
      scrollTop: { get: () => position, set: (value) => (position = Math.max(0, Math.min(value, 4500))) },
    });
    return element;
  };

  it.each([
    ['End from the top', 0, 'End', 4500, [4500]],
    ['Page Up from the middle', 2000, 'PageUp', 1540, [1540]],
    ['Arrow Down', 2000, 'ArrowDown', 2040, [2040]],
    ['Home at the top, which moves nothing', 0, 'Home', 0, []],
    ['a letter, which is not a scrolling key', 2000, 'a', 2000, []],
  ])('tells its scroll listeners at once, where it moved: %s', (_, top, key, after, heard) => {
    const element = region(top);
    const seen = [];
    element.addEventListener('scroll', () => seen.push(element.scrollTop));
    const event = new KeyboardEvent('keydown', { key, cancelable: true });
    expect(scrollByKey(element, event)).toBe(key !== 'a');
    expect(element.scrollTop).toBe(after);
    expect(seen).toEqual(heard);
  });
});
