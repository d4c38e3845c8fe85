import { Show, createSignal, onMount } from 'solid-js';
import * as bridge from '../bridge.js';
import { saveAllSettings, settings } from '../stores/settings.js';
import { errorText } from '../lib/errors.js';
import { DEFAULT_MODEL } from '../lib/providers.js';
import ProviderFields from './ProviderFields.jsx';

// First-run card: the key is saved before it is tested, so a later start skips this
// even when the test failed.
export default function SetupOverlay(props) {
  const [provider, setProvider] = createSignal('tarvelon');
  const [apiKey, setApiKey] = createSignal('');
  const [model, setModel] = createSignal(DEFAULT_MODEL);
  const [testing, setTesting] = createSignal(false);
  const [success, setSuccess] = createSignal(false);
  const [error, setError] = createSignal('');
  const [starting, setStarting] = createSignal(false);

  const switchProvider = (id) => {
    setProvider(id);
    setModel(id === 'tarvelon' ? DEFAULT_MODEL : '');
    setSuccess(false);
    setError('');
  };
  const typeKey = (value) => {
    setApiKey(value);
    setSuccess(false);
    setError('');
  };

  const test = async () => {
    const key = apiKey().trim();
    if (!key) return;
    setTesting(true);
    setSuccess(false);
    setError('');
    try {
      await saveAllSettings({
        ...settings,
        provider: provider(),
        apiKey: key,
        model: model() || DEFAULT_MODEL,
        providerKeys: { ...settings.providerKeys, [provider()]: key },
      });
    } catch (err) {
      // Testing now would test the settings saved before, not the ones typed here.
      setError(errorText(err));
      setTesting(false);
      return;
    }
    try {
      const answer = await bridge.testConnection();
      if (answer === 'success') setSuccess(true);
      else setError(answer || 'Connection failed — check your key and try again.');
    } catch (err) {
      console.error('Connection test failed:', err);
      setError(errorText(err));
    } finally {
      setTesting(false);
    }
  };

  // The window behind is inert while the card is up: the key field starts with the focus.
  let card;
  onMount(() => card.querySelector('input')?.focus());

  const enter = () => {
    setStarting(true);
    props.onComplete();
  };

  return (
    <div class="setup-overlay">
      <div class="setup-card" ref={card} role="dialog" aria-modal="true" aria-labelledby="setup-title">
        <img class="setup-logo" src="/logo.png" alt="" />
        <h1 class="display" id="setup-title">
          Tarvelon AI Nokrem
        </h1>
        <p class="muted">Configure your API key to get started</p>
        <ProviderFields
          idPrefix="setup"
          provider={provider()}
          onProvider={switchProvider}
          apiKey={apiKey()}
          onKey={typeKey}
          model={model()}
          onModel={setModel}
        />
        <Show when={error()}>
          <p class="setup-error">{error()}</p>
        </Show>
        <div class="button-row">
          <button disabled={!apiKey().trim() || testing()} onClick={test}>
            {testing() ? 'Testing…' : success() ? '✓ Connected' : 'Test Connection'}
          </button>
          <button class="primary" disabled={!success() || starting()} onClick={enter}>
            {starting() ? 'Starting…' : 'Enter App'}
          </button>
        </div>
      </div>
    </div>
  );
}
