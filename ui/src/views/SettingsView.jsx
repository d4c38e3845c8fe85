import { Show, createSignal, onCleanup } from 'solid-js';
import * as bridge from '../bridge.js';
import { saveAllSettings, settings, toggleSettings } from '../stores/settings.js';
import { errorText } from '../lib/errors.js';
import { keyBadge, parseMaxTokens } from '../lib/keys.js';
import { closeOnEscape } from '../lib/keyboard.js';
import { DEFAULT_MODEL, HOSTED_BASE_URL, providerInfo } from '../lib/providers.js';
import ProviderFields from './ProviderFields.jsx';

const SAVED_MS = 2500;

export default function SettingsView() {
  const [provider, setProvider] = createSignal(settings.provider);
  const [apiKey, setApiKey] = createSignal(settings.apiKey);
  const [model, setModel] = createSignal(settings.model);
  const [tokens, setTokens] = createSignal(String(settings.maxTokens));
  const [saving, setSaving] = createSignal(false);
  const [saved, setSaved] = createSignal(false);
  const [testing, setTesting] = createSignal(false);
  const [result, setResult] = createSignal(null);
  const [log, setLog] = createSignal(null);
  const [logLoading, setLogLoading] = createSignal(false);
  let savedTimer;
  onCleanup(() => clearTimeout(savedTimer));
  onCleanup(closeOnEscape(toggleSettings));

  const switchProvider = (id) => {
    setProvider(id);
    setApiKey(settings.providerKeys[id] ?? '');
    setModel(id === 'tarvelon' ? DEFAULT_MODEL : '');
    setResult(null);
  };
  const typeKey = (value) => {
    setApiKey(value);
    setResult(null);
    setSaved(false);
  };

  const changed = () =>
    apiKey().trim() !== settings.apiKey ||
    provider() !== settings.provider ||
    model() !== settings.model ||
    parseMaxTokens(tokens()) !== settings.maxTokens;

  const record = () => {
    const key = apiKey().trim();
    return {
      ...settings,
      provider: provider(),
      apiKey: key,
      model: model() || DEFAULT_MODEL,
      maxTokens: parseMaxTokens(tokens()),
      providerKeys: { ...settings.providerKeys, [provider()]: key },
    };
  };

  // Returns whether the save went through; a failure is shown in the result line.
  const save = async () => {
    setSaving(true);
    try {
      await saveAllSettings(record());
      setSaved(true);
      clearTimeout(savedTimer);
      savedTimer = setTimeout(() => setSaved(false), SAVED_MS);
      return true;
    } catch (err) {
      setSaved(false);
      setResult({ ok: false, text: errorText(err) });
      return false;
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      if (!(await save())) return;
      const answer = await bridge.testConnection();
      if (answer === 'success') setResult({ ok: true, text: `✓ Connected to ${providerInfo(provider()).name}` });
      else setResult({ ok: false, text: answer || 'Connection failed' });
    } catch (err) {
      console.error('Connection test failed:', err);
      setResult({ ok: false, text: `Error: ${errorText(err)}` });
    } finally {
      setTesting(false);
    }
  };

  const viewLog = async () => {
    setLogLoading(true);
    try {
      const text = await bridge.getAppLog();
      setLog(text || '(log is empty)');
    } catch (err) {
      console.error('Failed to read log:', err);
      setLog(errorText(err));
    } finally {
      setLogLoading(false);
    }
  };

  const clearLog = async () => {
    try {
      await bridge.clearAppLog();
      setLog('(log cleared)');
    } catch (err) {
      console.error('Failed to clear log:', err);
      setLog(errorText(err));
    }
  };

  return (
    <div class="view settings-view">
      <div class="view-header">
        <h1 class="display">Settings</h1>
        <button onClick={toggleSettings}>Close</button>
      </div>

      <section class="card">
        <div class="section-head">
          <h2>Provider &amp; Key</h2>
          <span class="key-badge" classList={{ empty: !settings.apiKey.trim() }}>
            {keyBadge(settings.apiKey)}
          </span>
        </div>
        <ProviderFields
          idPrefix="settings"
          provider={provider()}
          onProvider={switchProvider}
          apiKey={apiKey()}
          onKey={typeKey}
          model={model()}
          onModel={setModel}
        />
        <label class="field-label" for="settings-tokens">
          Max response tokens
        </label>
        <input
          id="settings-tokens"
          type="number"
          min="256"
          max="32000"
          value={tokens()}
          onInput={(e) => setTokens(e.currentTarget.value)}
        />
        <p class="hint">Default: 8192. Higher values allow longer code outputs.</p>
        <div class="button-row">
          <button class="primary" disabled={saving() || !changed()} onClick={save}>
            {saving() ? 'Saving…' : saved() ? 'Saved ✓' : 'Save Changes'}
          </button>
          <button disabled={testing()} onClick={test}>
            {testing() ? 'Testing…' : 'Test Connection'}
          </button>
        </div>
        <Show when={result()}>
          {(r) => <p class={`test-result ${r().ok ? 'ok' : 'error'}`}>{r().text}</p>}
        </Show>
      </section>

      <section class="card">
        <h2>Diagnostic Log</h2>
        <p class="muted">Last 200 lines from the agent runtime — use this to trace errors or connection issues.</p>
        <div class="button-row">
          <button disabled={logLoading()} onClick={viewLog}>
            {logLoading() ? 'Loading…' : 'View Log'}
          </button>
          <button onClick={clearLog}>Clear Log</button>
        </div>
        <Show when={log() !== null}>
          <pre class="log-box">{log()}</pre>
        </Show>
      </section>

      <section class="card">
        <h2>About</h2>
        <table class="about">
          <tbody>
            <tr>
              <td>Version</td>
              <td>1.1.0</td>
            </tr>
            <tr>
              <td>Storage</td>
              <td>SQLite — local only, never synced</td>
            </tr>
            <tr>
              <td>Default endpoint</td>
              <td>{new URL(HOSTED_BASE_URL).hostname}</td>
            </tr>
          </tbody>
        </table>
        <p class="muted">
          Your key is only sent to the configured provider endpoint. Task history stays on this device. Drop a{' '}
          <code>.nokremrules</code> file in any folder to inject custom agent instructions.
        </p>
      </section>
    </div>
  );
}
