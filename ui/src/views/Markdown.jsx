import { createRenderEffect, onCleanup, untrack } from 'solid-js';
import {
  SLICE_MS,
  plainHeight,
  renderLater,
  renderSoon,
  renderedBefore,
  renderedNow,
  waitingPieces,
} from '../lib/replyRenderer.js';

// A piece is sanitised HTML, or { plain } text shown as it is: a block of its own
// whose layout the engine skips while it is out of view, taking the height guessed
// from its length until it was laid out once. Returns the nodes it added.
function put(box, piece) {
  if (typeof piece === 'string') {
    const last = box.lastChild;
    box.insertAdjacentHTML('beforeend', piece);
    const nodes = [];
    for (let node = last ? last.nextSibling : box.firstChild; node; node = node.nextSibling) nodes.push(node);
    return nodes;
  }
  const block = document.createElement('div');
  block.className = 'plain';
  block.style.setProperty('contain-intrinsic-height', `auto ${plainHeight(piece.plain.length)}px`);
  block.textContent = piece.plain;
  box.append(block);
  return [block];
}

const samePiece = (a, b) => a === b || (a?.plain !== undefined && a.plain === b?.plain);

// Puts rendered pieces into the box. One piece replaces the content at once; several
// (a long reply) are inserted a few per slice, keeping the pieces already shown that
// did not change (a streaming reply only grows at its end). state.stop ends an
// insertion still under way.
function show(box, state, pieces) {
  state.stop?.();
  if (pieces.length === 1) {
    if (typeof pieces[0] === 'string') {
      box.innerHTML = pieces[0];
    } else {
      box.textContent = '';
      put(box, pieces[0]);
    }
    state.shown = [];
    return;
  }
  let kept = 0;
  while (kept < state.shown.length && kept < pieces.length && samePiece(state.shown[kept].piece, pieces[kept])) kept++;
  if (kept === 0) {
    box.textContent = '';
  } else {
    for (const part of state.shown.slice(kept)) for (const node of part.nodes) node.remove();
  }
  state.shown = state.shown.slice(0, kept);
  let timer;
  const step = () => {
    const until = performance.now() + SLICE_MS;
    while (state.shown.length < pieces.length) {
      const piece = pieces[state.shown.length];
      state.shown.push({ piece, nodes: put(box, piece) });
      if (performance.now() >= until) break;
    }
    if (state.shown.length < pieces.length) timer = setTimeout(step, 0);
  };
  step();
  state.stop = () => clearTimeout(timer);
}

// A reply's Markdown. A streaming row (`live`) keeps what it shows until the render
// of a newer text is there; any other row shows its text, escaped, until then.
// With `later` (a row of a long list coming into view), a text not rendered before is
// shown escaped at once and rendered in a task of its own, even a short one: a screen
// of rows rendered on the spot would hold the page for all of them.
export default function Markdown(props) {
  const box = <div class="markdown" />;
  const state = { shown: [], stop: null };
  const waits = new Set();
  const wait = (text, live, soon) => {
    let stop = null;
    let answered = false;
    const shown = (pieces) => {
      answered = true;
      waits.delete(stop);
      show(box, state, pieces);
    };
    stop = soon ? renderSoon(text, shown) : renderLater(text, live, shown);
    if (!answered) waits.add(stop);
  };
  const stopWaiting = () => {
    for (const stop of waits) stop();
    waits.clear();
  };
  onCleanup(() => {
    stopWaiting();
    state.stop?.();
  });

  // The text is read from state that changes for other reasons too (a live row's
  // run changes with every event); the same text is not rendered again.
  let asked = null;
  createRenderEffect(() => {
    const text = props.text ?? '';
    const live = !!props.live;
    const later = !!props.later;
    if (asked && asked.text === text && asked.live === live && asked.later === later) return;
    asked = { text, live, later };
    untrack(() => {
      // A fixed row waits only for its newest text; a live one takes every answer in
      // turn, so it never shows less than it showed.
      if (!live) stopWaiting();
      const soon = !live && later;
      const now = soon ? renderedBefore(text) : renderedNow(text, live);
      if (now !== undefined) {
        if (live) stopWaiting();
        show(box, state, now);
        return;
      }
      if (!live || (!state.shown.length && !box.childNodes.length)) show(box, state, waitingPieces(text));
      wait(text, live, soon);
    });
  });
  return box;
}
