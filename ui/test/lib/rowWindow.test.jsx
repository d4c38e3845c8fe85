import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from '@solidjs/testing-library';
import { For, createSignal, onMount } from 'solid-js';
import {
  atEnd,
  createRowWindow,
  growBuilt,
  keepBuilt,
  offsetsOf,
  rowAt,
  rowRange,
  shiftAbove,
} from '../../src/lib/rowWindow.js';
import { estimateHeight } from '../../src/views/MessageList.jsx';
import { PLAIN_CHARS } from '../../src/lib/replyRenderer.js';

const uniform = (count, px) => offsetsOf(new Array(count).fill(px));

describe('the rows built for a view', () => {
  // 1000 rows of 100 px: the list is 100,000 px tall.
  const rows = uniform(1000, 100);

  it.each([
    ['a view at the top builds the rows in it and a margin below', 0, 700, 200, 0, { start: 0, end: 10 }],
    ['a view at the end builds the last rows and a margin above', 99300, 700, 200, 0, { start: 991, end: 1000 }],
    ['a view in the middle builds a margin on both sides', 50000, 700, 200, 0, { start: 498, end: 510 }],
    ['a view past the end (a list that shrank) still builds the last rows', 150000, 700, 200, 0, { start: 999, end: 1000 }],
    ['a view not laid out yet builds at least the minimum of rows', 99900, 0, 0, 24, { start: 976, end: 1000 }],
    ['the minimum grows downwards first from the top', 0, 0, 0, 5, { start: 0, end: 5 }],
  ])('%s', (_, top, height, margin, minRows, expected) => {
    expect(rowRange(rows, top, height, margin, minRows)).toEqual(expected);
  });

  it('builds nothing for an empty list and everything for a short one', () => {
    expect(rowRange(offsetsOf([]), 0, 700, 800, 24)).toEqual({ start: 0, end: 0 });
    expect(rowRange(offsetsOf([30, 500, 40]), 0, 700, 800, 24)).toEqual({ start: 0, end: 3 });
  });

  it('finds the row at a height over rows of any size', () => {
    const offsets = offsetsOf([10, 1000, 1, 1, 50]);
    expect([-5, 0, 9, 10, 1009, 1010, 1011, 1012, 1061, 5000].map((y) => rowAt(offsets, y))).toEqual([
      0, 0, 0, 1, 1, 2, 3, 4, 4, 4,
    ]);
  });

  it('keeps every row in view built while the view moves over rows of mixed sizes', () => {
    // Seeded, so a failure repeats.
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const heights = Array.from({ length: 3000 }, () => 20 + Math.floor(random() * 2000));
    const offsets = offsetsOf(heights);
    const total = offsets[offsets.length - 1];
    for (let i = 0; i < 500; i++) {
      const top = random() * total;
      const height = 200 + random() * 1200;
      const { start, end } = rowRange(offsets, top, height, height, 4);
      expect(offsets[start]).toBeLessThanOrEqual(Math.max(0, top - height));
      expect(offsets[end]).toBeGreaterThanOrEqual(Math.min(total, top + 2 * height));
      expect(end - start).toBeGreaterThanOrEqual(4);
    }
  });
});

describe('keeping what the reader sees in place', () => {
  const offsets = offsetsOf([100, 100, 100, 100]);
  it.each([
    ['a row wholly above the view moves it by its change', [{ index: 0, before: 100, after: 250 }], 150],
    ['rows above add up, shrinking too', [{ index: 0, before: 100, after: 250 }, { index: 1, before: 100, after: 40 }], 90],
    ['a row the view starts in does not move it', [{ index: 2, before: 100, after: 400 }], 0],
    ['a row below the view does not move it', [{ index: 3, before: 100, after: 10 }], 0],
  ])('%s', (_, changes, shift) => {
    // The view starts 50 px into the third row.
    expect(shiftAbove(offsets, 250, changes)).toBe(shift);
  });
});

describe('the height guessed for a message not built yet', () => {
  it('grows with its lines, wrapped or not', () => {
    const one = estimateHeight({ content: 'Short answer' });
    const wrapped = estimateHeight({ content: 'word '.repeat(200) });
    const lines = estimateHeight({ content: 'line\n'.repeat(100) });
    expect(one).toBeGreaterThan(0);
    expect(wrapped).toBeGreaterThan(one);
    expect(lines).toBeGreaterThan(wrapped);
    expect(estimateHeight({ content: '' })).toBe(one);
  });

  it('goes by the length of a reply too long to parse, whose escaped text runs together', () => {
    const lines = 'a line\n'.repeat(PLAIN_CHARS / 7 + 1);
    const reply = estimateHeight({ role: 'agent', content: lines });
    expect(reply).toBe(estimateHeight({ role: 'agent', content: 'x'.repeat(lines.length) }));
    // The same text from the user is shown line by line.
    expect(estimateHeight({ role: 'user', content: lines })).toBeGreaterThan(5 * reply);
  });
});

describe('building the wanted rows a few at a time', () => {
  const r = (start, end) => ({ start, end });
  it.each([
    ['keeps the built rows still wanted and adds those in view', r(10, 20), r(12, 30), r(18, 21), r(12, 21)],
    ['drops built rows no longer wanted', r(10, 20), r(15, 40), r(16, 18), r(15, 20)],
    ['starts again from the rows in view after a jump', r(10, 20), r(500, 530), r(510, 512), r(510, 512)],
    ['builds the rows in view even when nothing was built', r(0, 0), r(0, 12), r(0, 2), r(0, 2)],
    ['joins rows in view that lie past the kept ones', r(20, 28), r(20, 40), r(30, 32), r(20, 32)],
  ])('%s', (_, built, wanted, core, expected) => {
    expect(keepBuilt(built, wanted, core)).toEqual(expected);
  });

  it('grows one row at a time, below first, until it holds the wanted rows', () => {
    const steps = [];
    for (let built = r(5, 7); ; ) {
      const next = growBuilt(built, r(3, 9));
      if (next === built) break;
      steps.push([next.start, next.end]);
      built = next;
    }
    expect(steps).toEqual([
      [5, 8],
      [5, 9],
      [4, 9],
      [3, 9],
    ]);
  });
});

// jsdom lays nothing out. This stands in for the little the row window reads: a row is
// as tall as its item says, the list as its paddings and rows, the scroller clamps its
// position to what it holds; sizes are reported only when the test says the page has
// laid out (`laidOut`), as a busy page may report them frames after the DOM changed.
function fakeLayout() {
  const observers = [];
  class FakeResizeObserver {
    constructor(callback) {
      this.callback = callback;
      this.reported = new Map();
      observers.push(this);
    }
    observe(element) {
      this.reported.set(element, undefined);
    }
    unobserve(element) {
      this.reported.delete(element);
    }
    disconnect() {
      this.reported.clear();
    }
  }
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  const heightOf = (element) => {
    if (element.classList.contains('row')) return element.offsetHeight;
    if (element.classList.contains('list')) {
      const rows = [...element.children].reduce((sum, row) => sum + row.offsetHeight, 0);
      return parseFloat(element.style.paddingTop || '0') + rows + parseFloat(element.style.paddingBottom || '0');
    }
    return element.clientHeight;
  };
  const laidOut = () => {
    for (let round = 0; round < 10; round++) {
      let any = false;
      for (const observer of observers) {
        const entries = [];
        for (const [element, height] of observer.reported) {
          const now = element.isConnected ? heightOf(element) : 0;
          if (now !== height) {
            observer.reported.set(element, now);
            entries.push({ target: element });
          }
        }
        if (entries.length) {
          any = true;
          observer.callback(entries);
        }
      }
      if (!any) return;
    }
  };
  // Returns a function that resizes the view.
  const scroller = (element, height) => {
    let viewHeight = height;
    let top = 0;
    // Before the list is in it, the scroller holds nothing.
    const held = () => (element.firstElementChild ? heightOf(element.firstElementChild) : 0);
    const max = () => Math.max(0, held() - viewHeight);
    Object.defineProperties(element, {
      clientHeight: { get: () => viewHeight },
      scrollHeight: { get: () => Math.max(viewHeight, held()) },
      // A page that got shorter pulls the position up with it for good.
      scrollTop: {
        get: () => (top = Math.min(top, max())),
        set: (value) => {
          top = Math.max(0, Math.min(value, max()));
        },
      },
    });
    return (next) => {
      viewHeight = next;
    };
  };
  return { laidOut, scroller };
}

describe('a view kept at the end', () => {
  afterEach(() => vi.unstubAllGlobals());

  const settle = async (layout) => {
    for (let i = 0; i < 20; i++) {
      await new Promise((resolve) => setTimeout(resolve, 5));
      layout.laidOut();
    }
  };

  // 300 rows of 100 px, guessed at 150 until measured, in a view of 600 px.
  function mount(layout) {
    const items = Array.from({ length: 300 }, (_, i) => ({ i }));
    // Rows' laid-out heights where they are not 100 px.
    const page = { items, heights: new Map() };
    function List() {
      let list;
      const rows = createRowWindow({
        items: () => items,
        estimate: () => 150,
        scroller: () => page.output,
        list: () => list,
      });
      page.rows = rows;
      onMount(() => {
        page.output.addEventListener('scroll', rows.readView);
        rows.watch(page.output);
        rows.scrollToEnd();
        rows.readView();
      });
      return (
        <div class="list" ref={list} style={{ 'padding-top': `${rows.before()}px`, 'padding-bottom': `${rows.after()}px` }}>
          <For each={rows.slice()}>
            {(item) => (
              <div
                class="row"
                ref={(el) => {
                  Object.defineProperty(el, 'offsetHeight', { get: () => page.heights.get(item) ?? 100 });
                  rows.measure(el, item);
                }}
              >
                {item.i}
              </div>
            )}
          </For>
        </div>
      );
    }
    render(() => (
      <div
        ref={(el) => {
          page.output = el;
          page.resize = layout.scroller(el, 600);
        }}
      >
        <List />
      </div>
    ));
    page.scroll = (top) => {
      page.output.scrollTop = top;
      page.output.dispatchEvent(new Event('scroll'));
    };
    return page;
  }

  it('is still at the end when End is pressed before the rows Home built were laid out', async () => {
    const layout = fakeLayout();
    const { items, output, rows, scroll } = mount(layout);
    await settle(layout);
    expect(atEnd(output)).toBe(true);
    // The rows near the end have all been seen.
    scroll(output.scrollTop - 1500);
    await settle(layout);
    scroll(output.scrollHeight);
    await settle(layout);
    expect(atEnd(output)).toBe(true);

    scroll(0);
    expect(rows.range().start).toBe(0);
    // End comes before the rows built for Home report their height: the page is
    // shorter than the list counts it.
    scroll(output.scrollHeight);
    await settle(layout);
    expect(rows.range().end).toBe(items.length);
    expect(atEnd(output)).toBe(true);
    expect(rows.stuck()).toBe(true);
  });

  it('is still at the end when a row in view grows and the view is read before the row reports it', async () => {
    const layout = fakeLayout();
    const { items, heights, output, rows, scroll } = mount(layout);
    await settle(layout);
    expect(atEnd(output)).toBe(true);
    // The last reply is rendered and grows; a scroll event of earlier comes first.
    heights.set(items.at(-1), 400);
    output.dispatchEvent(new Event('scroll'));
    await settle(layout);
    expect(atEnd(output)).toBe(true);
    expect(rows.stuck()).toBe(true);

    // Moved up by a line, the view stays where it was put when a row grows.
    scroll(output.scrollTop - 40);
    const top = output.scrollTop;
    heights.set(items.at(-1), 600);
    output.dispatchEvent(new Event('scroll'));
    await settle(layout);
    expect(output.scrollTop).toBe(top);
    expect(rows.stuck()).toBe(false);
  });

  // A key sets the scroll position at once; its scroll event comes with a later frame,
  // and on a busy page a row (a reply rendered late) may report a new size first.
  it.each([
    // name, where the key takes the view from the end, the row that grows (from the
    // new top of the view, in rows; Infinity is the last), by how much
    ['Home', () => 0, Infinity, 300],
    ['Page Up', (top) => top - 300, 1, 200],
  ])(
    'stays where %s took it from the end when a row grows before the scroll event is read',
    async (_, moved, at, by) => {
      const layout = fakeLayout();
      const { items, heights, output, rows } = mount(layout);
      await settle(layout);
      expect(rows.stuck()).toBe(true);

      // The row at the top of the view and how far into it the view starts.
      const seen = () => {
        const offsets = rows.offsets();
        const row = rowAt(offsets, output.scrollTop);
        return { row, into: output.scrollTop - offsets[row] };
      };
      output.scrollTop = moved(output.scrollTop);
      const shown = seen();
      const index = Math.min(items.length - 1, shown.row + at);
      expect(index).toBeGreaterThanOrEqual(rows.range().start);
      heights.set(items[index], 100 + by);
      layout.laidOut();
      expect(seen()).toEqual(shown);

      output.dispatchEvent(new Event('scroll'));
      await settle(layout);
      expect(seen()).toEqual(shown);
      expect(rows.stuck()).toBe(false);
      expect(rows.range().start).toBeLessThanOrEqual(shown.row);
    },
  );

  it('is at the end after End when rows above grow before its scroll event is read', async () => {
    const layout = fakeLayout();
    const { items, heights, output, rows, scroll } = mount(layout);
    await settle(layout);
    scroll(0);
    await settle(layout);
    expect(rows.stuck()).toBe(false);

    // End, then the first reply is rendered and grows, and only then the event.
    output.scrollTop = output.scrollHeight;
    heights.set(items[1], 400);
    layout.laidOut();
    output.dispatchEvent(new Event('scroll'));
    await settle(layout);
    expect(rows.range().end).toBe(items.length);
    expect(atEnd(output)).toBe(true);
    expect(rows.stuck()).toBe(true);
  });

  it('is still at the end when the page got shorter and rows then grow before the view is read', async () => {
    const layout = fakeLayout();
    const { items, heights, output, rows } = mount(layout);
    await settle(layout);
    // The last row shrinks: the page pulls the view up with its end, and the list
    // looks at the view (as it does before it builds rows) before the row reports it.
    heights.set(items.at(-1), 20);
    expect(rows.stuck()).toBe(true);
    // It grows past its old size, and reports only that.
    heights.set(items.at(-1), 500);
    layout.laidOut();
    await settle(layout);
    expect(atEnd(output)).toBe(true);
    expect(rows.stuck()).toBe(true);
  });

  it('is still at the end when the view gets smaller, and keeps its place when not at the end', async () => {
    const layout = fakeLayout();
    const { output, resize, rows, scroll } = mount(layout);
    await settle(layout);
    resize(400);
    await settle(layout);
    expect(atEnd(output)).toBe(true);
    expect(rows.stuck()).toBe(true);

    scroll(output.scrollTop - 1000);
    await settle(layout);
    const top = output.scrollTop;
    resize(300);
    await settle(layout);
    expect(output.scrollTop).toBe(top);
    expect(rows.stuck()).toBe(false);
  });
});

describe('the heights the list counts', () => {
  afterEach(() => vi.unstubAllGlobals());

  // Rows whose laid-out height is 40 + 10 × their number, in a view of 300 px at the
  // top; `estimate` guesses the rows not built yet. The list is a signal the test
  // replaces.
  function mount(layout, count, estimate) {
    const [items, setItems] = createSignal(Array.from({ length: count }, (_, i) => ({ i })));
    // Every item whose row has been built.
    const page = { items, setItems, built: new Set() };
    function List() {
      let list;
      const rows = createRowWindow({
        items,
        estimate,
        scroller: () => page.output,
        list: () => list,
        followEnd: false,
        margin: 0,
        minRows: 1,
      });
      page.rows = rows;
      onMount(() => {
        page.output.addEventListener('scroll', rows.readView);
        rows.readView();
      });
      return (
        <div class="list" ref={list} style={{ 'padding-top': `${rows.before()}px`, 'padding-bottom': `${rows.after()}px` }}>
          <For each={rows.slice()}>
            {(item) => (
              <div
                class="row"
                ref={(el) => {
                  Object.defineProperty(el, 'offsetHeight', { get: () => 40 + 10 * item.i });
                  page.built.add(item);
                  rows.measure(el, item);
                }}
              />
            )}
          </For>
        </div>
      );
    }
    render(() => (
      <div
        ref={(el) => {
          page.output = el;
          layout.scroller(el, 300);
        }}
      >
        <List />
      </div>
    ));
    return page;
  }
  const settle = async (layout) => {
    for (let i = 0; i < 10; i++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      layout.laidOut();
    }
  };
  // The heights the list counts, from its offsets.
  const counted = (rows) => Array.from(rows.offsets().slice(1), (end, i) => end - rows.offsets()[i]);
  const real = (item) => 40 + 10 * item.i;

  it.each([
    ['a height for every row', 70, () => 70],
    ['a guess per item', (item) => 25 + item.i, (item) => 25 + item.i],
  ])('counts the rows built at their laid-out height and the others at %s', async (_, estimate, guess) => {
    const layout = fakeLayout();
    const { items, rows, built } = mount(layout, 40, estimate);
    await settle(layout);
    expect(rows.range().start).toBe(0);
    expect(built.size).toBeGreaterThan(1);
    expect(built.size).toBeLessThan(40);
    expect(counted(rows)).toEqual(items().map((item) => (built.has(item) ? real(item) : guess(item))));
  });

  it.each([
    ['a row added at the end', (list) => [...list, { i: 40 }]],
    ['the first row removed', (list) => list.slice(1)],
    ['a row put before the others', (list) => [{ i: 50 }, ...list]],
    ['the same rows in another order', (list) => [...list].reverse()],
    ['a row in the middle removed', (list) => [...list.slice(0, 2), ...list.slice(3)]],
  ])('keeps the measured heights of the rows when the list changes: %s', async (_, change) => {
    const layout = fakeLayout();
    const { items, setItems, rows, built } = mount(layout, 40, (item) => 25 + item.i);
    await settle(layout);
    const expected = (measured) => items().map((item) => (measured.has(item) ? real(item) : 25 + item.i));
    // Every row built so far has been laid out and measured.
    const measured = new Set(built);
    expect(measured.size).toBeGreaterThan(1);
    setItems(change(items()));
    expect(counted(rows)).toEqual(expected(measured));
    // What is built then is measured in its turn.
    await settle(layout);
    expect(counted(rows)).toEqual(expected(built));
  });
});
