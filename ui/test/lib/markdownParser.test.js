import { afterEach, describe, expect, it, vi } from 'vitest';
import { Lexer, Marked } from 'marked';
import { MAX_NESTING, parseMarkdown, parseMarkdownPieces } from '../../src/lib/markdownParser.js';
import { renderMarkdown } from '../../src/lib/markdown.js';
import ordinary from './fixtures/ordinary-replies.json';

// marked as it comes, with the same options: what the guarded rules must agree with.
const plain = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: { checkbox: ({ checked }) => (checked ? '☑ ' : '☐ ') },
});

// How deep lists and quotes nest in marked's HTML (raw HTML in the tests holds none).
function nestingOf(html) {
  let depth = 0;
  let deepest = 0;
  for (const [, closing] of html.matchAll(/<(\/?)(?:ul|ol|blockquote)\b[^>]*>/g)) {
    depth += closing ? -1 : 1;
    deepest = Math.max(deepest, depth);
  }
  return deepest;
}

// The rules the page's engine cannot compile (it says so with its verbose regular
// expression log): each holds a counted group such as (?:-[ \t]*){3,}, the thematic
// break, which many rules embed. The engine interprets them, and a failing test then
// costs the whole text it is given, a matching one what it matched.
const COUNTED_GROUP = /\)\{3,\}/;
const INTERPRETED = new Set([
  ...['blockquote', 'hr', 'html', 'lheading', 'lheadingAfterDef', 'paragraph', 'table'].map(
    (name) => Lexer.rules.block.gfm[name].source,
  ),
  ...['reflinkSearch', 'url'].map((name) => Lexer.rules.inline.gfm[name].source),
]);

// That cost added up over a parse: a measure of the time the page spends that does
// not depend on the machine.
function interpretedWork(parse, text) {
  const exec = RegExp.prototype.exec;
  let work = 0;
  const spy = vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (input) {
    const found = exec.call(this, input);
    if (INTERPRETED.has(this.source) || exec.call(COUNTED_GROUP, this.source)) {
      work += found ? found[0].length : String(input).length;
    }
    return found;
  });
  try {
    parse(text);
  } finally {
    spy.mockRestore();
  }
  return work;
}

// Pathological and ordinary Markdown pieces, mixed at random from a fixed seed.
function generator(seed) {
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const repeat = (piece) => piece.repeat(1 + next(200));
  const makers = [
    () => repeat('- '),
    () => repeat('1. '),
    () => repeat('> '),
    () => repeat('* '),
    () => repeat('_ '),
    () => repeat('*a'),
    () => repeat('**a'),
    () => repeat('['),
    () => repeat('](x)'),
    () => repeat('<a>'),
    () => repeat('a\n'),
    () => repeat('| a '),
    () => '\n|' + '-|'.repeat(1 + next(20)) + '\n',
    () => repeat('  - item\n'),
    () => repeat('`'),
    () => '```\ncode\n',
    () => '\n\n',
    () => '\n',
    () => 'Title\n===\n',
    () => '---\n',
    () => '[ref]: https://example.org\n',
    () => '<div>\n',
    () => 'word ',
    () => '    indented\n',
  ];
  return () => {
    let text = '';
    for (let i = 1 + next(6); i > 0; i--) text += makers[next(makers.length)]();
    return text;
  };
}

const ROUNDS = Number(process.env.MARKDOWN_FUZZ_ROUNDS) || 100;

describe('parseMarkdown', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each(ordinary.map((c) => [c.name, c]))('renders an ordinary reply as before: %s', (_, { text, html }) => {
    expect(renderMarkdown(text)).toBe(html);
  });

  it.each([
    ['a bullet list', '- ', 1000],
    ['an ordered list', '1. ', 1000],
    ['a quote', '> ', 1000],
    ['a list of stars', '* ', 1000],
  ])('reads %s nested deeper than the limit as text', (_, marker, times) => {
    const html = parseMarkdown(marker.repeat(times) + 'x');
    expect(nestingOf(html)).toBe(MAX_NESTING);
    const box = document.createElement('div');
    box.innerHTML = html;
    expect(box.textContent.replace(/\s+/g, ' ')).toContain(`${marker.repeat(times - MAX_NESTING).trim()} x`);
  });

  it('keeps a list nested as deep as the limit as marked renders it', () => {
    const text = Array.from({ length: MAX_NESTING }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n');
    const html = parseMarkdown(text);
    expect(nestingOf(html)).toBe(MAX_NESTING);
    expect(html).toBe(plain.parse(text));
  });

  it.each([
    ['a bullet list nested 1,000 deep', '- '.repeat(1000) + 'x'],
    ['an ordered list nested 16,000 deep', '1. '.repeat(16000) + 'x'],
    ['a line of 20,000 underscores and blanks', '_ '.repeat(20000) + 'x'],
    ['20,000 quote markers', '> '.repeat(20000) + 'x'],
    ['a list item of 1,000 stars and a word', '* '.repeat(1000) + '    indented\nword'],
    ['a long ordinary reply', ordinary.map((c) => c.text).join('\n\n').repeat(10)],
  ])('spends interpreted rule work in proportion to the text on %s', (_, text) => {
    expect(interpretedWork(parseMarkdown, text)).toBeLessThan(64 * text.length);
  });

  // Random mixes of nested markers, emphasis runs, tables, links and raw HTML: the
  // guarded rules give marked's own HTML wherever the nesting stays within the limit,
  // and the interpreted work stays in proportion to the text.
  it('agrees with marked and stays in proportion on random pathological text', () => {
    const make = generator(20261218);
    for (let round = 0; round < ROUNDS; round++) {
      const text = make();
      const ours = parseMarkdown(text);
      let theirs;
      try {
        theirs = plain.parse(text);
      } catch {
        theirs = null; // too deep for the stack: ours must still render
      }
      if (theirs !== null && nestingOf(theirs) < MAX_NESTING) expect(ours, JSON.stringify(text)).toBe(theirs);
      expect(nestingOf(ours), JSON.stringify(text)).toBeLessThanOrEqual(MAX_NESTING);
      expect(interpretedWork(parseMarkdown, text), JSON.stringify(text)).toBeLessThan(64 * text.length + 4096);
    }
    // The bound only ends a hung run; a longer search needs longer.
  }, Math.max(30000, ROUNDS * 250));
});

describe('parseMarkdownPieces', () => {
  it('cuts between blocks into pieces that join to the whole HTML', () => {
    const make = generator(7);
    const texts = [...ordinary.map((c) => c.text), ordinary.map((c) => c.text).join('\n\n')];
    for (let i = 0; i < 50; i++) texts.push(make());
    for (const text of texts) expect(parseMarkdownPieces(text, 256).join(''), JSON.stringify(text)).toBe(parseMarkdown(text));
  });

  it('keeps each piece near the size asked for', () => {
    const text = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} ${'word '.repeat(20)}`).join('\n\n');
    const pieces = parseMarkdownPieces(text, 1024);
    expect(pieces.length).toBeGreaterThan(10);
    for (const piece of pieces) expect(piece.length).toBeLessThan(2 * 1024);
  });
});
