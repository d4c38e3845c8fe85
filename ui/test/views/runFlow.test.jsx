import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@solidjs/testing-library';
import App from '../../src/App.jsx';
import { backendSettings, deferred, installFakeShell, taskRecord } from '../support/fakeShell.js';

// A small in-memory back end behind the fake shell: tasks, their messages and one
// agent run at a time that the test drives by hand.
function backend() {
  const state = { tasks: [], messages: {}, runs: [] };
  const shell = installFakeShell({
    get_settings: () => backendSettings(),
    list_tasks: () => state.tasks.slice(),
    get_task: ({ id }) => state.tasks.find((t) => t.id === id) ?? null,
    get_task_messages: ({ taskId }) => (state.messages[taskId] ?? []).slice(),
    create_task: ({ title, description, projectPath }) => {
      const task = taskRecord({ id: `task-${state.tasks.length + 1}`, title, description, project_path: projectPath });
      state.tasks.unshift(task);
      return task;
    },
    run_task_agent: ({ request }) => {
      const run = deferred();
      state.runs.push({ request, ...run });
      return run.promise;
    },
    cancel_agent: () => null,
  });
  return { state, shell };
}

function textarea() {
  return document.querySelector('.agent-input textarea');
}

async function submit(text) {
  await waitFor(() => expect(textarea()).not.toBeNull());
  fireEvent.input(textarea(), { target: { value: text } });
  fireEvent.keyDown(textarea(), { key: 'Enter' });
}

const output = () => document.querySelector('.agent-output');
const taskPanel = () => document.querySelector('.task-panel');

describe('a task run', () => {
  it('shows the run live and reloads the stored task when it ends', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    await submit('List my files\nin detail');

    await waitFor(() => expect(state.runs).toHaveLength(1));
    expect(shell.commands('create_task')[0].args).toEqual({
      title: 'List my files',
      description: 'List my files\nin detail',
      projectPath: null,
    });
    expect(state.runs[0].request).toEqual({ task_id: 'task-1', message: 'List my files\nin detail', max_turns: 25, plan_only: false });
    expect(textarea().value).toBe('');
    expect(textarea().placeholder).toBe('Agent is working...');
    expect(within(output()).getByText(/List my files/)).toBeTruthy();

    shell.emit('agent-event', { type: 'plan', steps: [{ step: 1, description: 'Read the folder' }] });
    shell.emit('agent-event', { type: 'step_start', step: 1 });
    shell.emit('agent-event', { type: 'text', content: 'Looking **now**' });
    shell.emit('agent-event', { type: 'tool_start', tool: 'bash', input: { command: 'ls -la', cwd: '/tmp' } });
    await waitFor(() => expect(output().querySelector('.tool-card')).not.toBeNull());
    expect(output().querySelector('.tool-label').textContent).toBe('Terminal');
    expect(output().querySelector('.tool-argument').textContent).toBe('ls -la');
    expect(output().querySelector('.tool-status').textContent).toBe('⟳');
    expect(output().querySelector('.live strong').textContent).toBe('now');
    expect(output().querySelector('.caret')).not.toBeNull();
    expect(taskPanel().querySelector('.plan-step.step-running').textContent).toContain('Read the folder');
    expect(taskPanel().querySelector('.panel-tool-detail').textContent).toBe('ls -la');

    shell.emit('agent-event', { type: 'tool_end', tool: 'bash', result: 'a.txt\nb.txt', success: true });
    await waitFor(() => expect(output().querySelector('.tool-status').textContent).toBe('✓'));
    fireEvent.click(output().querySelector('.tool-card-head'));
    expect(output().querySelector('.tool-result').textContent).toBe('a.txt\nb.txt');

    state.tasks[0] = { ...state.tasks[0], status: 'completed' };
    state.messages['task-1'] = [
      { id: 'm1', task_id: 'task-1', role: 'user', content: 'List my files\nin detail', timestamp: 1 },
      { id: 'm2', task_id: 'task-1', role: 'assistant', content: 'Two files.', timestamp: 2 },
    ];
    shell.emit('agent-event', { type: 'done', total_turns: 2 });
    state.runs[0].resolve('Two files.');

    await waitFor(() => expect(within(output()).getByText('Two files.')).toBeTruthy());
    expect(taskPanel().querySelector('.task-status').textContent).toBe('Completed');
    expect(shell.listening('agent-event')).toBe(false);
    expect(textarea().placeholder).toBe('Continue the conversation… (Enter to send, Shift+Enter for newline)');
    expect(screen.getByTitle('Export conversation as Markdown')).toBeTruthy();
    expect(screen.queryByTitle('Retry last task')).toBeNull();
    // the cards of the run stay in view after it
    expect(output().querySelectorAll('.tool-card')).toHaveLength(1);
  });

  it('starts the live row of the next run empty, never with the text of the run before', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    await submit('First question');
    await waitFor(() => expect(state.runs).toHaveLength(1));
    shell.emit('agent-event', { type: 'text', content: 'The *first* answer' });
    await waitFor(() => expect(output().querySelector('.live em')).not.toBeNull());
    state.tasks[0] = { ...state.tasks[0], status: 'completed' };
    state.messages['task-1'] = [
      { id: 'm1', task_id: 'task-1', role: 'user', content: 'First question', timestamp: 1 },
      { id: 'm2', task_id: 'task-1', role: 'assistant', content: 'The *first* answer', timestamp: 2 },
    ];
    shell.emit('agent-event', { type: 'done', total_turns: 1 });
    state.runs[0].resolve('The first answer');
    await waitFor(() => expect(output().querySelector('.live')).toBeNull());

    // Every live row put on the page from here on, with what it held then.
    const live = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1) continue;
          for (const row of [node, ...node.querySelectorAll('*')]) {
            if (row.classList.contains('live')) live.push(row.textContent);
          }
        }
      }
    });
    observer.observe(output(), { childList: true, subtree: true });
    await submit('Second question');
    await waitFor(() => expect(state.runs).toHaveLength(2));
    shell.emit('agent-event', { type: 'text', content: 'The second' });
    await waitFor(() => expect(output().querySelector('.live')?.textContent).toContain('The second'));
    observer.disconnect();
    expect(live.join('|')).not.toContain('first');
  });

  it('shows the error block of an error event and retries with the stored project path', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    await submit('Fix it');
    await waitFor(() => expect(state.runs).toHaveLength(1));

    shell.emit('agent-event', { type: 'text', content: 'Working on it' });
    shell.emit('agent-event', { type: 'error', message: 'Request timed out' });
    state.tasks[0] = { ...state.tasks[0], status: 'failed', project_path: '/srv/app' };
    state.messages['task-1'] = [{ id: 'm1', task_id: 'task-1', role: 'user', content: 'Fix it', timestamp: 1 }];
    state.runs[0].reject({ message: 'Request timed out' });

    // the list is loaded at start, after the creation and after the run's reload
    await waitFor(() => expect(shell.commands('list_tasks')).toHaveLength(3));
    expect(screen.getByTitle('Retry last task')).toBeTruthy();
    expect(output().textContent).toContain('Something went wrong.');
    expect(output().textContent).toContain('The request timed out — the AI server may be busy.');
    expect(output().textContent).not.toContain('Working on it');

    fireEvent.click(screen.getByTitle('Retry last task'));
    await waitFor(() => expect(state.runs).toHaveLength(2));
    expect(state.runs[1].request).toEqual({
      task_id: 'task-1',
      message: 'Fix it',
      project_path: '/srv/app',
      max_turns: 25,
      plan_only: false,
    });
    expect(shell.commands('create_task')).toHaveLength(1);
  });

  it('keeps the error of a rejected run in view when the stored task still reads running', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    await submit('Write the report');
    await waitFor(() => expect(state.runs).toHaveLength(1));

    // A full disk: the message was stored, but neither the reply nor the status.
    shell.emit('agent-event', { type: 'text', content: 'Drafting' });
    state.tasks[0] = { ...state.tasks[0], status: 'running' };
    state.messages['task-1'] = [{ id: 'm1', task_id: 'task-1', role: 'user', content: 'Write the report', timestamp: 1 }];
    state.runs[0].reject({ message: 'SQLite error: database or disk is full' });

    await waitFor(() => expect(shell.commands('list_tasks')).toHaveLength(3));
    expect(output().textContent).toContain('Something went wrong.');
    expect(output().textContent).toContain('SQLite error: database or disk is full');
    expect(output().textContent).not.toContain('Drafting');

    // The next view starts without it.
    fireEvent.click(screen.getByTitle('New task'));
    await waitFor(() => expect(output().textContent).not.toContain('Something went wrong.'));
  });

  it('shows the error block when the task cannot be created', async () => {
    const { state, shell } = backend();
    shell.handlers.create_task = () => {
      throw { message: 'SQLite error: database is locked' };
    };
    render(() => <App />);
    await submit('Anything');
    await waitFor(() => expect(output().textContent).toContain('Something went wrong.'));
    expect(output().textContent).toContain('SQLite error: database is locked');
    expect(state.runs).toHaveLength(0);
  });

  it('keeps the events of a run on its own task while another task is shown', async () => {
    const { state, shell } = backend();
    state.tasks.push(taskRecord({ id: 'old', title: 'Older task', status: 'completed' }));
    state.messages.old = [{ id: 'o1', task_id: 'old', role: 'user', content: 'old question', timestamp: 1 }];
    render(() => <App />);
    await submit('New work');
    await waitFor(() => expect(state.runs).toHaveLength(1));

    fireEvent.click(screen.getByText('Older task'));
    await waitFor(() => expect(within(output()).getByText('old question')).toBeTruthy());
    shell.emit('agent-event', { type: 'text', content: 'streamed for the new task' });
    shell.emit('agent-event', { type: 'tool_start', tool: 'grep', input: { pattern: 'x' } });
    shell.emit('agent-event', { type: 'plan', steps: [{ step: 1, description: 'Only for the new task' }] });
    expect(output().textContent).not.toContain('streamed for the new task');
    expect(output().querySelector('.tool-card')).toBeNull();
    expect(taskPanel().textContent).not.toContain('Only for the new task');
    expect(taskPanel().querySelector('.task-panel-title').textContent).toBe('Older task');

    fireEvent.click(screen.getByText('New work', { selector: '.task-item-title' }));
    await waitFor(() => expect(output().textContent).toContain('streamed for the new task'));
    expect(output().querySelector('.tool-label').textContent).toBe('Search');
    expect(taskPanel().textContent).toContain('Only for the new task');

    fireEvent.click(screen.getByText('Older task'));
    state.runs[0].resolve('');
    await waitFor(() => expect(taskPanel().querySelector('.task-panel-title').textContent).toBe('New work'));
  });

  it('stops with Escape only while running and flips the mode with Ctrl+/', async () => {
    const { state, shell } = backend();
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.commands('cancel_agent')).toHaveLength(0);

    fireEvent.keyDown(window, { key: '/', ctrlKey: true });
    expect(screen.getByText('📋 Plan')).toBeTruthy();
    await submit('Plan only please');
    await waitFor(() => expect(state.runs).toHaveLength(1));
    expect(state.runs[0].request.plan_only).toBe(true);

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.commands('cancel_agent')).toHaveLength(1);
    state.runs[0].resolve('stopped');
  });

  it('sends mounted folders and an attached image with a new task', async () => {
    const { state, shell } = backend();
    shell.dialog.open.mockResolvedValue(['/home/me/a', '/home/me/b']);
    shell.handlers.open_path_dialog = () => '/pics/cat.png';
    shell.handlers.read_file_as_base64 = () => 'data:image/png;base64,QUJD';
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());
    fireEvent.click(screen.getByTitle('Mount folders for the agent to access'));
    await waitFor(() => expect(screen.getByText('Mounted Folders (2)')).toBeTruthy());
    fireEvent.click(screen.getByTitle('Attach an image for the AI to analyse'));
    await waitFor(() => expect(screen.getByText('cat.png')).toBeTruthy());

    await submit('Describe this');
    await waitFor(() => expect(state.runs).toHaveLength(1));
    expect(state.runs[0].request).toMatchObject({
      message: 'Describe this\n\n[ATTACHED_IMAGE: data:image/png;base64,QUJD]',
      project_path: '/home/me/a,/home/me/b',
    });
    expect(shell.commands('create_task')[0].args.projectPath).toBe('/home/me/a,/home/me/b');
    expect(screen.queryByText('cat.png')).toBeNull();
    expect(screen.getByText('Mounted Folders (2)')).toBeTruthy();
    state.runs[0].resolve('');
  });

  it('keeps mounted folders, the image and the mode while Settings, Skills and MCPs are open', async () => {
    const { state, shell } = backend();
    const photo = `data:image/jpeg;base64,${'A'.repeat(40_000)}`;
    Object.assign(shell.handlers, {
      get_skills_list: () => [],
      list_mcp_servers: () => [],
      get_mcp_server_statuses: () => [],
      open_path_dialog: () => '/pics/photo.jpg',
      read_file_as_base64: () => photo,
    });
    shell.dialog.open.mockResolvedValue(['/home/me/a', '/home/me/b']);
    render(() => <App />);
    await waitFor(() => expect(textarea()).not.toBeNull());
    fireEvent.click(screen.getByTitle('Mount folders for the agent to access'));
    await waitFor(() => expect(screen.getByText('Mounted Folders (2)')).toBeTruthy());
    fireEvent.click(screen.getByTitle('Attach an image for the AI to analyse'));
    await waitFor(() => expect(screen.getByText('photo.jpg')).toBeTruthy());
    fireEvent.click(screen.getByText('⚡ Act'));

    // Each view is left the way a user leaves it: Close, or the footer button again.
    for (const [footer, shown, close] of [
      ['Settings', 'Provider & Key', () => screen.getByText('Close')],
      ['Manage skills', 'Skills give the AI extra instructions, knowledge, and scripts for specialised tasks.', () => screen.getByTitle('Manage skills')],
      ['MCP servers', 'MCP Settings', () => screen.getByText('Close')],
    ]) {
      fireEvent.click(screen.getByTitle(footer));
      await waitFor(() => expect(screen.getByText(shown)).toBeTruthy());
      expect(textarea()).toBeNull();
      fireEvent.click(close());
      await waitFor(() => expect(textarea()).not.toBeNull());
      expect(screen.getByText('Mounted Folders (2)')).toBeTruthy();
      expect(screen.getByText('photo.jpg')).toBeTruthy();
      expect(screen.getByText('📋 Plan')).toBeTruthy();
    }

    await submit('What is in this photo?');
    await waitFor(() => expect(state.runs).toHaveLength(1));
    expect(state.runs[0].request).toMatchObject({
      message: `What is in this photo?\n\n[ATTACHED_IMAGE: ${photo}]`,
      project_path: '/home/me/a,/home/me/b',
      plan_only: true,
    });
    // The bubble shows the marker shortened; the request above carried it whole.
    const bubble = output().querySelector('.message.user .user-text').textContent;
    expect(bubble).toBe('What is in this photo?\n\n[ATTACHED_IMAGE: data:image/jpeg;base64,AAAAAAAAAAAA… (29.3 KB)]');
    expect(taskPanel().querySelector('.task-description').textContent).toBe(bubble);
    state.runs[0].resolve('');
  });
});
