import { describe, expect, it } from 'vitest';
import { PIECE_CHARS, PLAIN_BLOCKS, plainBlockChars, plainPieces } from '../../src/lib/replyRenderer.js';

describe('a text shown escaped, in pieces', () => {
  const words = 'lorem ipsum dolor sit amet '.repeat(1200);
  it.each([
    ['words', words],
    ['lines', 'a line of words\n'.repeat(2000)],
    ['one word without end', 'x'.repeat(3 * PIECE_CHARS + 5)],
    ['surrogate pairs where a piece would end', 'y' + '😀'.repeat(2 * PIECE_CHARS)],
    ['shorter than a piece', 'just this'],
    ['exactly a piece', 'z'.repeat(PIECE_CHARS)],
    ['megabytes of words', 'lorem ipsum dolor sit amet '.repeat(200_000)],
    ['megabytes without white space', 'q'.repeat(5_000_003)],
  ])('%s: pieces of at most a block each, never many more than the blocks allowed, that join to the text', (_, text) => {
    const size = plainBlockChars(text.length);
    const pieces = plainPieces(text);
    expect(pieces.map((p) => p.plain).join('')).toBe(text);
    expect(pieces.length).toBeLessThanOrEqual(2 * PLAIN_BLOCKS);
    for (const { plain } of pieces) {
      expect(plain.length).toBeGreaterThan(0);
      expect(plain.length).toBeLessThanOrEqual(size);
      // Never half of a surrogate pair at either end.
      expect(/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(plain)).toBe(false);
    }
    // Every piece but the last holds more than half a block.
    for (const { plain } of pieces.slice(0, -1)) expect(plain.length).toBeGreaterThan(size / 2);
  });

  it('cuts after white space where a piece has some in its second half, so no word is split', () => {
    const pieces = plainPieces(words);
    expect(pieces.length).toBeGreaterThan(1);
    for (const { plain } of pieces.slice(0, -1)) expect(plain.endsWith(' ')).toBe(true);
  });

  it('cuts a growing text where it cut it shorter until its length doubles, and keeps blocks small till then', () => {
    expect(plainBlockChars(PIECE_CHARS * PLAIN_BLOCKS)).toBe(PIECE_CHARS);
    expect(plainBlockChars(PIECE_CHARS * PLAIN_BLOCKS + 1)).toBe(2 * PIECE_CHARS);
    const text = 'lorem ipsum dolor sit amet '.repeat(50_000);
    const size = plainBlockChars(text.length);
    const grown = text + 'more words '.repeat(10_000);
    expect(plainBlockChars(grown.length)).toBe(size);
    const before = plainPieces(text).map((p) => p.plain);
    const after = plainPieces(grown).map((p) => p.plain);
    expect(after.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
  });
});
