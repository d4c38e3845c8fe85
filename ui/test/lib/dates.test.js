import { describe, expect, it } from 'vitest';
import { relativeDate } from '../../src/lib/dates.js';

const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe('relativeDate', () => {
  it.each([
    [0, 'Just now'],
    [2 * MIN - 1, 'Just now'],
    [2 * MIN, '2m ago'],
    [59 * MIN + 59_999, '59m ago'],
    [HOUR, '1h ago'],
    [DAY - 1, '23h ago'],
    [DAY, 'Yesterday'],
    [2 * DAY - 1, 'Yesterday'],
    [2 * DAY, '2 days ago'],
    [7 * DAY - 1, '6 days ago'],
    [-5 * MIN, 'Just now'],
  ])('%i ms ago reads %s', (age, want) => {
    expect(relativeDate(NOW - age, NOW)).toBe(want);
  });

  it('gives the locale date from a week on', () => {
    const ts = NOW - 7 * DAY;
    expect(relativeDate(ts, NOW)).toBe(new Date(ts).toLocaleDateString());
  });
});
