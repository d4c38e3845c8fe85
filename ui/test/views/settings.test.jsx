import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import App from '../../src/App.jsx';
import { showSettings, toggleSettings } from '../../src/stores/settings.js';
import { backendSettings, deferred, installFakeShell } from '../support/fakeShell.js';

function shellWith(settings, extra = {}) {
  return installFakeShell({
    get_settings: () => settings,
    list_tasks: () => [],
    save_settings: () => null,
    test_connection: () => 'success',
    get_app_log: () => '',
    clear_app_log: () => null,
    ...extra,
  });
}

const lastSaved = (shell) => shell.commands('save_settings').at(-1).args.settings;

async function openSettings() {
  // the settings flag lives in a module shared by every render of this file
  if (showSettings()) toggleSettings();
  render(() => <App />);
  await waitFor(() => expect(screen.getByTitle('Settings')).toBeTruthy());
  fireEvent.click(screen.getByTitle('Settings'));
  await waitFor(() => expect(document.querySelector('.settings-view')).not.toBeNull());
}

describe('onboarding', () => {
  it('saves the key, tests it and lets the user in', async () => {
    const shell = shellWith(backendSettings({ api_key: '', provider_keys: {} }));
    render(() => <App />);
    await waitFor(() => expect(screen.getByText('Configure your API key to get started')).toBeTruthy());
    const test = screen.getByText('Test Connection');
    const enter = screen.getByText('Enter App');
    expect(test.disabled).toBe(true);
    expect(enter.disabled).toBe(true);

    fireEvent.input(document.getElementById('setup-key'), { target: { value: '  tvl-new-key  ' } });
    fireEvent.click(test);
    await waitFor(() => expect(screen.getByText('✓ Connected')).toBeTruthy());
    expect(lastSaved(shell)).toMatchObject({
      api_key: 'tvl-new-key',
      model: 'tarvelon-ai',
      provider: 'tarvelon',
      provider_keys: { tarvelon: 'tvl-new-key' },
    });
    expect(enter.disabled).toBe(false);
    fireEvent.click(enter);
    await waitFor(() => expect(screen.queryByText('Configure your API key to get started')).toBeNull());
  });

  it('shows a failed test and keeps the key saved', async () => {
    const shell = shellWith(backendSettings({ api_key: '', provider_keys: {} }), {
      test_connection: () => 'Error: API error: 401 invalid key',
    });
    render(() => <App />);
    await waitFor(() => expect(document.getElementById('setup-key')).not.toBeNull());
    fireEvent.input(document.getElementById('setup-key'), { target: { value: 'tvl-bad' } });
    fireEvent.click(screen.getByText('Test Connection'));
    await waitFor(() => expect(screen.getByText('Error: API error: 401 invalid key')).toBeTruthy());
    expect(screen.getByText('Enter App').disabled).toBe(true);
    expect(lastSaved(shell).api_key).toBe('tvl-bad');
    // typing clears the error
    fireEvent.input(document.getElementById('setup-key'), { target: { value: 'tvl-bad2' } });
    expect(screen.queryByText('Error: API error: 401 invalid key')).toBeNull();
  });

  it('reports a failed save and does not test the old settings', async () => {
    const shell = shellWith(backendSettings({ api_key: '', provider_keys: {} }), {
      save_settings: () => {
        throw { message: 'SQLite error: attempt to write a readonly database' };
      },
    });
    render(() => <App />);
    await waitFor(() => expect(document.getElementById('setup-key')).not.toBeNull());
    fireEvent.input(document.getElementById('setup-key'), { target: { value: 'tvl-x' } });
    fireEvent.click(screen.getByText('Test Connection'));
    await waitFor(() => expect(screen.getByText('SQLite error: attempt to write a readonly database')).toBeTruthy());
    expect(shell.commands('test_connection')).toHaveLength(0);
  });

  it('shows the error reader text of a rejected test', async () => {
    shellWith(backendSettings({ api_key: '', provider_keys: {} }), {
      test_connection: () => {
        throw 'invalid args `settings` for command `test_connection`';
      },
    });
    render(() => <App />);
    await waitFor(() => expect(document.getElementById('setup-key')).not.toBeNull());
    fireEvent.input(document.getElementById('setup-key'), { target: { value: 'k' } });
    fireEvent.click(screen.getByText('Test Connection'));
    await waitFor(() => expect(screen.getByText('invalid args `settings` for command `test_connection`')).toBeTruthy());
  });
});

describe('settings view', () => {
  it('shows the masked key and saves a switch to OpenRouter without a key', async () => {
    const shell = shellWith(backendSettings());
    await openSettings();
    expect(screen.getByText('Active: tvl-1•••••7890')).toBeTruthy();
    const save = screen.getByText('Save Changes');
    expect(save.disabled).toBe(true);

    fireEvent.click(screen.getByText('OpenRouter'));
    expect(document.getElementById('settings-key').value).toBe('');
    expect(document.getElementById('settings-model').value).toBe('');
    fireEvent.click(save);
    await waitFor(() => expect(screen.getByText('Saved ✓')).toBeTruthy());
    expect(lastSaved(shell)).toEqual({
      api_key: '',
      model: 'tarvelon-ai',
      base_url: 'https://openrouter.ai/api/v1',
      max_tokens: 8192,
      temperature: 0.3,
      provider: 'openrouter',
      provider_keys: { tarvelon: 'tvl-1234567890', openrouter: '' },
    });
    expect(screen.getByText('No key saved')).toBeTruthy();

    fireEvent.click(screen.getByText('Close'));
    await waitFor(() => expect(screen.getByText('Open Settings')).toBeTruthy());
    expect(screen.getByText(/Works free by default/)).toBeTruthy();
  });

  it.each([
    ['abc', 8192],
    ['50000', 50000],
  ])('saves the typed token limit %s as %i', async (typed, want) => {
    const shell = shellWith(backendSettings({ max_tokens: 4096 }));
    await openSettings();
    fireEvent.input(document.getElementById('settings-tokens'), { target: { value: typed } });
    fireEvent.click(screen.getByText('Save Changes'));
    await waitFor(() => expect(shell.commands('save_settings')).toHaveLength(1));
    expect(lastSaved(shell).max_tokens).toBe(want);
  });

  it('shows a failed save in the result line instead of Saved', async () => {
    shellWith(backendSettings(), {
      save_settings: () => {
        throw { message: 'Lock error' };
      },
    });
    await openSettings();
    fireEvent.input(document.getElementById('settings-key'), { target: { value: 'tvl-other-key' } });
    fireEvent.click(screen.getByText('Save Changes'));
    await waitFor(() => expect(screen.getByText('Lock error')).toBeTruthy());
    expect(screen.queryByText('Saved ✓')).toBeNull();
    // the page keeps the new values even though the back end refused them
    expect(screen.getByText('Active: tvl-o•••••-key')).toBeTruthy();
  });

  it.each([
    ['success', () => 'success', '✓ Connected to Tarvelon AI'],
    ['a failure text', () => 'Error: HTTP error: 500', 'Error: HTTP error: 500'],
    ['an empty text', () => '', 'Connection failed'],
    [
      'a rejection',
      () => {
        throw { message: 'boom' };
      },
      'Error: boom',
    ],
  ])('reports a connection test with %s', async (_name, answer, want) => {
    const shell = shellWith(backendSettings(), { test_connection: answer });
    await openSettings();
    fireEvent.click(screen.getByText('Test Connection'));
    await waitFor(() => expect(screen.getByText(want)).toBeTruthy());
    expect(shell.commands('save_settings')).toHaveLength(1);
  });

  it('views and clears the log', async () => {
    const log = deferred();
    const shell = shellWith(backendSettings(), { get_app_log: () => log.promise });
    await openSettings();
    fireEvent.click(screen.getByText('View Log'));
    expect(screen.getByText('Loading…').disabled).toBe(true);
    log.resolve('[t2] [INFO] second\n[t1] [INFO] first');
    await waitFor(() => expect(document.querySelector('.log-box').textContent).toBe('[t2] [INFO] second\n[t1] [INFO] first'));

    fireEvent.click(screen.getByText('Clear Log'));
    await waitFor(() => expect(document.querySelector('.log-box').textContent).toBe('(log cleared)'));
    expect(shell.commands('clear_app_log')).toHaveLength(1);

    shell.handlers.get_app_log = () => '';
    fireEvent.click(screen.getByText('View Log'));
    await waitFor(() => expect(document.querySelector('.log-box').textContent).toBe('(log is empty)'));
  });
});
