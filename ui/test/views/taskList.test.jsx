import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import { createSignal } from 'solid-js';
import App from '../../src/App.jsx';
import TaskSidebar from '../../src/views/TaskSidebar.jsx';
import { backendSettings, deferred, installFakeShell } from '../support/fakeShell.js';

const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);
// Rows are laid out as tall as the list guesses them; the view holds ten.
const ROW_PX = 54;
const VIEW_PX = 540;
// The rows in view and those within the list's margin on either side, with room to spare.
const MAX_BUILT = 40;
// The list keeps built the rows within this distance of the view.
const MARGIN_PX = 600;

// Every thousandth task, from the eighth, is a quarterly report: 50 of 50,000.
function manyTasks(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    title: i % 1000 === 7 ? `Quarterly report ${i}` : `Task ${i}`,
    description: '',
    status: 'completed',
    plan: null,
    current_step: 0,
    project_path: null,
    created_at: NOW - i * 60_000,
    updated_at: NOW - i * 60_000,
  }));
}

const scroller = () => document.querySelector('.task-list');
const rowsList = () => document.querySelector('.task-rows');
const builtRows = () => [...document.querySelectorAll('.task-item')];
const titleOf = (row) => row.querySelector('.task-item-title').textContent;
const titles = () => builtRows().map(titleOf);
const focusedTitle = () => {
  const row = document.activeElement.closest('.task-item');
  return row ? titleOf(row) : null;
};
const rowOf = (title) => builtRows().find((row) => titleOf(row) === title);
const px = (value) => parseFloat(value || '0');

// jsdom lays nothing out. This stands in for what the task list reads of its scroller:
// a view VIEW_PX tall, holding the list's paddings and its rows at ROW_PX each, whose
// scroll position stays within what it holds (a list that got shorter pulls it up).
function layTaskListOut() {
  const isList = (element) => element.classList?.contains('task-list');
  const held = (element) => {
    const rows = element.querySelector('.task-rows');
    if (!rows) return 0;
    return px(rows.style.paddingTop) + rows.children.length * ROW_PX + px(rows.style.paddingBottom);
  };
  const max = (element) => Math.max(0, held(element) - VIEW_PX);
  const tops = new WeakMap();
  const originals = {};
  const replace = (name, descriptor) => {
    originals[name] = Object.getOwnPropertyDescriptor(Element.prototype, name);
    const original = originals[name];
    Object.defineProperty(Element.prototype, name, {
      configurable: true,
      get() {
        return isList(this) ? descriptor.get(this) : original.get.call(this);
      },
      set(value) {
        if (isList(this)) descriptor.set(this, value);
        else original.set?.call(this, value);
      },
    });
  };
  replace('clientHeight', { get: () => VIEW_PX, set: () => {} });
  replace('scrollHeight', { get: (element) => Math.max(VIEW_PX, held(element)), set: () => {} });
  replace('scrollTop', {
    get: (element) => {
      const top = Math.min(tops.get(element) ?? 0, max(element));
      tops.set(element, top);
      return top;
    },
    set: (element, value) => tops.set(element, Math.max(0, Math.min(value, max(element)))),
  });
  return () => {
    for (const [name, descriptor] of Object.entries(originals)) Object.defineProperty(Element.prototype, name, descriptor);
  };
}

const scrollTo = (top) => {
  scroller().scrollTop = top;
  fireEvent.scroll(scroller());
};

// The built rows are the tasks of `shown` from where their top padding says, each in
// its place, bounded in number, and cover the view; the paddings stand in for the rest.
function expectWindowOver(shown) {
  const before = px(rowsList().style.paddingTop);
  const after = px(rowsList().style.paddingBottom);
  const start = Math.round(before / ROW_PX);
  const count = builtRows().length;
  expect(before).toBe(start * ROW_PX);
  expect(count).toBeGreaterThan(0);
  expect(count).toBeLessThanOrEqual(MAX_BUILT);
  expect(titles()).toEqual(shown.slice(start, start + count).map((t) => t.title));
  expect(before + count * ROW_PX + after).toBe(shown.length * ROW_PX);
  const top = scroller().scrollTop;
  expect(start * ROW_PX).toBeLessThanOrEqual(top);
  expect((start + count) * ROW_PX).toBeGreaterThanOrEqual(Math.min(shown.length * ROW_PX, top + VIEW_PX));
}

// Tab as the engine takes it: the focus goes to the next control in the page, which is
// scrolled into view; the scroll event comes after.
const STOPS = 'button:not(:disabled), input:not(:disabled), textarea, [tabindex]:not([tabindex="-1"])';
function tab(back = false) {
  const stops = [...document.querySelectorAll('*')].filter((e) => e.matches(STOPS));
  const next = stops[stops.indexOf(document.activeElement) + (back ? -1 : 1)];
  next.focus();
  const row = next.closest('.task-item');
  if (!row) return;
  const top = px(rowsList().style.paddingTop) + builtRows().indexOf(row) * ROW_PX;
  const s = scroller();
  if (top < s.scrollTop) s.scrollTop = top;
  else if (top + ROW_PX > s.scrollTop + VIEW_PX) s.scrollTop = top + ROW_PX - VIEW_PX;
  else return;
  fireEvent.scroll(s);
}

// How many rows of a list of `total` the view wants built where it is now.
function wantedRows(total) {
  const top = scroller().scrollTop;
  const first = Math.max(0, Math.floor((top - MARGIN_PX) / ROW_PX));
  const last = Math.min(total - 1, Math.floor((top + VIEW_PX + MARGIN_PX) / ROW_PX));
  return last - first + 1;
}

function renderSidebar(tasks) {
  const handlers = { onSelect: vi.fn(), onDelete: vi.fn(), onNewTask: vi.fn() };
  render(() => <TaskSidebar tasks={typeof tasks === 'function' ? tasks() : tasks} activeTaskId={null} {...handlers} />);
  return handlers;
}

// The built row elements by title.
const snapshot = () => new Map(builtRows().map((row) => [titleOf(row), row]));

// Every row built now that was built before is the very same element; returns the
// titles of the rows built anew.
function expectKept(before) {
  const fresh = [];
  for (const row of builtRows()) {
    const title = titleOf(row);
    if (before.has(title)) expect(row).toBe(before.get(title));
    else fresh.push(title);
  }
  return fresh;
}

// Each case walks 50,000 tasks in jsdom: seconds on a quiet machine, and several times that
// with every CPU busy, so the time limit is far above what any case needs.
describe('the task list over 50,000 tasks', { timeout: 240000 }, () => {
  let restoreLayout;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    restoreLayout = layTaskListOut();
  });
  afterEach(() => {
    vi.useRealTimers();
    restoreLayout();
  });

  const tasks = manyTasks(50_000);

  it('builds the first tasks first and only the rows near the view wherever it scrolls', () => {
    renderSidebar(tasks);
    expect(titles()[0]).toBe('Task 0');
    expectWindowOver(tasks);
    vi.runAllTimers();
    expectWindowOver(tasks);
    expect(scroller().scrollHeight).toBe(50_000 * ROW_PX);

    // The rows in view are there at once; those around them follow.
    for (const top of [25_000 * ROW_PX + 20, 300 * ROW_PX, 49_990 * ROW_PX, 10 * ROW_PX, 0]) {
      scrollTo(top);
      expectWindowOver(tasks);
      vi.runAllTimers();
      expectWindowOver(tasks);
    }
    expect(titles()[0]).toBe('Task 0');
    expect(rowOf('Task 25000')).toBeUndefined();
  });

  it('takes Tab down through rows that were not built and back up, opening one with Enter', () => {
    const { onSelect } = renderSidebar(tasks);
    vi.runAllTimers();
    const firstBuilt = titles();
    screen.getByText('Task 0').closest('.task-item-body').focus();
    // A row's title area and its delete button are its two stops.
    for (let i = 1; i <= 120; i++) {
      tab();
      tab();
      expect(focusedTitle()).toBe(tasks[i].title);
      expectWindowOver(tasks);
      // The page gets to build rows between some presses, not all.
      if (i % 3 === 0) vi.runAllTimers();
    }
    expect(firstBuilt).not.toContain('Task 120');
    expect(rowOf('Task 0')).toBeUndefined();
    fireEvent.keyDown(document.activeElement, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith(tasks[120]);

    for (let i = 119; i >= 0; i--) {
      tab(true);
      tab(true);
      expect(focusedTitle()).toBe(tasks[i].title);
      expectWindowOver(tasks);
      if (i % 3 === 0) vi.runAllTimers();
    }
    expect(scroller().scrollTop).toBe(0);
  });

  it('shows the first matches of a search from anywhere in the list, and the top of the list once it is cleared', () => {
    renderSidebar(tasks);
    const search = screen.getByPlaceholderText('Search tasks…');
    const matches = tasks.filter((t) => t.title.startsWith('Quarterly'));
    expect(matches).toHaveLength(50);

    scrollTo(30_000 * ROW_PX);
    vi.runAllTimers();
    fireEvent.input(search, { target: { value: 'QUARTERLY' } });
    expect(titles()[0]).toBe('Quarterly report 7');
    expectWindowOver(matches);
    vi.runAllTimers();
    expectWindowOver(matches);
    expect(builtRows().length).toBeLessThan(matches.length);

    // Down to the last match, then the search cleared.
    scrollTo(matches.length * ROW_PX);
    vi.runAllTimers();
    expect(titles().at(-1)).toBe('Quarterly report 49007');
    expectWindowOver(matches);
    fireEvent.input(search, { target: { value: '' } });
    expect(scroller().scrollTop).toBe(0);
    expect(titles()[0]).toBe('Task 0');
    expectWindowOver(tasks);
    vi.runAllTimers();
    expectWindowOver(tasks);

    // A search that matches a single task, deep in the list.
    scrollTo(20_000 * ROW_PX);
    fireEvent.input(search, { target: { value: 'report 49007' } });
    expect(titles()).toEqual(['Quarterly report 49007']);
    fireEvent.input(search, { target: { value: '' } });
    vi.runAllTimers();
    expect(titles()[0]).toBe('Task 0');
    expectWindowOver(tasks);
  });

  // The list the store hands over after a change: the tasks that did not change are the
  // same objects. `atOnce` are the rows built anew before the page gets to build more.
  const added = (list) => [{ ...list[0], id: 'new', title: 'Fresh task' }, ...list];
  const firstBuiltDeleted = (list, built) => list.filter((t) => t.title !== built[0]);
  it.each([
    ['a task added at the top', 0, added, ['Fresh task']],
    ['a task added at the top', 20_000, added, []],
    ['the first built task deleted', 0, firstBuiltDeleted, []],
    ['the first built task deleted', 20_000, firstBuiltDeleted, []],
    // The window holds the same places in the list: the row after them comes in.
    ['a task in view deleted', 20_000, (list) => list.filter((t) => t.id !== 't20003'), ['Task 20022']],
  ])('keeps the built rows, the same elements, with %s (view at row %i)', (_, row, change, atOnce) => {
    const [list, setList] = createSignal(tasks);
    renderSidebar(list);
    scrollTo(row * ROW_PX);
    vi.runAllTimers();
    expect(builtRows()).toHaveLength(wantedRows(list().length));
    const before = snapshot();
    const next = change(list(), titles());
    setList(next);
    expect(expectKept(before)).toEqual(atOnce);
    expectWindowOver(next);
    // The window then fills to what the view wants, a row or so, keeping the rest.
    vi.runAllTimers();
    expect(expectKept(before).filter((title) => !atOnce.includes(title)).length).toBeLessThanOrEqual(1);
    expect(builtRows()).toHaveLength(wantedRows(next.length));
    expectWindowOver(next);
  });
});

// The App on a fake back end holding `tasks`, newest first, as the store lists them.
function backend(tasks) {
  const state = { tasks, runs: [], created: 0 };
  const shell = installFakeShell({
    get_settings: () => backendSettings(),
    list_tasks: () => state.tasks.map((t) => ({ ...t })),
    get_task: ({ id }) => ({ ...state.tasks.find((t) => t.id === id) }),
    get_task_messages: () => [],
    create_task: ({ title, description }) => {
      const task = { ...manyTasks(1)[0], id: `new-${++state.created}`, title, description, status: 'planning' };
      state.tasks = [task, ...state.tasks];
      return { ...task };
    },
    delete_task: ({ id }) => {
      state.tasks = state.tasks.filter((t) => t.id !== id);
      return null;
    },
    run_task_agent: () => {
      const run = deferred();
      state.runs.push(run);
      return run.promise;
    },
    cancel_agent: () => null,
  });
  return { state, shell };
}

describe('the task list as the App changes it', () => {
  let restoreLayout;
  beforeEach(() => {
    restoreLayout = layTaskListOut();
  });
  afterEach(() => restoreLayout());

  // The rows the view wants are all built.
  const settled = (total = 50_000) => waitFor(() => expect(builtRows()).toHaveLength(wantedRows(total)));

  it('keeps the rows built when a new task comes in at the top, and shows the new one', async () => {
    const { state } = backend(manyTasks(50_000));
    render(() => <App />);
    await screen.findByText('Task 0');
    await settled();
    const before = snapshot();
    expectWindowOver(state.tasks);

    const textarea = document.querySelector('.agent-input textarea');
    fireEvent.input(textarea, { target: { value: 'Write the summary' } });
    fireEvent.keyDown(textarea, { key: 'Enter' });
    await waitFor(() => expect(titles()[0]).toBe('Write the summary'));
    expect(expectKept(before)).toEqual(['Write the summary']);
    expect(rowOf('Write the summary').classList.contains('active')).toBe(true);
    expectWindowOver(state.tasks);
    await settled(50_001);
    expect(expectKept(before)).toEqual(['Write the summary']);
    state.runs[0].resolve('');
  });

  it.each([
    ['the first row', 'Task 0'],
    ['a row in view', 'Task 4'],
    ['the last row built', null],
  ])('keeps the other rows built when %s is deleted', async (_, chosen) => {
    const { state } = backend(manyTasks(50_000));
    render(() => <App />);
    await screen.findByText('Task 0');
    await settled();
    const title = chosen ?? titles().at(-1);
    const before = snapshot();

    const remove = rowOf(title).querySelector('.task-delete');
    fireEvent.click(remove);
    fireEvent.click(remove);
    await waitFor(() => expect(rowOf(title)).toBeUndefined());
    expect(state.tasks).toHaveLength(49_999);
    expectKept(before);
    expectWindowOver(state.tasks);
    // The one row that comes in is the next task, at the window's end.
    await settled(49_999);
    expect(expectKept(before)).toEqual([`Task ${before.size}`]);
    expectWindowOver(state.tasks);
  });
});
