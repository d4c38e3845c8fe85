import { describe, expect, it } from 'vitest';
import { PIECE_CHARS, plainPieces } from '../../src/lib/replyRenderer.js';

describe('a text shown escaped, in pieces', () => {
  const words = 'lorem ipsum dolor sit amet '.repeat(1200);
  it.each([
    ['words', words],
    ['lines', 'a line of words\n'.repeat(2000)],
    ['one word without end', 'x'.repeat(3 * PIECE_CHARS + 5)],
    ['surrogate pairs where a piece would end', 'y' + '😀'.repeat(2 * PIECE_CHARS)],
    ['shorter than a piece', 'just this'],
    ['exactly a piece', 'z'.repeat(PIECE_CHARS)],
  ])('%s: pieces of at most a piece each that join to the text', (_, text) => {
    const pieces = plainPieces(text);
    expect(pieces.map((p) => p.plain).join('')).toBe(text);
    for (const { plain } of pieces) {
      expect(plain.length).toBeGreaterThan(0);
      expect(plain.length).toBeLessThanOrEqual(PIECE_CHARS);
      // Never half of a surrogate pair at either end.
      expect(/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(plain)).toBe(false);
    }
    // Every piece but the last holds more than half a piece.
    for (const { plain } of pieces.slice(0, -1)) expect(plain.length).toBeGreaterThan(PIECE_CHARS / 2);
  });

  it('cuts after white space where a piece has some in its second half, so no word is split', () => {
    const pieces = plainPieces(words);
    expect(pieces.length).toBeGreaterThan(1);
    for (const { plain } of pieces.slice(0, -1)) expect(plain.endsWith(' ')).toBe(true);
  });
});
