import { DEFAULT_MODEL, baseUrlFor } from './providers.js';

export const DEFAULT_MAX_TOKENS = 8192;
export const DEFAULT_TEMPERATURE = 0.3;

// The back end's Settings record in the page's camelCase form. The page offers two
// providers; any other saved provider is shown as the maker's.
export function fromBackend(record) {
  const provider = record.provider === 'openrouter' ? 'openrouter' : 'tarvelon';
  const keys = record.provider_keys ?? {};
  const apiKey = keys[provider] || record.api_key || '';
  const providerKeys = { ...keys };
  if (apiKey) providerKeys[provider] = apiKey;
  return {
    provider,
    apiKey,
    model: record.model || DEFAULT_MODEL,
    baseUrl: baseUrlFor(provider),
    maxTokens: record.max_tokens || DEFAULT_MAX_TOKENS,
    temperature: record.temperature ?? DEFAULT_TEMPERATURE,
    providerKeys,
  };
}

// The page's record as the back end's Settings argument (keys in the record's order).
export function toBackend(settings) {
  const providerKeys = { ...(settings.providerKeys ?? {}) };
  if (settings.apiKey) providerKeys[settings.provider] = settings.apiKey;
  return {
    api_key: settings.apiKey,
    model: settings.model,
    base_url: baseUrlFor(settings.provider),
    max_tokens: settings.maxTokens,
    temperature: settings.temperature ?? DEFAULT_TEMPERATURE,
    provider: settings.provider,
    provider_keys: providerKeys,
  };
}
