import { describe, expect, it } from 'vitest';
import { FOLD_WIDTH, MAIN_MIN_WIDTH, columnsFor, gridColumns } from '../../src/lib/layout.js';

const mainWidth = (width) => {
  const { sidebar, panel } = columnsFor(width);
  return width - sidebar - panel;
};

describe('layout columns', () => {
  it('keeps the full sidebar and task panel from the default window width up', () => {
    for (const width of [1200, 1440, 1920, 3840]) {
      expect(columnsFor(width)).toEqual({ sidebar: 260, panel: 320, folded: false });
    }
    expect(gridColumns(columnsFor(1200))).toBe('260px minmax(0, 1fr) 320px');
  });

  it('leaves the main area room for the input row at every width from the minimum window up', () => {
    for (let width = 800; width <= 2000; width++) {
      expect(mainWidth(width), `window ${width}px`).toBeGreaterThanOrEqual(MAIN_MIN_WIDTH);
    }
  });

  it('never widens a column as the window narrows, and folds the task panel only below the fold width', () => {
    let previous = columnsFor(2000);
    for (let width = 1999; width >= 800; width--) {
      const columns = columnsFor(width);
      expect(columns.sidebar, `window ${width}px`).toBeLessThanOrEqual(previous.sidebar);
      expect(columns.panel, `window ${width}px`).toBeLessThanOrEqual(previous.panel);
      expect(columns.folded, `window ${width}px`).toBe(width < FOLD_WIDTH);
      previous = columns;
    }
  });
});
