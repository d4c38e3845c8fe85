import { For, Show, createSignal } from 'solid-js';
import {
  OPENROUTER_MODELS_HINT,
  OPENROUTER_MODELS_LINK,
  OPENROUTER_MODEL_PLACEHOLDER,
  OPENROUTER_SUGGESTIONS,
  PROVIDERS,
  TARVELON_MODELS,
  providerInfo,
} from '../lib/providers.js';
import ExternalLink from './ExternalLink.jsx';

// Provider switch, key field and model field, shared by the settings view and onboarding.
export default function ProviderFields(props) {
  const [reveal, setReveal] = createSignal(false);
  const info = () => providerInfo(props.provider);
  return (
    <>
      <label class="field-label">Provider</label>
      <div class="provider-switch">
        <For each={PROVIDERS}>
          {(p) => (
            <button
              type="button"
              classList={{ active: info().id === p.id }}
              aria-pressed={info().id === p.id}
              onClick={() => props.onProvider(p.id)}
            >
              {p.name}
            </button>
          )}
        </For>
      </div>
      <label class="field-label" for={`${props.idPrefix}-key`}>
        API Key
      </label>
      <div class="key-field">
        <input
          id={`${props.idPrefix}-key`}
          type={reveal() ? 'text' : 'password'}
          spellcheck={false}
          autocomplete="off"
          placeholder={info().placeholder}
          value={props.apiKey}
          onInput={(e) => props.onKey(e.currentTarget.value)}
        />
        <button type="button" class="reveal" onClick={() => setReveal(!reveal())}>
          {reveal() ? 'Hide' : 'Show'}
        </button>
      </div>
      <p class="hint">
        {info().hint} <ExternalLink href={info().hintLink} />
      </p>
      <label class="field-label" for={`${props.idPrefix}-model`}>
        Model
      </label>
      <Show
        when={info().id === 'openrouter'}
        fallback={
          <select id={`${props.idPrefix}-model`} value={props.model} onChange={(e) => props.onModel(e.currentTarget.value)}>
            <For each={TARVELON_MODELS}>
              {(m) => (
                <option value={m.id} selected={m.id === props.model}>
                  {m.name} — {m.description}
                </option>
              )}
            </For>
          </select>
        }
      >
        <input
          id={`${props.idPrefix}-model`}
          list={`${props.idPrefix}-model-suggestions`}
          placeholder={OPENROUTER_MODEL_PLACEHOLDER}
          value={props.model}
          onInput={(e) => props.onModel(e.currentTarget.value)}
        />
        <datalist id={`${props.idPrefix}-model-suggestions`}>
          <For each={OPENROUTER_SUGGESTIONS}>{(s) => <option value={s} />}</For>
        </datalist>
        <p class="hint">
          {OPENROUTER_MODELS_HINT} <ExternalLink href={OPENROUTER_MODELS_LINK} />
        </p>
      </Show>
    </>
  );
}
