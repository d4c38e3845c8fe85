import { createComputed, createEffect, createMemo, createSignal, on, onCleanup, untrack } from 'solid-js';

// A long list (a conversation of thousands of messages, tens of thousands of tasks)
// keeps in the page only the rows near the view. The rows out of it are stood in for
// by space of their height: measured once a row was built, estimated before. The
// scroll bar and the keys therefore move over the whole list, and a row is built
// (its Markdown rendered, laid out) only when it comes near the view.

// Tops of rows laid one after another: offsets[i] is where row i starts, offsets[n]
// the height of them all.
export function offsetsOf(heights) {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i];
  return offsets;
}

// The first row whose bottom lies below `y`: the row at that height, or the last row.
export function rowAt(offsets, y) {
  const count = offsets.length - 1;
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1] <= y) low = mid + 1;
    else high = mid;
  }
  return Math.min(low, Math.max(count - 1, 0));
}

// The rows to build, [start, end), for a view from `top` that is `height` tall:
// those it meets, those within `margin` of it on either side (so a scroll of less
// than that shows rows already laid out), and never fewer than `minRows` when the
// list has them: a view not laid out yet (no height) still gets the rows around it.
export function rowRange(offsets, top, height, margin, minRows) {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  let start = rowAt(offsets, top - margin);
  let end = rowAt(offsets, top + height + margin) + 1;
  while (end - start < minRows && (start > 0 || end < count)) {
    if (end < count) end++;
    if (start > 0 && end - start < minRows) start--;
  }
  return { start, end };
}

// The rows to keep built when the view moves: those built before that are still
// wanted, joined to the rows in view (`core`); when none is left, the rows in view.
export function keepBuilt(built, wanted, core) {
  const start = Math.max(built.start, wanted.start);
  const end = Math.min(built.end, wanted.end);
  if (start >= end) return { start: core.start, end: core.end };
  return { start: Math.min(start, core.start), end: Math.max(end, core.end) };
}

// One row more toward the wanted rows: the next one below those built, else the one
// above them.
export function growBuilt(built, wanted) {
  if (built.end < wanted.end) return { start: built.start, end: built.end + 1 };
  if (built.start > wanted.start) return { start: built.start - 1, end: built.end };
  return built;
}

// How far a row that changed height moves what the reader sees: a row wholly above
// the view pushes it down by its change, a row in or below it does not.
export function shiftAbove(offsets, top, changes) {
  let shift = 0;
  for (const { index, before, after } of changes) {
    if (offsets[index] + before <= top) shift += after - before;
  }
  return shift;
}

// Rows beyond those in view are built in slices of about this many ms.
const SLICE_MS = 8;

// A scroll position within this distance of the end counts as at the end.
const END_SLACK_PX = 4;

export function atEnd(scroller) {
  return scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - END_SLACK_PX;
}

// The windowed rows of `items()` inside `scroller()`; `list()` is the element whose
// top is the first row's top. `estimate(item)` guesses a height before the row is
// built, or `estimate` is that height for every row. Rows are keyed by their item
// objects, so a row keeps its measured height for as long as its item is the same
// object. With `followEnd`, a view at the end of the list stays there as rows grow (a
// conversation); without, it keeps its place.
export function createRowWindow({ items, estimate, scroller, list, margin = 600, minRows = 8, followEnd = true }) {
  const measured = new WeakMap();
  // A guess that depends on the item (a message's text) is made once per item.
  const guessed = typeof estimate === 'function' ? new WeakMap() : null;
  const [version, setVersion] = createSignal(0);
  const [view, setView] = createSignal({ top: 0, height: 0 });
  let stuckToEnd = followEnd;
  // The scroll position when the view was last looked at.
  let lastTop = 0;

  const heightOf = (item) => {
    const known = measured.get(item);
    if (known !== undefined) return known;
    if (guessed === null) return estimate;
    let guess = guessed.get(item);
    if (guess === undefined) {
      guess = estimate(item);
      guessed.set(item, guess);
    }
    return guess;
  };

  // The heights of the rows of `counted`, the list last counted, in its order. A row
  // that reports a new height updates its entry, so a report costs no look-up per
  // item; a list that begins with the rows of the one before (a message added at the
  // end) takes their heights over. `stale`: an item was measured whose place in the
  // list is not known, so every height is looked up again.
  let counted = [];
  let heights = new Float64Array(0);
  let stale = false;
  const offsets = createMemo(() => {
    version();
    const list = items();
    if (list !== counted || stale) {
      const next = new Float64Array(list.length);
      let i = 0;
      if (!stale) {
        const same = Math.min(list.length, counted.length);
        while (i < same && list[i] === counted[i]) {
          next[i] = heights[i];
          i++;
        }
      }
      for (; i < list.length; i++) next[i] = heightOf(list[i]);
      heights = next;
      counted = list;
      stale = false;
    }
    return offsetsOf(heights);
  });
  const sameRange = (a, b) => a.start === b.start && a.end === b.end;
  const wanted = createMemo(
    () => {
      const v = view();
      return rowRange(offsets(), v.top, v.height, Math.max(margin, v.height / 2), minRows);
    },
    undefined,
    { equals: sameRange },
  );
  // A view not laid out yet (no height) cannot tell which rows are in it: all the
  // wanted ones count.
  const core = createMemo(
    () => {
      const v = view();
      return v.height > 0 ? rowRange(offsets(), v.top, v.height, 0, 1) : wanted();
    },
    undefined,
    { equals: sameRange },
  );

  // The rows in view are built at once, so what the reader looks at is never blank;
  // the rest of the wanted rows a few at a time, each batch in a task of its own, so a
  // task opened or a long jump never holds the page for all of them (a row may hold a
  // long reply to render).
  // The built rows are followed by their first item still in the list, so rows added
  // or removed above them (a new task at the top of the list, the first built one
  // deleted) leave the same rows built.
  const [range, setRange] = createSignal({ start: 0, end: 0 }, { equals: sameRange });
  let shown = [];
  const build = (next) => {
    setRange(next);
    shown = untrack(items).slice(next.start, next.end);
  };
  let pending = null;
  const grow = () => {
    pending = null;
    const started = performance.now();
    let next = untrack(range);
    do {
      const grown = growBuilt(next, untrack(wanted));
      if (sameRange(grown, next)) return;
      next = grown;
      build(next);
    } while (performance.now() - started < SLICE_MS);
    pending = setTimeout(grow, 0);
  };
  // Whether the view is at the end, from where the scroller is now; notes it and the
  // position. A view leaves the end only by moving up: a row that grew (a reply rendered
  // after it was built) may be laid out before its new size is reported, and the view
  // is then short of the end without having moved. The scroll event of a move comes
  // with a later frame, so this never trusts the last view read alone: a view above
  // where it was seen last has left the end. A page that got shorter pulls a view at
  // the end up with it; the position is noted each time, so rows growing after that
  // leave it at the end. `grown` is how much the rows grew since the list last counted
  // their heights: a view at the end before they grew is still there.
  const noteEnd = (s, grown = 0) => {
    const top = s.scrollTop;
    stuckToEnd =
      followEnd &&
      (top + s.clientHeight >= s.scrollHeight - Math.max(grown, 0) - END_SLACK_PX || (stuckToEnd && top >= lastTop));
    lastTop = top;
    return stuckToEnd;
  };

  // A list that replaces an empty one (a task opened), or grows while the view is at
  // its end, has its view taken to the end before any row is built: the last screen
  // comes first and nothing above it is built for nothing.
  let count = 0;
  const toEnd = () => {
    const s = scroller();
    const height = s?.clientHeight ?? 0;
    const o = untrack(offsets);
    stuckToEnd = true;
    lastTop = s?.scrollTop ?? 0;
    setView({ top: Math.max(0, o[o.length - 1] - height), height });
  };
  createComputed(() => {
    const list = items();
    if (followEnd && list.length !== count) {
      const s = scroller();
      if (count === 0 || (s ? noteEnd(s) : stuckToEnd)) toEnd();
    }
    count = list.length;
    let built = untrack(range);
    if (shown.length > 0 && list[built.start] !== shown[0]) {
      let gone = 0;
      let at = -1;
      while (gone < shown.length && (at = list.indexOf(shown[gone])) < 0) gone++;
      built = at < 0 ? { start: 0, end: 0 } : { start: at, end: Math.min(list.length, at + shown.length - gone) };
    }
    build(keepBuilt(built, wanted(), core()));
    if (pending === null && !sameRange(untrack(range), untrack(wanted))) pending = setTimeout(grow, 0);
  });
  onCleanup(() => clearTimeout(pending));

  const slice = createMemo(() => items().slice(range().start, range().end));
  const before = () => offsets()[range().start];
  const after = () => {
    const o = offsets();
    return o[o.length - 1] - o[range().end];
  };

  // Where the scroller's view lies in the list's own coordinates (the scroller is the
  // list's offset parent).
  const readView = () => {
    const s = scroller();
    const l = list();
    if (!s || !l) return;
    const top = s.scrollTop;
    noteEnd(s);
    setView({ top: top - l.offsetTop, height: s.clientHeight });
  };

  const scrollToEnd = () => {
    const s = scroller();
    if (s) s.scrollTop = s.scrollHeight;
  };

  // Rows report their laid-out heights. A change above the view moves the scroll
  // position by as much, so what the reader sees stays where it was; a view at the
  // end stays at the end. The view is where the scroller is now, which a key may have
  // moved since its last scroll event was read.
  const rowOf = new WeakMap();
  const onResize = (entries) => {
    const o = offsets();
    const r = range();
    const shown = slice();
    // The heights counted are those of the rows shown (offsets() counted them).
    const inOrder = counted === untrack(items) && !stale;
    const changes = [];
    for (const entry of entries) {
      const item = rowOf.get(entry.target);
      if (item === undefined || !entry.target.isConnected) continue;
      const after = entry.target.offsetHeight;
      const at = shown.indexOf(item);
      const before = at >= 0 && inOrder ? heights[r.start + at] : heightOf(item);
      if (Math.abs(after - before) < 0.5) continue;
      measured.set(item, after);
      if (at < 0) {
        stale = true;
        continue;
      }
      if (inOrder) heights[r.start + at] = after;
      else stale = true;
      changes.push({ index: r.start + at, before, after });
    }
    if (changes.length === 0) return;
    const s = scroller();
    const l = list();
    const grown = changes.reduce((sum, { before, after }) => sum + after - before, 0);
    const stick = s ? noteEnd(s, grown) : stuckToEnd;
    const shift = shiftAbove(o, s && l ? s.scrollTop - l.offsetTop : view().top, changes);
    setVersion((v) => v + 1);
    if (!s) return;
    if (stick) scrollToEnd();
    else if (shift) s.scrollTop += shift;
    readView();
  };
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
  onCleanup(() => observer?.disconnect());

  // Given to each row element: its height is followed while it is in the page.
  const measure = (element, item) => {
    rowOf.set(element, item);
    observer?.observe(element);
    onCleanup(() => observer?.unobserve(element));
  };

  // The view's own size: the window resized, a panel folded. A view at the end stays
  // at the end.
  const viewObserver =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          const s = scroller();
          if (s && noteEnd(s)) scrollToEnd();
          readView();
        })
      : null;
  const watch = (element) => {
    viewObserver?.observe(element);
    onCleanup(() => viewObserver?.disconnect());
  };

  // Rows built or dropped change the page's height by what they take in it, which for
  // rows not measured yet (keys pressed faster than the page lays out) is not what the
  // list counts for them; no row reports a new size then. A view at the end is taken
  // back there once the rows of this task are in the page.
  let endQueued = false;
  createEffect(
    on(
      range,
      () => {
        if (!stuckToEnd || endQueued) return;
        endQueued = true;
        queueMicrotask(() => {
          endQueued = false;
          const s = scroller();
          if (s && noteEnd(s)) scrollToEnd();
        });
      },
      { defer: true },
    ),
  );

  return {
    slice,
    range,
    before,
    after,
    offsets,
    measure,
    watch,
    readView,
    scrollToEnd,
    stuck: () => {
      const s = scroller();
      return s ? noteEnd(s) : stuckToEnd;
    },
  };
}
