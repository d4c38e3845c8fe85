import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@solidjs/testing-library';
import { createSignal } from 'solid-js';
import TaskSidebar from '../../src/views/TaskSidebar.jsx';
import ToolCard from '../../src/views/ToolCard.jsx';
import { taskRecord } from '../support/fakeShell.js';

const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);

function renderSidebar(tasks) {
  const handlers = {
    onSelect: vi.fn(),
    onDelete: vi.fn(),
    onClearFailed: vi.fn(),
    onNewTask: vi.fn(),
    onSkills: vi.fn(),
    onMcp: vi.fn(),
    onSettings: vi.fn(),
  };
  render(() => <TaskSidebar tasks={tasks} activeTaskId={null} {...handlers} />);
  return handlers;
}

const deleteButton = (title) => screen.getByText(title).closest('.task-item').querySelector('.task-delete');

describe('TaskSidebar', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  const tasks = [
    taskRecord({ id: 'a', title: 'Alpha report', status: 'completed', updated_at: NOW - 30_000 }),
    taskRecord({ id: 'b', title: 'Beta build', status: 'failed', updated_at: NOW - 3 * 3_600_000 }),
    taskRecord({ id: 'c', title: 'Gamma', status: 'failed', updated_at: NOW - 86_400_000 }),
  ];

  it('arms a delete for three seconds and deletes on the second click', () => {
    const { onDelete, onSelect } = renderSidebar(tasks);
    const button = deleteButton('Alpha report');
    fireEvent.click(button);
    expect(button.textContent).toBe('✓');
    expect(button.title).toBe('Click again to confirm delete');
    expect(onSelect).not.toHaveBeenCalled();

    vi.advanceTimersByTime(2999);
    expect(button.textContent).toBe('✓');
    vi.advanceTimersByTime(1);
    expect(button.textContent).toBe('×');
    expect(button.title).toBe('Delete task');

    fireEvent.click(button);
    vi.advanceTimersByTime(2000);
    fireEvent.click(button);
    expect(onDelete).toHaveBeenCalledWith('a');
  });

  it('disarms on arming another task or clicking a task', () => {
    const { onDelete, onSelect } = renderSidebar(tasks);
    fireEvent.click(deleteButton('Alpha report'));
    fireEvent.click(deleteButton('Beta build'));
    expect(deleteButton('Alpha report').textContent).toBe('×');
    expect(deleteButton('Beta build').textContent).toBe('✓');

    fireEvent.click(screen.getByText('Gamma'));
    expect(onSelect).toHaveBeenCalledWith(tasks[2]);
    expect(deleteButton('Beta build').textContent).toBe('×');
    fireEvent.click(deleteButton('Beta build'));
    expect(onDelete).not.toHaveBeenCalled();
  });

  it('shows status icons, relative dates and the failed-task button', () => {
    const { onClearFailed } = renderSidebar(tasks);
    const items = [...document.querySelectorAll('.task-item')];
    expect(items.map((i) => i.querySelector('.task-status-icon').textContent)).toEqual(['✓', '✗', '✗']);
    expect(items.map((i) => i.querySelector('.task-item-date').textContent)).toEqual(['Just now', '3h ago', 'Yesterday']);
    fireEvent.click(screen.getByText('Clear 2 failed'));
    expect(onClearFailed).toHaveBeenCalled();
  });

  it('hides the failed-task button for a single failed task', () => {
    renderSidebar(tasks.slice(0, 2));
    expect(screen.queryByTitle('Remove all failed tasks')).toBeNull();
  });

  it('filters by title ignoring case and says when nothing matches', () => {
    renderSidebar(tasks);
    const search = screen.getByPlaceholderText('Search tasks…');
    fireEvent.input(search, { target: { value: '  BETA ' } });
    expect([...document.querySelectorAll('.task-item-title')].map((e) => e.textContent)).toEqual(['Beta build']);
    fireEvent.input(search, { target: { value: 'zzz ' } });
    expect(screen.getByText('No tasks match "zzz "')).toBeTruthy();
  });

  it('invites the first task when there is none', () => {
    renderSidebar([]);
    expect(screen.getByText('No tasks yet')).toBeTruthy();
    expect(screen.getByText('Press + to start your first task')).toBeTruthy();
  });
});

describe('ToolCard', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('refreshes the elapsed time of a running card with the tick', () => {
    const [tick, setTick] = createSignal(0);
    const execution = { id: `${NOW}-1`, tool: 'web_fetch', status: 'running', input: { url: 'https://a.org' }, startedAt: NOW };
    render(() => <ToolCard execution={execution} tick={tick()} open={false} onToggle={() => {}} />);
    expect(document.querySelector('.tool-elapsed').textContent).toBe('');
    vi.setSystemTime(NOW + 2600);
    setTick(1);
    expect(document.querySelector('.tool-elapsed').textContent).toBe('3s');
    expect(document.querySelector('.tool-arrow')).toBeNull();
  });

  it('shows a long result cut and only when open', () => {
    const execution = {
      id: 'x',
      tool: 'read_file',
      status: 'completed',
      input: { path: 'big.txt' },
      startedAt: NOW,
      endedAt: NOW + 1000,
      result: 'r'.repeat(2500),
    };
    const [open, setOpen] = createSignal(false);
    render(() => <ToolCard execution={execution} tick={0} open={open()} onToggle={() => setOpen(!open())} />);
    expect(document.querySelector('.tool-arrow').textContent).toBe('▼');
    expect(document.querySelector('.tool-result')).toBeNull();
    fireEvent.click(document.querySelector('.tool-card-head'));
    expect(document.querySelector('.tool-arrow').textContent).toBe('▲');
    expect(document.querySelector('.tool-result').textContent).toBe('r'.repeat(2000) + '\n…');
  });
});
