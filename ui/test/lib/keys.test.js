import { describe, expect, it } from 'vitest';
import { keyBadge, maskKey, parseMaxTokens } from '../../src/lib/keys.js';

describe('key badge never shows a key whole', () => {
  it.each([
    ['abcdefghijk', 'Active: abcde•••••hijk'],
    ['abcdefghij', 'Active: abcde•••••ghij'],
    ['abcdefghi', 'Active: •••••'],
    ['a', 'Active: •••••'],
    ['', 'No key saved'],
    ['   ', 'No key saved'],
    [undefined, 'No key saved'],
  ])('%s', (key, want) => {
    expect(keyBadge(key)).toBe(want);
  });

  it('masks a 9-character key entirely', () => {
    expect(maskKey('123456789')).toBe('•••••');
  });
});

describe('parseMaxTokens', () => {
  it.each([
    ['abc', 8192],
    ['', 8192],
    ['0', 8192],
    ['50000', 50000],
    ['256', 256],
    ['1024tokens', 1024],
    [' 300', 300],
    ['12.9', 12],
  ])('%s gives %i', (typed, want) => {
    expect(parseMaxTokens(typed)).toBe(want);
  });
});
