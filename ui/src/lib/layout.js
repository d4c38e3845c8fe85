// The columns of the main layout for a window width. From the default window width
// (1200) up the sidebar and the task panel keep their full widths; below it they
// narrow, and below FOLD_WIDTH the task panel folds behind a toggle, so the main
// area keeps room for the input's whole button row down to the window's minimum
// width (800).
export const FOLD_WIDTH = 1024;

// The narrowest main area that still fits the input's buttons in one row.
export const MAIN_MIN_WIDTH = 500;

const FULL = { sidebar: 260, panel: 320 };
const NARROW = { sidebar: 220, panel: 280 };
const FOLDED_SIDEBAR = 210;
// The strip that holds the folded task panel's toggle.
const TOGGLE_STRIP = 36;

export function columnsFor(width) {
  if (width >= 1200) return { ...FULL, folded: false };
  if (width >= FOLD_WIDTH) return { ...NARROW, folded: false };
  return { sidebar: FOLDED_SIDEBAR, panel: TOGGLE_STRIP, folded: true };
}

// The value of the layout grid's grid-template-columns for those columns.
export function gridColumns({ sidebar, panel }) {
  return `${sidebar}px minmax(0, 1fr) ${panel}px`;
}
