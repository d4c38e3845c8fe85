import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@solidjs/testing-library';
import { createSignal } from 'solid-js';
import Markdown from '../../src/views/Markdown.jsx';
import { renderMarkdown } from '../../src/lib/markdown.js';
import { parseMarkdownPieces } from '../../src/lib/markdownParser.js';
import { DEADLINE_MS, PIECE_CHARS, SYNC_CHARS, useWorkerFactory } from '../../src/lib/replyRenderer.js';

// A worker that parses with the real parser but answers only when the test says so.
class StallingWorker {
  constructor(made) {
    this.sent = [];
    this.answered = 0;
    this.ended = false;
    made.push(this);
  }

  postMessage(data) {
    this.sent.push(data);
  }

  terminate() {
    this.ended = true;
  }

  answer() {
    const { id, text, pieceChars } = this.sent[this.answered++];
    this.onmessage({ data: { id, pieces: parseMarkdownPieces(text, pieceChars) } });
  }
}

// A reply just past the size rendered on the spot, of two pieces, with markup that
// shows whether it was rendered.
function longReply(sections = 12, tag = '') {
  const parts = [];
  for (let i = 0; parts.join('\n\n').length < SYNC_CHARS + PIECE_CHARS / 4; i++) {
    parts.push(`## Section ${i}${tag}\n\n${'Some **bold** words and <b>raw</b> markup. '.repeat(sections)}`);
  }
  return parts.join('\n\n');
}

const box = () => document.querySelector('.markdown');
// Sanitising and inserting go in slices between timers: on a busy machine that may
// take a while in the test's document.
const SLOW = { timeout: 25000 };

describe('Markdown', { timeout: 90000 }, () => {
  let made;
  beforeEach(() => {
    made = [];
    useWorkerFactory(() => new StallingWorker(made));
  });
  afterEach(() => {
    vi.useRealTimers();
    useWorkerFactory(undefined);
  });

  it('renders a short reply at once, without the worker', () => {
    render(() => <Markdown text="# Title" />);
    expect(box().querySelector('h1').textContent).toBe('Title');
    expect(made).toEqual([]);
  });

  it('shows a long reply as escaped text until the worker answers, then once rendered for good', async () => {
    const text = longReply();
    expect(text.length).toBeGreaterThan(SYNC_CHARS);
    const first = render(() => <Markdown text={text} />);
    expect(box().querySelector('h2, b')).toBeNull();
    expect(box().textContent).toContain('## Section 0');
    expect(box().textContent).toContain('<b>raw</b>');
    // Only its start: the rest would take the page as long to lay out.
    expect(box().textContent).toBe(text.slice(0, PIECE_CHARS));

    made[0].answer();
    await waitFor(() => expect(box().querySelectorAll('h2').length).toBeGreaterThan(3), SLOW);
    await waitFor(() => expect(box().innerHTML).toBe(renderMarkdown(text)), SLOW);
    first.unmount();

    // Built again (the task opened anew), the row needs no worker and never shows the
    // escaped text.
    render(() => <Markdown text={text} />);
    expect(box().querySelector('h2')).not.toBeNull();
    await waitFor(() => expect(box().innerHTML).toBe(renderMarkdown(text)), SLOW);
    expect(made[0].sent.length).toBe(1);
  });

  it('ends a worker that does not answer in time and shows all of the text escaped', () => {
    vi.useFakeTimers();
    const text = longReply();
    render(() => <Markdown text={text} />);
    vi.advanceTimersByTime(DEADLINE_MS - 1);
    expect(made[0].ended).toBe(false);
    vi.advanceTimersByTime(1);
    expect(made[0].ended).toBe(true);
    expect(box().querySelector('h2')).toBeNull();
    expect(box().textContent).toBe(text);

    // The next long reply gets a new worker.
    render(() => <Markdown text={longReply(13)} />);
    expect(made.length).toBe(2);
    expect(made[1].sent.length).toBe(1);
  });

  it('keeps a streaming row as it is while it waits and renders only the newest text', async () => {
    const [text, setText] = createSignal('Short *start*');
    render(() => <Markdown text={text()} live />);
    expect(box().querySelector('em').textContent).toBe('start');

    const long = longReply();
    setText(long);
    // It showed something before: that stays.
    expect(box().querySelector('em').textContent).toBe('start');
    setText(long + '\n\nmore');
    setText(long + '\n\nmore and more');
    made[0].answer();
    await waitFor(() => expect(box().innerHTML).toBe(renderMarkdown(long)), SLOW);
    const kept = box().querySelector('h2');

    // The texts that came while the worker was busy: only the newest is parsed.
    expect(made[0].sent.map((m) => m.text)).toEqual([long, long + '\n\nmore and more']);
    made[0].answer();
    await waitFor(() => expect(box().innerHTML).toBe(renderMarkdown(long + '\n\nmore and more')), SLOW);
    // The pieces that did not change stay the same elements.
    expect(box().querySelector('h2')).toBe(kept);
  });

  it('shows a long reply only once for a text asked for by two rows', async () => {
    const text = longReply();
    render(() => (
      <>
        <Markdown text={text} />
        <Markdown text={text} />
      </>
    ));
    expect(made[0].sent.length).toBe(1);
    made[0].answer();
    await waitFor(() => {
      for (const shown of document.querySelectorAll('.markdown')) expect(shown.innerHTML).toBe(renderMarkdown(text), SLOW);
    });
  });
});
