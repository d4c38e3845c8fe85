import { For, Show, createComputed, createEffect, on, onCleanup, onMount } from 'solid-js';
import { shortenImageMarkers } from '../lib/submit.js';
import { createRowWindow } from '../lib/rowWindow.js';
import Markdown from './Markdown.jsx';
import {
  PLAIN_CHARS_PER_LINE,
  PLAIN_LINE_PX,
  plainHeight,
  renderLater,
  renderedBefore,
  renderedNow,
  renderedOffPage,
  tooLongToParse,
} from '../lib/replyRenderer.js';

// A guess at a message's laid-out height before it is built: its label and box, and a
// line for every wrapped line of its text. Rows correct it once laid out; the guess
// only has to be near enough for the scroll bar not to jump much. A reply too long to
// parse is shown as escaped text whose line breaks run together: its height goes by
// its length.
const ROW_CHROME_PX = 62;
const LINE_PX = PLAIN_LINE_PX;
const CHARS_PER_LINE = PLAIN_CHARS_PER_LINE;

export function estimateHeight(message) {
  const text = message?.content ?? '';
  if (message?.role !== 'user' && tooLongToParse(text)) return ROW_CHROME_PX + plainHeight(text.length);
  let lines = 0;
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    lines += Math.max(1, Math.ceil((end - start) / CHARS_PER_LINE));
    start = end + 1;
  }
  return ROW_CHROME_PX + lines * LINE_PX;
}

// Replies not in view are rendered ahead, newest first, so scrolling back finds them
// rendered: one at a time in the worker, behind the rows in view (the page only
// sanitises them), or where no worker runs, on the page in slices while it is
// otherwise idle; up to this many characters of them, well within what the renderer
// keeps.
const AHEAD_CHARS = 4 * 1024 * 1024;
const AHEAD_SLICE_MS = 8;

// The stored messages of the task on display, inside the scrolling output area
// `props.scroller()`. Only the rows near the view are in the page; a task opened shows
// its last screen at once.
export default function MessageList(props) {
  // Only messages that arrive in a shown conversation slide in: rows that come into
  // view by scrolling, or with a task opened, appear in place.
  const arrived = new WeakSet();
  let shown = [];
  createComputed(
    on(
      () => props.messages,
      (next) => {
        const opened = shown.length === 0 && next.length > 1;
        if (!opened) for (let i = shown.length; i < next.length; i++) arrived.add(next[i]);
        shown = next;
      },
    ),
  );
  let list;
  const rows = createRowWindow({
    items: () => props.messages,
    estimate: estimateHeight,
    scroller: () => props.scroller(),
    list: () => list,
  });

  // Once built, the scroll position follows (its scroll event reads the view again).
  createEffect(
    on(
      () => props.messages,
      () => {
        if (rows.stuck()) rows.scrollToEnd();
      },
    ),
  );

  let ahead = null;
  let aheadWait = null;
  const stopAhead = () => {
    clearTimeout(ahead);
    aheadWait?.();
    aheadWait = null;
  };
  const renderAhead = (list, index, budget) => {
    ahead = null;
    const started = performance.now();
    for (; index >= 0 && budget > 0; index--) {
      const message = list[index];
      // A text too long to parse is shown escaped when its row is built: nothing to do.
      if (message.role === 'user' || !message.content || tooLongToParse(message.content)) continue;
      budget -= message.content.length;
      if (renderedOffPage()) {
        if (renderedBefore(message.content) !== undefined) continue;
        const next = index - 1;
        let answered = false;
        const stop = renderLater(message.content, false, () => {
          answered = true;
          aheadWait = null;
          if (next >= 0 && budget > 0) ahead = setTimeout(() => renderAhead(list, next, budget), 0);
        });
        if (!answered) aheadWait = stop;
        return;
      }
      renderedNow(message.content);
      if (performance.now() - started >= AHEAD_SLICE_MS) break;
    }
    if (index > 0 && budget > 0) ahead = setTimeout(() => renderAhead(list, index - 1, budget), 0);
  };
  createEffect(
    on(
      () => props.messages,
      (list) => {
        stopAhead();
        ahead = setTimeout(() => renderAhead(list, list.length - 1, AHEAD_CHARS), 0);
      },
    ),
  );
  onCleanup(stopAhead);

  onMount(() => {
    const scroller = props.scroller();
    scroller.addEventListener('scroll', rows.readView, { passive: true });
    onCleanup(() => scroller.removeEventListener('scroll', rows.readView));
    rows.watch(scroller);
    rows.readView();
  });

  return (
    <div class="message-list" ref={list} style={{ 'padding-top': `${rows.before()}px`, 'padding-bottom': `${rows.after()}px` }}>
      <For each={rows.slice()}>
        {(message) => {
          let row;
          const slide = arrived.has(message);
          arrived.delete(message);
          // A row leaving the page with the focus in it (a link reached from the
          // conversation) hands the focus to the conversation, not to the page body.
          onCleanup(() => {
            if (row.contains(document.activeElement)) props.scroller().focus({ preventScroll: true });
          });
          return (
            <div
              class={`message ${message.role === 'user' ? 'user' : 'agent'}`}
              classList={{ arrived: slide }}
              ref={(el) => {
                row = el;
                rows.measure(el, message);
              }}
            >
              <div class="message-label">{message.role === 'user' ? 'You' : 'Agent'}</div>
              <Show when={message.role === 'user'} fallback={<Markdown text={message.content} later />}>
                <div class="user-text">{shortenImageMarkers(message.content)}</div>
              </Show>
            </div>
          );
        }}
      </For>
    </div>
  );
}
