import { describe, expect, it } from 'vitest';
import { keepUnchanged, sameData } from '../../src/lib/keep.js';

const task = (id, extra = {}) => ({ id, title: `Task ${id}`, plan: [{ step: 1, status: 'pending' }], ...extra });

describe('sameData', () => {
  it.each([
    [{ a: 1, b: [1, { c: 'x' }] }, { b: [1, { c: 'x' }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: undefined }, { b: undefined }, false],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [{ a: null }, { a: {} }, false],
    [[1, [2]], [1, [3]], false],
    ['1', 1, false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(sameData(a, b)).toBe(same);
  });
});

describe('keepUnchanged', () => {
  it('hands back the earlier objects where the data is the same, the new ones elsewhere', () => {
    const before = [task('a'), task('b'), task('c')];
    const after = [task('c'), task('b', { title: 'Renamed' }), task('a'), task('d')];
    const kept = keepUnchanged(before, after);
    expect(kept[0]).toBe(before[2]);
    expect(kept[1]).toBe(after[1]);
    expect(kept[2]).toBe(before[0]);
    expect(kept[3]).toBe(after[3]);
  });

  it('returns the earlier list itself when nothing changed, and the new one when it was empty', () => {
    const before = [task('a'), task('b')];
    expect(keepUnchanged(before, [task('a'), task('b')])).toBe(before);
    const fresh = [task('a')];
    expect(keepUnchanged([], fresh)).toBe(fresh);
    // A shorter list is a change even when every item is kept.
    expect(keepUnchanged(before, [task('a')])).toEqual([before[0]]);
    expect(keepUnchanged(before, [task('a')])).not.toBe(before);
  });

  it('hands an earlier object out once and never for items without a key', () => {
    const before = [task('a'), { title: 'no id' }];
    const kept = keepUnchanged(before, [task('a'), task('a'), { title: 'no id' }]);
    expect(kept[0]).toBe(before[0]);
    expect(kept[1]).not.toBe(before[0]);
    expect(kept[2]).not.toBe(before[1]);
  });
});
