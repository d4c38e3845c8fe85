// The hosted endpoint is the same build value the back end writes into its defaults.
export const HOSTED_BASE_URL = 'https://api.tarvelon.ai/tapi/v1';
export const OPENROUTER_BASE_URL = 'https://openrouter.ai/api/v1';
export const DEFAULT_MODEL = 'tarvelon-ai';

export const PROVIDERS = [
  {
    id: 'tarvelon',
    name: 'Tarvelon AI',
    baseUrl: HOSTED_BASE_URL,
    placeholder: 'tvl-…',
    hint: 'Commercial keys for higher rate limits are issued at',
    hintLink: 'https://tarvelon.ai',
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    baseUrl: OPENROUTER_BASE_URL,
    placeholder: 'sk-or-…',
    hint: 'Create an OpenRouter key at',
    hintLink: 'https://openrouter.ai/keys',
  },
];

// Every provider id other than OpenRouter is offered as the maker's provider.
export function providerInfo(id) {
  return PROVIDERS.find((p) => p.id === id) ?? PROVIDERS[0];
}

export function baseUrlFor(provider) {
  return provider === 'openrouter' ? OPENROUTER_BASE_URL : HOSTED_BASE_URL;
}

export const TARVELON_MODELS = [
  { id: 'tarvelon-ai', name: 'Tarvelon AI', description: 'Gemma 4 31B — tools, code, analysis' },
  { id: 'tarvelon-ai-multilingual', name: 'Tarvelon AI Multilingual', description: 'Indian & global languages' },
];

export const OPENROUTER_MODEL_PLACEHOLDER = 'anthropic/claude-3.5-sonnet';
export const OPENROUTER_SUGGESTIONS = [
  'anthropic/claude-3.5-sonnet',
  'anthropic/claude-3-haiku',
  'openai/gpt-4o',
  'openai/gpt-4o-mini',
  'google/gemini-2.0-flash',
  'meta-llama/llama-3.3-70b-instruct',
  'deepseek/deepseek-r1',
  'qwen/qwq-32b',
];
export const OPENROUTER_MODELS_HINT = 'Full model ids are listed at';
export const OPENROUTER_MODELS_LINK = 'https://openrouter.ai/models';
