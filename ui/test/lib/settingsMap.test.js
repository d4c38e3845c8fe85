import { describe, expect, it } from 'vitest';
import { fromBackend, toBackend } from '../../src/lib/settingsMap.js';

const HOSTED = 'https://api.tarvelon.ai/tapi/v1';
const OPENROUTER = 'https://openrouter.ai/api/v1';

describe('fromBackend', () => {
  it.each([
    [
      'a foreign provider shows as the maker with its saved key',
      { provider: 'anthropic', api_key: 'general', provider_keys: { tarvelon: 'tvl-key' }, model: 'claude-x', base_url: 'https://elsewhere' },
      { provider: 'tarvelon', apiKey: 'tvl-key', model: 'claude-x', baseUrl: HOSTED },
    ],
    [
      'a foreign provider without a maker key falls back to api_key',
      { provider: 'anthropic', api_key: 'general', provider_keys: {} },
      { provider: 'tarvelon', apiKey: 'general' },
    ],
    [
      'OpenRouter with its key only under provider_keys',
      { provider: 'openrouter', api_key: '', provider_keys: { openrouter: 'sk-or-1' } },
      { provider: 'openrouter', apiKey: 'sk-or-1', baseUrl: OPENROUTER },
    ],
    [
      'missing fields take the defaults',
      {},
      { provider: 'tarvelon', apiKey: '', model: 'tarvelon-ai', maxTokens: 8192, temperature: 0.3, providerKeys: {} },
    ],
    ['a zero temperature is kept', { temperature: 0 }, { temperature: 0 }],
  ])('%s', (_name, record, want) => {
    expect(fromBackend(record)).toMatchObject(want);
  });

  it('records the shown key under the shown provider', () => {
    expect(fromBackend({ provider: 'groq', api_key: 'g', provider_keys: { groq: 'x' } }).providerKeys).toEqual({
      groq: 'x',
      tarvelon: 'g',
    });
  });
});

describe('toBackend', () => {
  it('writes the Settings record in its field order with the fixed base URL', () => {
    const record = toBackend({
      provider: 'openrouter',
      apiKey: 'sk-or-2',
      model: 'openai/gpt-4o',
      baseUrl: 'ignored',
      maxTokens: 4096,
      temperature: undefined,
      providerKeys: { tarvelon: 'tvl-key' },
    });
    expect(Object.keys(record)).toEqual(['api_key', 'model', 'base_url', 'max_tokens', 'temperature', 'provider', 'provider_keys']);
    expect(record).toEqual({
      api_key: 'sk-or-2',
      model: 'openai/gpt-4o',
      base_url: OPENROUTER,
      max_tokens: 4096,
      temperature: 0.3,
      provider: 'openrouter',
      provider_keys: { tarvelon: 'tvl-key', openrouter: 'sk-or-2' },
    });
  });

  it('keeps the other provider keys when the key is empty', () => {
    const record = toBackend({ provider: 'openrouter', apiKey: '', model: 'm', maxTokens: 1, temperature: 0.7, providerKeys: { tarvelon: 'k', openrouter: '' } });
    expect(record.provider_keys).toEqual({ tarvelon: 'k', openrouter: '' });
    expect(record.temperature).toBe(0.7);
  });
});
