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

// Random JSON-like lists, checked against a canonical text of each value: whatever
// the data, the kept list holds the new data item by item and hands each earlier
// object out at most once.
describe('keepUnchanged on random data', () => {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const pick = (n) => Math.floor(random() * n);
  const value = (depth) => {
    const kind = pick(depth > 2 ? 4 : 6);
    if (kind === 0) return pick(3);
    if (kind === 1) return ['', 'a', 'b'][pick(3)];
    if (kind === 2) return [null, true, false][pick(3)];
    if (kind === 3) return undefined;
    if (kind === 4) return Array.from({ length: pick(3) }, () => value(depth + 1));
    return Object.fromEntries(Array.from({ length: pick(3) }, () => [['x', 'y', 'z'][pick(3)], value(depth + 1)]));
  };
  const canonical = (v) => {
    if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
    if (v && typeof v === 'object')
      return `{${Object.keys(v).sort().map((k) => `${k}:${canonical(v[k])}`).join(',')}}`;
    return typeof v === 'string' ? JSON.stringify(v) : String(v);
  };
  const item = () => ({ id: ['a', 'b', 'c', 'd', undefined][pick(5)], data: value(0) });

  it('matches a canonical comparison over 2000 lists', () => {
    for (let round = 0; round < 2000; round++) {
      const previous = Array.from({ length: pick(5) }, item);
      const next = Array.from({ length: pick(5) }, () =>
        previous.length && random() < 0.5 ? structuredClone(previous[pick(previous.length)]) : item(),
      );
      const kept = keepUnchanged(previous, next);
      expect(kept.map(canonical)).toEqual(next.map(canonical));
      const reused = kept.filter((k) => previous.includes(k));
      expect(new Set(reused).size).toBe(reused.length);
      const [a, b] = [value(0), random() < 0.5 ? value(0) : structuredClone(previous[0] ?? null)];
      expect(sameData(a, b)).toBe(canonical(a) === canonical(b));
      expect(sameData(previous[0], b)).toBe(canonical(previous[0]) === canonical(b));
    }
  });
});
