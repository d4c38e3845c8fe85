import { describe, expect, it, vi } from 'vitest';
import * as bridge from '../src/bridge.js';
import { deferred, installFakeShell } from './support/fakeShell.js';

describe('browser fallback', () => {
  it('keeps keys in memory only and reads the rest from storage', async () => {
    expect(await bridge.loadSettings()).toEqual({
      api_key: '',
      model: 'tarvelon-ai',
      base_url: 'https://api.tarvelon.ai/tapi/v1',
      max_tokens: 8192,
      temperature: 0.3,
      provider: 'tarvelon',
      provider_keys: {},
    });
    await bridge.saveSettings({
      api_key: 'secret-key-1',
      model: 'tarvelon-ai-multilingual',
      base_url: 'https://api.tarvelon.ai/tapi/v1',
      max_tokens: 4096,
      temperature: 0.5,
      provider: 'openrouter',
      provider_keys: { tarvelon: 'secret-key-1' },
    });
    const raw = localStorage.getItem('tarvelon-nokrem-settings');
    expect(JSON.parse(raw)).toEqual({
      model: 'tarvelon-ai-multilingual',
      baseUrl: 'https://api.tarvelon.ai/tapi/v1',
      maxTokens: 4096,
      temperature: 0.5,
    });
    expect(raw).not.toContain('secret');
    expect(await bridge.loadSettings()).toMatchObject({
      api_key: 'secret-key-1',
      provider: 'tarvelon',
      max_tokens: 4096,
      provider_keys: { tarvelon: 'secret-key-1' },
    });
  });

  it('still reads a key from a record stored by an earlier version', async () => {
    // Use a fresh module so the memory of the previous test does not shadow storage.
    vi.resetModules();
    const fresh = await import('../src/bridge.js');
    localStorage.setItem('tarvelon-nokrem-settings', JSON.stringify({ apiKey: 'old-key', providerKeys: { tarvelon: 'old-key' } }));
    expect(await fresh.loadSettings()).toMatchObject({ api_key: 'old-key', provider_keys: { tarvelon: 'old-key' } });
  });

  it('stores created tasks newest first and deletes them', async () => {
    const first = await bridge.createTask('One', 'first', undefined);
    const second = await bridge.createTask('Two', 'second', '/a,/b');
    expect(second).toMatchObject({ title: 'Two', description: 'second', status: 'planning', plan: null, current_step: 0, project_path: '/a,/b' });
    expect(second.created_at).toBe(second.updated_at);
    expect((await bridge.listTasks()).map((t) => t.title)).toEqual(['Two', 'One']);
    expect(await bridge.getTask(first.id)).toEqual(first);
    expect(await bridge.getTask('nope')).toBeNull();
    await bridge.deleteTask(first.id);
    expect((await bridge.listTasks()).map((t) => t.id)).toEqual([second.id]);
    expect(await bridge.getTaskMessages(second.id)).toEqual([]);
  });

  it('refuses the agent and answers the desktop-only reads with their fallbacks', async () => {
    await expect(bridge.runTaskAgent({ task_id: 'x', message: 'hi' }, () => {})).rejects.toThrow(
      'Task agent requires the desktop app',
    );
    expect(await bridge.getAppLog()).toBe('(log only available in desktop app)');
    expect(await bridge.listSkills()).toEqual([]);
    expect(await bridge.pickFolders()).toEqual([]);
    expect(await bridge.pickImage()).toBeNull();
    await expect(bridge.listMcpServers()).rejects.toThrow();
  });

  it('answers the connection test without a key without any request', async () => {
    vi.resetModules();
    const fresh = await import('../src/bridge.js');
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    expect(await fresh.testConnection()).toBe('No API key configured');
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
  });
});

describe('fallback connection test request', () => {
  it.each([
    ['success', () => new Response('{}', { status: 200 }), 'success'],
    ['an error object', () => new Response('{"error":{"message":"bad key"}}', { status: 401 }), 'Error: bad key'],
    ['a status only', () => new Response('oops', { status: 502 }), 'Error: 502'],
    ['a failed request', () => Promise.reject(new TypeError('Failed to fetch')), 'Error: Failed to fetch'],
    ['a failure without message', () => Promise.reject({}), 'Error: Unknown error'],
  ])('%s', async (_name, reply, want) => {
    const { testHostedConnection } = await import('../src/ai-client.js');
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockImplementation(reply);
    expect(await testHostedConnection('https://api.tarvelon.ai/tapi/v1', 'k1', 'tarvelon-ai')).toBe(want);
    const [url, init] = fetchSpy.mock.calls[0];
    expect(url).toBe('https://api.tarvelon.ai/tapi/v1/chat/completions');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer k1' });
    expect(JSON.parse(init.body)).toEqual({ model: 'tarvelon-ai', max_tokens: 10, messages: [{ role: 'user', content: 'Hi' }] });
    fetchSpy.mockRestore();
  });
});

describe('desktop bridge', () => {
  it('passes command rejections through unchanged', async () => {
    installFakeShell({
      get_task: () => {
        throw { message: 'SQLite error: disk I/O error' };
      },
    });
    await expect(bridge.getTask('x')).rejects.toEqual({ message: 'SQLite error: disk I/O error' });
    await expect(bridge.listTasks()).rejects.toBe('Command list_tasks not found');
  });

  it('sends the argument keys the commands take', async () => {
    const shell = installFakeShell({
      create_task: (a) => a,
      get_task_messages: () => [],
      save_mcp_server: () => null,
      open_path_dialog: () => '/img.png',
    });
    await bridge.createTask('T', 'D', undefined);
    await bridge.getTaskMessages('t1');
    await bridge.saveMcpServer({ id: 's' });
    await bridge.pickImage();
    expect(shell.calls).toEqual([
      { cmd: 'create_task', args: { title: 'T', description: 'D', projectPath: null } },
      { cmd: 'get_task_messages', args: { taskId: 't1' } },
      { cmd: 'save_mcp_server', args: { config: { id: 's' } } },
      { cmd: 'open_path_dialog', args: { pickDir: false, filterImages: true } },
    ]);
  });

  it('listens to agent events only while the run is open, also when it fails', async () => {
    const run = deferred();
    const shell = installFakeShell({ run_task_agent: () => run.promise });
    const seen = [];
    const pending = bridge.runTaskAgent({ task_id: 't', message: 'm' }, (e) => seen.push(e.type));
    await vi.waitFor(() => expect(shell.listening('agent-event')).toBe(true));
    shell.emit('agent-event', { type: 'text', content: 'x' });
    run.reject({ message: 'API key not configured' });
    await expect(pending).rejects.toEqual({ message: 'API key not configured' });
    expect(shell.listening('agent-event')).toBe(false);
    expect(seen).toEqual(['text']);
    expect(shell.commands('run_task_agent')[0].args).toEqual({ request: { task_id: 't', message: 'm' } });
  });

  it.each([
    [null, []],
    ['/one', ['/one']],
    [['/a', '/b'], ['/a', '/b']],
  ])('folder picker answer %j becomes %j', async (answer, want) => {
    const shell = installFakeShell();
    shell.dialog.open.mockResolvedValue(answer);
    expect(await bridge.pickFolders()).toEqual(want);
    expect(shell.dialog.open).toHaveBeenCalledWith({ directory: true, multiple: true, title: 'Select folders to mount' });
  });
});
