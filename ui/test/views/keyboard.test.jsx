import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import { createSignal } from 'solid-js';
import App from '../../src/App.jsx';
import TaskSidebar from '../../src/views/TaskSidebar.jsx';
import ToolCard from '../../src/views/ToolCard.jsx';
import { backendSettings, deferred, installFakeShell, taskRecord } from '../support/fakeShell.js';

const textarea = () => document.querySelector('.agent-input textarea');
const row = (title) => screen.getByText(title).closest('.task-item');

describe('the task list by keyboard', () => {
  const tasks = [taskRecord({ id: 'a', title: 'Alpha' }), taskRecord({ id: 'b', title: 'Beta' })];

  it('opens a task with Enter or Space on its row, and not with keys on its delete button', () => {
    const onSelect = vi.fn();
    const onDelete = vi.fn();
    render(() => (
      <TaskSidebar tasks={tasks} activeTaskId="b" onSelect={onSelect} onDelete={onDelete} onNewTask={() => {}} />
    ));
    const body = row('Alpha').querySelector('.task-item-body');
    expect(body.getAttribute('role')).toBe('button');
    expect(body.tabIndex).toBe(0);
    expect(row('Beta').querySelector('.task-item-body').getAttribute('aria-current')).toBe('true');
    expect(body.getAttribute('aria-current')).toBeNull();

    fireEvent.keyDown(body, { key: 'Enter' });
    fireEvent.keyDown(row('Beta').querySelector('.task-item-body'), { key: ' ' });
    expect(onSelect.mock.calls.map(([task]) => task.id)).toEqual(['a', 'b']);

    const remove = row('Alpha').querySelector('.task-delete');
    fireEvent.keyDown(remove, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledTimes(2);
    // The button's own activation arms it, and its name follows its title.
    expect(remove.getAttribute('aria-label')).toBe('Delete task');
    fireEvent.click(remove);
    expect(remove.getAttribute('aria-label')).toBe('Click again to confirm delete');
    expect(remove.title).toBe('Click again to confirm delete');
    fireEvent.click(remove);
    expect(onDelete).toHaveBeenCalledWith('a');
    expect(onSelect).toHaveBeenCalledTimes(2);
  });
});

describe('a tool card by keyboard', () => {
  it('takes the focus once it has a result, and opens and closes with Enter and Space', () => {
    const [execution, setExecution] = createSignal({ id: 'x', tool: 'bash', status: 'running', input: {}, startedAt: 0 });
    const [open, setOpen] = createSignal(false);
    render(() => <ToolCard execution={execution()} tick={0} open={open()} onToggle={() => setOpen(!open())} />);
    const head = document.querySelector('.tool-card-head');
    expect(head.hasAttribute('tabindex')).toBe(false);
    expect(head.hasAttribute('role')).toBe(false);
    fireEvent.keyDown(head, { key: 'Enter' });
    expect(open()).toBe(false);

    setExecution({ ...execution(), status: 'completed', result: 'done', endedAt: 1000 });
    expect(head.tabIndex).toBe(0);
    expect(head.getAttribute('role')).toBe('button');
    expect(head.getAttribute('aria-expanded')).toBe('false');
    fireEvent.keyDown(head, { key: 'Enter' });
    expect(document.querySelector('.tool-result').textContent).toBe('done');
    expect(head.getAttribute('aria-expanded')).toBe('true');
    fireEvent.keyDown(head, { key: ' ' });
    expect(document.querySelector('.tool-result')).toBeNull();
  });
});

// The App on a fake back end with one held run at a time.
function backend() {
  const state = { tasks: [], runs: [] };
  const shell = installFakeShell({
    get_settings: () => backendSettings(),
    list_tasks: () => state.tasks.slice(),
    get_task: ({ id }) => state.tasks.find((t) => t.id === id) ?? null,
    get_task_messages: ({ taskId }) => [{ id: 'm1', task_id: taskId, role: 'user', content: 'Hi', timestamp: 0 }],
    create_task: ({ title, description }) => {
      const task = taskRecord({ id: `task-${state.tasks.length + 1}`, title, description });
      state.tasks.unshift(task);
      return task;
    },
    run_task_agent: () => {
      const run = deferred();
      state.runs.push(run);
      return run.promise;
    },
    cancel_agent: () => null,
    get_skills_list: () => [{ name: 'pdf', description: 'Reads PDF files' }],
  });
  return { state, shell };
}

const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });

describe('Escape and the focus in the App', () => {
  const jsdomWidth = window.innerWidth;
  afterEach(() => {
    window.innerWidth = jsdomWidth;
  });

  it('closes Settings, and the skill dialog before the Skills view, giving the focus back', async () => {
    backend();
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());

    fireEvent.click(screen.getByTitle('Settings'));
    await screen.findByText('Provider & Key');
    escape();
    await waitFor(() => expect(textarea()).not.toBeNull());
    expect(screen.queryByText('Provider & Key')).toBeNull();

    fireEvent.click(screen.getByTitle('Manage skills'));
    const details = await screen.findByText('View Details');
    details.focus();
    fireEvent.click(details);
    const dialog = await waitFor(() => document.querySelector('[role="dialog"]'));
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    const close = screen.getByLabelText('Close');
    await waitFor(() => expect(document.activeElement).toBe(close));
    escape();
    await waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
    expect(document.activeElement).toBe(details);
    expect(screen.getByText('View Details')).toBeTruthy();
    escape();
    await waitFor(() => expect(textarea()).not.toBeNull());
  });

  it('closes the folded task panel without stopping the run; the next Escape stops it', async () => {
    window.innerWidth = 800;
    const { state, shell } = backend();
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());
    fireEvent.input(textarea(), { target: { value: 'Count the files' } });
    fireEvent.keyDown(textarea(), { key: 'Enter' });
    await waitFor(() => expect(state.runs).toHaveLength(1));

    fireEvent.click(screen.getByLabelText('Show task panel'));
    await waitFor(() => expect(document.querySelector('.task-panel')).not.toBeNull());
    escape();
    await waitFor(() => expect(document.querySelector('.task-panel')).toBeNull());
    expect(shell.commands('cancel_agent')).toHaveLength(0);
    escape();
    expect(shell.commands('cancel_agent')).toHaveLength(1);
    state.runs[0].resolve('');
  });

  it('gives the input the focus back when a run ends and after a new task', async () => {
    const { state } = backend();
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());
    fireEvent.input(textarea(), { target: { value: 'Count the files' } });
    fireEvent.keyDown(textarea(), { key: 'Enter' });
    await waitFor(() => expect(textarea().disabled).toBe(true));
    document.activeElement.blur();
    state.runs[0].resolve('');
    await waitFor(() => expect(textarea().disabled).toBe(false));
    await waitFor(() => expect(document.activeElement).toBe(textarea()));

    const plus = await screen.findByLabelText('Start new task');
    plus.focus();
    fireEvent.click(plus);
    await waitFor(() => expect(document.activeElement).toBe(textarea()));
  });
});
