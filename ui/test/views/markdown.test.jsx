import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@solidjs/testing-library';
import { For, createSignal } from 'solid-js';
import Markdown from '../../src/views/Markdown.jsx';
import { renderMarkdown } from '../../src/lib/markdown.js';
import {
  DEADLINE_MS,
  PIECE_CHARS,
  PLAIN_BLOCKS,
  PLAIN_CHARS,
  SYNC_CHARS,
  plainBlockChars,
  renderLater,
  renderedBefore,
  useWorkerFactory,
} from '../../src/lib/replyRenderer.js';
import { StallingWorker } from '../support/stallingWorker.js';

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

// A box showing `text` escaped in blocks: none holds more than a block, none is
// rendered, each has a height to stand for it out of view, and together they are
// the text.
function expectPlainBlocks(shown, text) {
  const blocks = [...shown.childNodes];
  expect(blocks.length).toBeGreaterThan(1);
  expect(blocks.length).toBeLessThanOrEqual(2 * PLAIN_BLOCKS);
  for (const block of blocks) {
    expect(block.nodeName).toBe('DIV');
    expect(block.className).toBe('plain');
    expect(block.children.length).toBe(0);
    expect(block.textContent.length).toBeLessThanOrEqual(plainBlockChars(text.length));
    expect(block.style.getPropertyValue('contain-intrinsic-height')).toMatch(/^auto \d+px$/);
  }
  expect(shown.textContent).toBe(text);
}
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
    // In blocks of a piece each, never one node of all of it.
    vi.runAllTimers();
    expectPlainBlocks(box(), text);

    // The next long reply gets a new worker.
    render(() => <Markdown text={longReply(13)} />);
    expect(made.length).toBe(2);
    expect(made[1].sent.length).toBe(1);
  });

  it('shows a long text escaped in blocks when the worker fails', async () => {
    const text = longReply();
    render(() => <Markdown text={text} />);
    made[0].onerror({ message: 'out of memory' });
    await waitFor(() => expect(box().textContent).toBe(text), SLOW);
    expectPlainBlocks(box(), text);
  });

  it('renders a short text on the page when the worker does not answer it in time', () => {
    vi.useFakeTimers();
    const text = 'A **short** reply';
    render(() => <Markdown text={text} later />);
    expect(box().querySelector('strong')).toBeNull();
    vi.advanceTimersByTime(DEADLINE_MS);
    expect(made[0].ended).toBe(true);
    expect(box().innerHTML).toBe(renderMarkdown(text));
    expect(renderedBefore(text)).toEqual([renderMarkdown(text)]);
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

  it('renders the same text once however often the state it is read from changes', async () => {
    // A live row reads its text from the run, which changes with every event.
    const [run, setRun] = createSignal({ text: 'A *short* reply', events: 0 });
    const event = () => setRun((r) => ({ ...r, events: r.events + 1 }));
    render(() => <Markdown text={run().text} live />);
    const shown = box().querySelector('em');
    event();
    event();
    expect(box().querySelector('em')).toBe(shown);

    const long = longReply();
    setRun({ text: long, events: 0 });
    event();
    expect(made[0].sent).toHaveLength(1);
    made[0].answer();
    await waitFor(() => expect(box().innerHTML).toBe(renderMarkdown(long)), SLOW);
    const kept = box().querySelector('h2');
    event();
    expect(box().querySelector('h2')).toBe(kept);
    expect(made[0].sent).toHaveLength(1);
  });

  it.each([
    ['rendered in pieces', longReply, () => made[0].answer(), (text) => expect(box().innerHTML).toBe(renderMarkdown(text))],
    [
      'too long to parse',
      () => 'plain words '.repeat(PLAIN_CHARS / 12 + 1),
      () => {},
      (text) => expect(box().textContent).toBe(text),
    ],
  ])('leaves a long reply %s as it is when its row stops streaming with the same text', async (_, make, answer, done) => {
    const text = make();
    const [live, setLive] = createSignal(true);
    render(() => <Markdown text={text} live={live()} />);
    answer();
    await waitFor(() => done(text), SLOW);
    const shown = box().innerHTML;
    const first = box().firstChild;
    expect(box().childNodes.length).toBeGreaterThan(1);
    setLive(false);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(box().innerHTML).toBe(shown);
    expect(box().firstChild).toBe(first);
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

describe('A reply too long to parse', { timeout: 90000 }, () => {
  let made;
  beforeEach(() => {
    made = [];
    useWorkerFactory(() => new StallingWorker(made));
  });
  afterEach(() => useWorkerFactory(undefined));

  const section = '## A heading\n\nSome **bold** words, <b>raw</b> markup and\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n';
  const huge = section.repeat(Math.ceil((PLAIN_CHARS + 1) / section.length));

  it.each([
    ['a row of a task', {}],
    ['a row coming into view', { later: true }],
    ['a streaming row', { live: true }],
  ])('%s shows it escaped in blocks, never parsed nor sent to the worker', async (_, how) => {
    expect(huge.length).toBeGreaterThan(PLAIN_CHARS);
    render(() => <Markdown text={huge} {...how} />);
    await waitFor(() => expect(box().textContent.length).toBe(huge.length), SLOW);
    expectPlainBlocks(box(), huge);
    expect(box().querySelector('h2, strong, b, table')).toBeNull();
    expect(made).toEqual([]);
  });

  it('is answered at once when asked for in the background, without the worker', () => {
    const answers = [];
    renderLater(huge, false, (pieces) => answers.push(pieces));
    expect(answers).toHaveLength(1);
    expect(answers[0].map((piece) => piece.plain).join('')).toBe(huge);
    expect(renderedBefore(huge)).toEqual(answers[0]);
    expect(made).toEqual([]);
  });

  it('keeps the blocks shown while a streaming reply grows and adds only the new end', async () => {
    const [text, setText] = createSignal(huge);
    render(() => <Markdown text={text()} live />);
    await waitFor(() => expect(box().textContent.length).toBe(huge.length), SLOW);
    const first = box().firstChild;
    const count = box().childNodes.length;
    setText(huge + 'x'.repeat(3 * plainBlockChars(huge.length)));
    await waitFor(() => expect(box().textContent).toBe(text()), SLOW);
    expect(box().firstChild).toBe(first);
    expect(box().childNodes.length).toBeGreaterThan(count);
    expectPlainBlocks(box(), text());
    // A text that drops below the limit is parsed again.
    setText(longReply());
    expect(made).toHaveLength(1);
  });
});

describe('Markdown of a row coming into view', { timeout: 90000 }, () => {
  let made;
  afterEach(() => {
    vi.useRealTimers();
    useWorkerFactory(undefined);
  });
  const boxes = () => [...document.querySelectorAll('.markdown')];
  const reply = (n) => `Reply ${n} with **bold** words and <b>raw</b> markup.\n\n- a point\n- another`;

  it('shows a text not rendered before escaped, then only its rendering, the newest row first', async () => {
    made = [];
    useWorkerFactory(() => new StallingWorker(made));
    const texts = [1, 2, 3].map(reply);
    const ahead = [];
    // A text rendered ahead of view waits behind the rows in view.
    renderLater(reply(9), false, (pieces) => ahead.push(pieces));
    render(() => (
      <>
        {texts.map((text) => (
          <Markdown text={text} later />
        ))}
      </>
    ));
    boxes().forEach((shown, i) => {
      expect(shown.querySelector('strong, b, li')).toBeNull();
      expect(shown.textContent).toBe(texts[i]);
    });

    made[0].answer();
    await waitFor(() => expect(made[0].sent).toHaveLength(2));
    expect(made[0].sent[1].text).toBe(texts[2]);
    made[0].answer();
    await waitFor(() => expect(boxes()[2].innerHTML).toBe(renderMarkdown(texts[2])), SLOW);
    // The others still show their text, once.
    expect(boxes()[1].textContent).toBe(texts[1]);
    made[0].answer();
    made[0].answer();
    await waitFor(() => boxes().forEach((shown, i) => expect(shown.innerHTML).toBe(renderMarkdown(texts[i]))), SLOW);
    expect(made[0].sent.map((m) => m.text)).toEqual([reply(9), texts[2], texts[1], texts[0]]);
    await waitFor(() => expect(ahead).toHaveLength(1), SLOW);
  });

  it('shows a text rendered before at once, without the worker, also the last text of a streaming row', () => {
    made = [];
    useWorkerFactory(() => new StallingWorker(made));
    for (const [text, first] of [
      [reply(1), <Markdown text={reply(1)} />],
      [reply(2), <Markdown text={reply(2)} live />],
    ]) {
      render(() => first);
      render(() => <Markdown text={text} later />);
      boxes()
        .slice(-2)
        .forEach((shown) => expect(shown.innerHTML).toBe(renderMarkdown(text)));
    }
    expect(made).toEqual([]);
  });

  it('without a worker renders each text in a task of its own, newest first, and none for a row gone', () => {
    vi.useFakeTimers();
    useWorkerFactory(undefined);
    const texts = [1, 2, 3].map(reply);
    const [shownRows, setShownRows] = createSignal(texts);
    render(() => <For each={shownRows()}>{(text) => <Markdown text={text} later />}</For>);
    boxes().forEach((shown, i) => expect(shown.textContent).toBe(texts[i]));

    vi.advanceTimersToNextTimer();
    expect(boxes().map((shown) => !!shown.querySelector('strong'))).toEqual([false, false, true]);
    expect(boxes()[2].innerHTML).toBe(renderMarkdown(texts[2]));
    // The row of the second text leaves the page before its turn.
    setShownRows([texts[0], texts[2]]);
    vi.runAllTimers();
    expect(boxes().map((shown) => shown.innerHTML)).toEqual([renderMarkdown(texts[0]), renderMarkdown(texts[2])]);
    expect(renderedBefore(texts[1])).toBeUndefined();
  });
});
