import { createStore, reconcile } from 'solid-js/store';
import { createSignal } from 'solid-js';
import * as bridge from '../bridge.js';
import { DEFAULT_MODEL, HOSTED_BASE_URL, baseUrlFor } from '../lib/providers.js';
import { DEFAULT_MAX_TOKENS, DEFAULT_TEMPERATURE, fromBackend, toBackend } from '../lib/settingsMap.js';

// One settings record shared by every view, in the page's own camelCase form.
const [settings, setSettings] = createStore({
  provider: 'tarvelon',
  apiKey: '',
  model: DEFAULT_MODEL,
  baseUrl: HOSTED_BASE_URL,
  maxTokens: DEFAULT_MAX_TOKENS,
  temperature: DEFAULT_TEMPERATURE,
  providerKeys: {},
});
const [isLoading, setIsLoading] = createSignal(true);
const [showSettings, setShowSettings] = createSignal(false);

export { settings, isLoading, showSettings };

export async function load() {
  setIsLoading(true);
  try {
    const record = await bridge.loadSettings();
    const mapped = fromBackend(record ?? {});
    // reconcile replaces the key map whole, so keys of an earlier load do not linger
    setSettings(reconcile(mapped));
  } catch (err) {
    console.error('Failed to load settings:', err);
  } finally {
    setIsLoading(false);
  }
}

// The store takes the new values at once; a failed save is logged and rethrown so the
// calling view can say so instead of reporting success.
export async function saveAllSettings(record) {
  const next = { ...record, baseUrl: baseUrlFor(record.provider) };
  const providerKeys = { ...(record.providerKeys ?? {}) };
  if (next.apiKey) providerKeys[next.provider] = next.apiKey;
  setSettings(reconcile({ ...next, providerKeys }));
  try {
    await bridge.saveSettings(toBackend({ ...next, providerKeys }));
  } catch (err) {
    console.error('Failed to save settings:', err);
    throw err;
  }
}

export function isConfigured() {
  return settings.apiKey.trim() !== '';
}

export function toggleSettings() {
  setShowSettings((v) => !v);
}
