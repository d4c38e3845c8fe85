import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import App from '../../src/App.jsx';
import { renderMarkdown } from '../../src/lib/markdown.js';
import { REPLY_DONE_NOTICE, errorNotice } from '../../src/stores/tasks.js';
import { useWorkerFactory } from '../../src/lib/replyRenderer.js';
import { backendSettings, deferred, installFakeShell, taskRecord } from '../support/fakeShell.js';
import { StallingWorker } from '../support/stallingWorker.js';

vi.mock('../../src/lib/markdown.js', async (importOriginal) => {
  const real = await importOriginal();
  return { ...real, renderMarkdown: vi.fn(real.renderMarkdown) };
});

const textarea = () => document.querySelector('.agent-input textarea');
const output = () => document.querySelector('.agent-output');
const rows = () => [...document.querySelectorAll('.agent-output .message')];
const said = () => document.querySelector('[role="status"]').textContent;
const key = (target, name, extra = {}) => fireEvent.keyDown(target, { key: name, ...extra });

function conversation(taskId, exchanges) {
  const list = [];
  for (let n = 1; n <= exchanges; n++) {
    list.push({ id: `q${n}`, task_id: taskId, role: 'user', content: `Question ${n}`, timestamp: 2 * n });
    list.push({
      id: `a${n}`,
      task_id: taskId,
      role: 'assistant',
      content: `Answer ${n}: see [notes ${n}](https://example.com/${n}) and [log ${n}](https://example.com/log/${n}).`,
      timestamp: 2 * n + 1,
    });
  }
  return list;
}

// Stored tasks and messages in memory; each run waits for the test to end it.
function backend(tasks, messages = {}) {
  const state = { tasks: [...tasks], messages, runs: [] };
  const shell = installFakeShell({
    get_settings: () => backendSettings(),
    list_tasks: () => state.tasks.map((t) => ({ ...t })),
    get_task: ({ id }) => ({ ...state.tasks.find((t) => t.id === id) }),
    get_task_messages: ({ taskId }) => (state.messages[taskId] ?? []).map((m) => ({ ...m })),
    delete_task: ({ id }) => {
      state.tasks = state.tasks.filter((t) => t.id !== id);
      return null;
    },
    cancel_agent: () => null,
    run_task_agent: () => {
      const run = deferred();
      state.runs.push(run);
      return run.promise;
    },
  });
  return { state, shell };
}

async function openTask(title) {
  fireEvent.click(await screen.findByText(title, { selector: '.task-item-title' }));
}

// The page with a stored task of one exchange on display.
async function showOneExchange() {
  const shown = backend([taskRecord({ id: 't', title: 'Some task', status: 'completed' })], { t: conversation('t', 1) });
  render(() => <App />);
  await openTask('Some task');
  await waitFor(() => expect(rows()).toHaveLength(2));
  return shown;
}

describe('a long conversation', () => {
  it('opens at its end with only the rows near the view built, renders the rest ahead, and builds the first ones at Home', async () => {
    const long = taskRecord({ id: 'long', title: 'Long task', status: 'completed' });
    backend([long], { long: conversation('long', 200) });
    render(() => <App />);
    await openTask('Long task');
    await waitFor(() => expect(rows().at(-1)?.textContent).toContain('Answer 200'));
    expect(rows().length).toBeLessThanOrEqual(60);
    // The replies out of the page are rendered ahead, each once, without building their rows.
    const first = conversation('long', 1)[1].content;
    await waitFor(() => expect(renderMarkdown.mock.calls.filter(([text]) => text === first)).toHaveLength(1), {
      timeout: 60000,
    });
    expect(rows().length).toBeLessThanOrEqual(60);
    expect(rows().some((r) => r.querySelector('.user-text')?.textContent === 'Question 1')).toBe(false);

    output().focus();
    key(output(), 'Home');
    expect(output().scrollTop).toBe(0);
    fireEvent.scroll(output());
    await waitFor(() => expect(rows()[0].textContent).toContain('Question 1'));
    expect(rows().length).toBeLessThanOrEqual(60);
    expect(rows().some((r) => r.textContent.includes('Answer 200'))).toBe(false);

    key(output(), 'PageDown');
    key(output(), 'ArrowDown');
    expect(output().scrollTop).toBeGreaterThan(0);
    key(output(), 'End');
    expect(output().scrollTop).toBe(output().scrollHeight);
  }, 120000);

  it('renders the replies in view and then those ahead of it in the worker, one at a time, newest first', async () => {
    const made = [];
    useWorkerFactory(() => new StallingWorker(made));
    try {
      const long = taskRecord({ id: 'long', title: 'Long task', status: 'completed' });
      const messages = conversation('long', 30);
      backend([long], { long: messages });
      renderMarkdown.mockClear();
      render(() => <App />);
      await openTask('Long task');
      await waitFor(() => expect(rows().at(-1)?.textContent).toContain('Answer 30'));
      const built = rows().filter((r) => r.classList.contains('agent')).length;
      const replies = messages.filter((m) => m.role === 'assistant').map((m) => m.content);
      for (let answered = 0; answered < replies.length; answered++) {
        await waitFor(() => expect(made[0].sent.length).toBeGreaterThan(answered));
        // Never more than the rows in view and one reply ahead of them wait.
        expect(made[0].sent.length).toBeLessThanOrEqual(Math.max(built, answered + 1));
        made[0].answer();
      }
      const sent = made[0].sent.map((m) => m.text);
      expect(sent.slice(built)).toEqual(replies.slice(0, replies.length - built).reverse());
      expect(new Set(sent).size).toBe(replies.length);
      // The page parsed none of them itself.
      expect(renderMarkdown).not.toHaveBeenCalled();
    } finally {
      useWorkerFactory(undefined);
    }
  });

  it('keeps reply links out of the Tab order and reaches them from the conversation, without stopping a run', async () => {
    const task = taskRecord({ id: 't', title: 'Linked task', status: 'completed' });
    const { shell } = backend([task], { t: conversation('t', 2) });
    render(() => <App />);
    await openTask('Linked task');
    await waitFor(() => expect(output().querySelectorAll('a[href]')).toHaveLength(4));
    const links = [...output().querySelectorAll('a[href]')];
    expect(links.map((a) => a.tabIndex)).toEqual([-1, -1, -1, -1]);
    expect(output().tabIndex).toBe(0);

    output().focus();
    key(output(), 'Enter');
    expect(document.activeElement).toBe(links[0]);
    key(links[0], 'ArrowDown');
    key(links[1], 'ArrowDown');
    expect(document.activeElement).toBe(links[2]);
    key(links[2], 'ArrowUp');
    expect(document.activeElement).toBe(links[1]);

    // A run streams a reply with a link: it too stays out of the Tab order.
    fireEvent.input(textarea(), { target: { value: 'More' } });
    key(textarea(), 'Enter');
    await waitFor(() => expect(shell.commands('run_task_agent')).toHaveLength(1));
    shell.emit('agent-event', { type: 'text', content: 'Streaming [a link](https://example.com/live)' });
    const live = await waitFor(() => {
      const found = output().querySelector('.live a[href]');
      expect(found).not.toBeNull();
      return found;
    });
    await waitFor(() => expect(live.tabIndex).toBe(-1));
    links[1].focus();
    key(links[1], 'Escape');
    expect(document.activeElement).toBe(output());
    expect(shell.commands('cancel_agent')).toHaveLength(0);
  });
});

describe('the focus', () => {
  it('waits on the conversation during a run and is back in the input after it', async () => {
    const { state } = await showOneExchange();
    textarea().focus();
    fireEvent.input(textarea(), { target: { value: 'Go on' } });
    key(textarea(), 'Enter');
    await waitFor(() => expect(textarea().disabled).toBe(true));
    await waitFor(() => expect(document.activeElement).toBe(output()));
    state.runs[0].resolve('');
    await waitFor(() => expect(document.activeElement).toBe(textarea()));
  });

  it.each([
    ['goes to the next row after a delete', 'b', 'Gamma'],
    ['goes to the input after the last row is deleted', 'c', null],
  ])('%s', async (_, deleted, next) => {
    const tasks = [
      taskRecord({ id: 'a', title: 'Alpha' }),
      taskRecord({ id: 'b', title: 'Beta' }),
      taskRecord({ id: 'c', title: 'Gamma' }),
    ];
    backend(tasks);
    render(() => <App />);
    // The panel's own first focus has gone to the input.
    await waitFor(() => expect(document.activeElement).toBe(textarea()));
    const title = tasks.find((t) => t.id === deleted).title;
    const row = (await screen.findByText(title)).closest('.task-item');
    const remove = row.querySelector('.task-delete');
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(remove);
    await waitFor(() => expect(screen.queryByText(title)).toBeNull());
    await waitFor(() => {
      if (next) expect(document.activeElement.closest('.task-item')?.textContent).toContain(next);
      else expect(document.activeElement).toBe(textarea());
    });
    expect(document.activeElement.matches('.task-item-body, textarea')).toBe(true);
  });
});

describe('a screen reader', () => {
  it('is told politely when a reply has come and when a run failed', async () => {
    const { state } = await showOneExchange();
    expect(document.querySelector('[role="status"]').getAttribute('aria-live')).toBe('polite');
    expect(said()).toBe('');

    for (const [end, words] of [
      [(run) => run.resolve(''), REPLY_DONE_NOTICE],
      [(run) => run.reject({ message: 'Provider overloaded' }), errorNotice('Provider overloaded')],
      [(run) => run.resolve(''), REPLY_DONE_NOTICE],
    ]) {
      const runs = state.runs.length;
      await waitFor(() => expect(textarea().disabled).toBe(false));
      fireEvent.input(textarea(), { target: { value: 'Again' } });
      key(textarea(), 'Enter');
      await waitFor(() => expect(state.runs).toHaveLength(runs + 1));
      const before = document.querySelector('[role="status"] span');
      end(state.runs.at(-1));
      // Said anew each time, even in the same words.
      await waitFor(() => expect(document.querySelector('[role="status"] span')).not.toBe(before));
      expect(said()).toBe(words);
    }
  });
});
