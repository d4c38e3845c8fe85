import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import App from '../../src/App.jsx';
import { renderMarkdown } from '../../src/lib/markdown.js';
import { backendSettings, deferred, installFakeShell, taskRecord } from '../support/fakeShell.js';

vi.mock('../../src/lib/markdown.js', async (importOriginal) => {
  const real = await importOriginal();
  return { ...real, renderMarkdown: vi.fn(real.renderMarkdown) };
});

// Tasks and their stored messages in memory; each run waits for the test to end it.
function backend() {
  const state = { tasks: [], messages: {}, runs: [], created: 0 };
  const shell = installFakeShell({
    get_settings: () => backendSettings(),
    list_tasks: () => state.tasks.map((t) => ({ ...t })),
    get_task: ({ id }) => ({ ...state.tasks.find((t) => t.id === id) }),
    // New objects on every load, as the bridge hands them over.
    get_task_messages: ({ taskId }) => (state.messages[taskId] ?? []).map((m) => ({ ...m })),
    create_task: ({ title, description }) => {
      const task = taskRecord({ id: `task-${++state.created}`, title, description });
      state.tasks.unshift(task);
      return { ...task };
    },
    run_task_agent: () => {
      const run = deferred();
      state.runs.push(run);
      return run.promise;
    },
  });
  return { state, shell };
}

const textarea = () => document.querySelector('.agent-input textarea');
const rows = () => [...document.querySelectorAll('.agent-output .message')];
const renders = (text) => renderMarkdown.mock.calls.filter(([t]) => t === text).length;
const message = (id, role, content) => ({ id, task_id: 'task-1', role, content, timestamp: Number(id.slice(1)) });

// One message sent and its run ended with `stored` as the task's messages; returns
// once the page has reloaded them and the task list.
async function exchange(state, shell, question, stored) {
  await waitFor(() => expect(textarea().disabled).toBe(false));
  const runs = state.runs.length;
  fireEvent.input(textarea(), { target: { value: question } });
  fireEvent.keyDown(textarea(), { key: 'Enter' });
  await waitFor(() => expect(state.runs).toHaveLength(runs + 1));
  const lists = shell.commands('list_tasks').length;
  state.messages['task-1'] = stored;
  state.runs.at(-1).resolve('');
  await waitFor(() => expect(shell.commands('list_tasks')).toHaveLength(lists + 1));
  await waitFor(() => expect(rows()).toHaveLength(stored.length));
}

describe('a reloaded conversation', () => {
  it('keeps the rows of unchanged messages and builds a changed or new one', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    const m1 = message('m1', 'user', 'First question');
    const m2 = message('m2', 'assistant', 'A **first** answer');
    await exchange(state, shell, 'First question', [m1, m2]);
    const [first, second] = rows();
    // Its reply is rendered in a task of its own; the next exchange waits for it, or the
    // row could be replaced before its text was ever rendered.
    await waitFor(() => expect(second.querySelector('strong')?.textContent).toBe('first'));

    const edited = { ...m2, content: 'A **first** answer, edited' };
    const m3 = message('m3', 'user', 'Second question');
    const m4 = message('m4', 'assistant', '| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```');
    await exchange(state, shell, 'Second question', [m1, edited, m3, m4]);
    const kept = rows();
    expect(kept[0]).toBe(first);
    expect(kept[1]).not.toBe(second);
    // A text not rendered before is rendered in a task of its own.
    await waitFor(() => expect(kept[1].querySelector('strong').textContent).toBe('first'));
    expect(kept[1].textContent).toContain('answer, edited');
    await waitFor(() => expect(kept[3].querySelector('table td').textContent).toBe('1'));

    const m5 = message('m5', 'user', 'Third question');
    const m6 = message('m6', 'assistant', 'Third answer');
    await exchange(state, shell, 'Third question', [m1, edited, m3, m4, m5, m6]);
    const now = rows();
    kept.forEach((row, i) => expect(now[i]).toBe(row));
    expect(now[5].textContent).toContain('Third answer');

    // Each text went through the Markdown renderer once, however often the list came back.
    await waitFor(() => expect(renders(m6.content)).toBe(1));
    for (const text of [m2.content, edited.content, m4.content, m6.content]) expect(renders(text)).toBe(1);
  });

  it('renders the texts of a task opened again from what it rendered before', async () => {
    const { state, shell } = backend();
    state.tasks.push(taskRecord({ id: 'other', title: 'Other task', status: 'completed' }));
    render(() => <App />);
    const answer = message('m2', 'assistant', 'Answer to **remember**');
    await exchange(state, shell, 'Remember this', [message('m1', 'user', 'Remember this'), answer]);

    fireEvent.click(screen.getByText('Other task'));
    await waitFor(() => expect(rows()).toHaveLength(0));
    fireEvent.click(screen.getByText('Remember this', { selector: '.task-item-title' }));
    await waitFor(() => expect(document.querySelector('.agent-output strong')?.textContent).toBe('remember'));
    expect(renders(answer.content)).toBe(1);
  });

  it('keeps a task row that did not change across a reload of the list', async () => {
    const { state, shell } = backend();
    state.tasks.push(taskRecord({ id: 'old', title: 'Older task', status: 'completed', plan: [{ step: 1, description: 'x', status: 'completed' }] }));
    render(() => <App />);
    const older = await screen.findByText('Older task');
    const row = older.closest('.task-item');
    await exchange(state, shell, 'New work', [message('m1', 'user', 'New work'), message('m2', 'assistant', 'Done')]);
    expect(screen.getByText('Older task').closest('.task-item')).toBe(row);
  });

  it('updates a tool card in place when its tool ends', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());
    fireEvent.input(textarea(), { target: { value: 'Run it' } });
    fireEvent.keyDown(textarea(), { key: 'Enter' });
    await waitFor(() => expect(state.runs).toHaveLength(1));

    shell.emit('agent-event', { type: 'tool_start', tool: 'bash', input: { command: 'ls' } });
    shell.emit('agent-event', { type: 'tool_start', tool: 'grep', input: { pattern: 'x' } });
    const cards = await waitFor(() => {
      const found = [...document.querySelectorAll('.tool-card')];
      expect(found).toHaveLength(2);
      return found;
    });
    shell.emit('agent-event', { type: 'tool_end', tool: 'bash', result: 'a.txt', success: true });
    await waitFor(() => expect(cards[0].querySelector('.tool-status').textContent).toBe('✓'));
    expect([...document.querySelectorAll('.tool-card')]).toEqual(cards);
    fireEvent.click(cards[0].querySelector('.tool-card-head'));
    expect(cards[0].querySelector('.tool-result').textContent).toBe('a.txt');
    state.runs[0].resolve('');
  });
});
