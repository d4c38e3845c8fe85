import { plainText, renderMarkdown, sanitizeReply } from './markdown.js';

// Where a reply is rendered and how long that may take on the page's thread.
//
// A reply of up to SYNC_CHARS is rendered on the spot: no input of that size keeps
// the thread for long. A longer one goes to a worker that parses it into pieces of
// about PIECE_CHARS of source; the page sanitises and inserts them a few at a time,
// so no step holds the thread for long either. Until the worker answers, the row
// shows the start of the text, escaped. A parse that takes longer than DEADLINE_MS is
// given up (the worker is ended) and the row shows all of the text, escaped. Rows of a
// long list coming into view send short replies to the worker too (renderSoon); one
// of those that misses the deadline is rendered on the spot after all.
//
// Text shown escaped (a parse given up, a reply too long to parse) goes in blocks of
// about PIECE_CHARS, each a text node of its own, inserted a few at a time like
// rendered pieces: one node of megabytes took the page seconds to insert and tens of
// seconds to lay out. The engine skips the layout of blocks out of view (see
// plainHeight), but pays for each such block at every layout of the reply (6,000 of
// them took it half a second): a longer text goes in larger blocks, never many more
// than PLAIN_BLOCKS.
export const SYNC_CHARS = 8 * 1024;
export const PIECE_CHARS = 8 * 1024;
export const DEADLINE_MS = 5000;
// How long one slice of sanitising or inserting pieces may run before the page gets
// its thread back.
export const SLICE_MS = 16;

// Rendered pieces by source text, oldest first, so a text is parsed once however often
// its row is built again (a task opened anew, a list reloaded). Bounded by the size of
// the sources it holds; a reply still streaming changes with every piece and skips it.
const CACHE_CHARS = 8 * 1024 * 1024;
// A reply longer than the cache keeps is shown as escaped text without being parsed:
// parsing it would take the worker seconds (the deadline's worth, for nothing, when
// it misses it) and, not kept, again at each rebuild of its row; copying it to the
// worker and looking it up by its text each cost the page tens of milliseconds too.
// Replies of Markdown from a model are far shorter than this.
export const PLAIN_CHARS = CACHE_CHARS / 4;
const rendered = new Map();
let cachedChars = 0;
// The last streaming text rendered (on the spot or by the worker): the stored reply
// that replaces the live row is usually that same text.
let lastLive = null;

function remember(text, pieces) {
  if (text.length > CACHE_CHARS / 4) return;
  if (rendered.has(text)) rendered.delete(text);
  else cachedChars += text.length;
  rendered.set(text, pieces);
  for (const [old] of rendered) {
    if (cachedChars <= CACHE_CHARS) break;
    rendered.delete(old);
    cachedChars -= old.length;
  }
}

function recall(text) {
  const hit = rendered.get(text);
  if (hit !== undefined) {
    rendered.delete(text);
    rendered.set(text, hit);
    return hit;
  }
  if (lastLive?.text === text) {
    remember(text, lastLive.pieces);
    return lastLive.pieces;
  }
  return undefined;
}

// A guess at the height of escaped text laid out in a reply's box, px: about this
// many characters to a line (white space runs together). Rows and the blocks of a
// long text out of view take it until they are laid out.
export const PLAIN_LINE_PX = 22;
export const PLAIN_CHARS_PER_LINE = 90;

export function plainHeight(chars) {
  return Math.max(1, Math.ceil(chars / PLAIN_CHARS_PER_LINE)) * PLAIN_LINE_PX;
}

// Whether `text` is shown escaped without being parsed.
export function tooLongToParse(text) {
  return text.length > PLAIN_CHARS;
}

// About the most blocks a text shown escaped goes in (see above).
export const PLAIN_BLOCKS = 128;

// How many characters a block of escaped text of `length` holds at most: PIECE_CHARS,
// doubled as often as it takes to stay within PLAIN_BLOCKS blocks. A streaming text
// keeps the same size, and so the same blocks, until its length doubles.
export function plainBlockChars(length) {
  let size = PIECE_CHARS;
  while (length > size * PLAIN_BLOCKS) size *= 2;
  return size;
}

// `text` as pieces of escaped text: { plain } pieces of up to plainBlockChars each, cut
// after white space where the second half of a piece has some (a word is not split
// between two blocks), never inside a surrogate pair. Joined, they are the text.
export function plainPieces(text) {
  const size = plainBlockChars(text.length);
  const pieces = [];
  for (let start = 0; start < text.length; ) {
    let end = start + size;
    if (end >= text.length) {
      end = text.length;
    } else {
      const half = text.slice(start + size / 2, end);
      const space = Math.max(half.lastIndexOf(' '), half.lastIndexOf('\n'));
      if (space >= 0) end = start + size / 2 + space + 1;
      else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end--;
    }
    pieces.push({ plain: text.slice(start, end) });
    start = end;
  }
  return pieces;
}

// The sanitised pieces of `text` when they can be had at once: from the cache, or
// rendered on the spot when the text is short, or escaped when it is too long to
// parse. Otherwise undefined.
export function renderedNow(text, live = false) {
  if (!text) return [''];
  if (tooLongToParse(text)) return plainPieces(text);
  if (!live) {
    const hit = recall(text);
    if (hit !== undefined) return hit;
  }
  if (text.length > SYNC_CHARS && workers.available()) return undefined;
  const pieces = [renderMarkdown(text)];
  if (!live) remember(text, pieces);
  else lastLive = { text, pieces };
  return pieces;
}

// The sanitised pieces of `text` when it was rendered before, else undefined.
export function renderedBefore(text) {
  if (!text) return [''];
  return tooLongToParse(text) ? plainPieces(text) : recall(text);
}

// What a row shows while its text waits for the worker: the start of the text,
// escaped. All of a long one would take the page as long to lay out as the render.
export function waitingPieces(text) {
  let end = Math.min(text.length, PIECE_CHARS);
  if (end < text.length && /[\uD800-\uDBFF]/.test(text[end - 1])) end--;
  return [plainText(text.slice(0, end))];
}

function sanitizeInSlices(pieces, done) {
  const clean = [];
  const step = () => {
    const until = performance.now() + SLICE_MS;
    while (clean.length < pieces.length && (clean.length === 0 || performance.now() < until)) {
      clean.push(sanitizeReply(pieces[clean.length]));
    }
    if (clean.length < pieces.length) setTimeout(step, 0);
    else done(clean);
  };
  step();
}

// One worker, one text at a time, first come first served; a text asked for again
// while it waits joins the same job.
const workers = {
  create: () => new Worker(new URL('./markdownWorker.js', import.meta.url), { type: 'module' }),
  worker: null,
  broken: typeof Worker === 'undefined',
  busy: null,
  queue: [],
  jobs: new Map(),
  nextId: 1,

  available() {
    return !this.broken;
  },

  start() {
    if (this.worker) return this.worker;
    try {
      this.worker = this.create();
    } catch (error) {
      console.error('Markdown worker failed to start:', error);
      this.broken = true;
      return null;
    }
    const worker = this.worker;
    worker.onmessage = ({ data }) => {
      if (this.busy?.id === data.id) this.finish(data.pieces);
    };
    worker.onerror = (event) => {
      console.error('Markdown worker failed:', event.message ?? event);
      if (this.worker === worker) this.stop();
      this.finish(null);
    };
    return worker;
  },

  stop() {
    this.worker?.terminate();
    this.worker = null;
  },

  // A job asked `first` goes ahead of those waiting (the last one asked first of all).
  ask(text, live, listener, first = false) {
    let job = this.jobs.get(text);
    if (!job) {
      job = { text, live, listeners: new Set(), id: 0 };
      this.jobs.set(text, job);
      // A streaming text that has not been started is outdated by the newer one:
      // its row takes the newer answer instead.
      if (live) {
        for (const old of this.queue) if (old.live) this.jobs.delete(old.text);
        this.queue = this.queue.filter((old) => !old.live);
      }
      this.queue.push(job);
    }
    if (first && job !== this.busy) this.queue = [job, ...this.queue.filter((queued) => queued !== job)];
    job.listeners.add(listener);
    this.next();
    return () => {
      job.listeners.delete(listener);
      // A job nobody waits for any more is not started; one under way still
      // finishes and fills the cache.
      if (!job.listeners.size && job !== this.busy) {
        if (this.jobs.get(text) === job) this.jobs.delete(text);
        this.queue = this.queue.filter((queued) => queued !== job);
      }
    };
  },

  next() {
    if (this.busy || !this.queue.length) return;
    const job = this.queue.shift();
    const worker = this.start();
    if (!worker) {
      this.jobs.delete(job.text);
      settle(job, [renderMarkdown(job.text)]);
      this.next();
      return;
    }
    this.busy = job;
    job.id = this.nextId++;
    job.timer = setTimeout(() => {
      // The worker may be stuck in one pattern for minutes: only ending it frees it.
      this.stop();
      this.finish(null);
    }, DEADLINE_MS);
    worker.postMessage({ id: job.id, text: job.text, pieceChars: PIECE_CHARS });
  },

  finish(pieces) {
    const job = this.busy;
    if (!job) return;
    clearTimeout(job.timer);
    this.busy = null;
    this.jobs.delete(job.text);
    if (pieces) sanitizeInSlices(pieces, (clean) => settle(job, clean));
    // A short text is rendered on the page as it would have been without the worker:
    // it missed the deadline because the machine was busy or the worker failed, not
    // because of what it holds, and the row should not stay plain for good.
    else settle(job, job.text.length <= SYNC_CHARS ? [renderMarkdown(job.text)] : plainPieces(job.text));
    this.next();
  },
};

function settle(job, pieces) {
  if (job.live) lastLive = { text: job.text, pieces };
  else remember(job.text, pieces);
  for (const listener of job.listeners) listener(pieces);
}

// Renders `text` in the worker and calls `done` with its sanitised pieces (or the
// escaped text when the worker failed or ran out of time). Returns a function that
// stops waiting.
export function renderLater(text, live, done) {
  return tooLongToParse(text) ? answerNow(text, done) : workers.ask(text, live, done);
}

function answerNow(text, done) {
  done(plainPieces(text));
  return () => {};
}

// Texts of rows that came into view unrendered, when there is no worker: rendered on
// the page, each in a task of its own, the last asked first.
const onPage = {
  waiting: [],
  timer: null,

  ask(text, done) {
    const entry = { text, done };
    this.waiting.push(entry);
    if (this.timer === null) this.timer = setTimeout(() => this.step(), 0);
    return () => {
      this.waiting = this.waiting.filter((waiting) => waiting !== entry);
    };
  },

  step() {
    this.timer = null;
    const entry = this.waiting.pop();
    if (this.waiting.length) this.timer = setTimeout(() => this.step(), 0);
    entry?.done(renderedNow(entry.text));
  },
};

// Renders the text of a row that came into view without its rendered HTML: off the
// page's thread where a worker runs, ahead of the texts rendered in advance, the row
// asked last (the newest built) first. Calls `done` as renderLater does; returns a
// function that stops waiting.
export function renderSoon(text, done) {
  if (tooLongToParse(text)) return answerNow(text, done);
  if (workers.available()) return workers.ask(text, false, done, true);
  return onPage.ask(text, done);
}

// Whether texts are rendered off the page's thread.
export function renderedOffPage() {
  return workers.available();
}

// For tests: the worker to use instead of the real one, or undefined for none at all.
// Forgets every job and rendered text too.
export function useWorkerFactory(create) {
  workers.stop();
  clearTimeout(workers.busy?.timer);
  workers.busy = null;
  workers.queue = [];
  workers.jobs.clear();
  workers.create = create;
  workers.broken = !create;
  clearTimeout(onPage.timer);
  onPage.timer = null;
  onPage.waiting = [];
  rendered.clear();
  cachedChars = 0;
  lastLive = null;
}
