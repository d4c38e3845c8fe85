import { vi } from 'vitest';

// A stand-in for the desktop shell's window.__NOKREM__: commands answer from handlers,
// events are pushed by the test, and every call is recorded.
export function installFakeShell(handlers = {}) {
  const listeners = new Map();
  const calls = [];
  const shell = {
    calls,
    handlers,
    invoke: vi.fn(async (cmd, args) => {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    }),
    listen: vi.fn(async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }),
    emit(event, payload) {
      const handler = listeners.get(event);
      if (handler) handler(payload);
    },
    listening: (event) => listeners.has(event),
    dialog: {
      open: vi.fn(async () => null),
      message: vi.fn(async () => {}),
      confirm: vi.fn(async () => true),
    },
    shell: { open: vi.fn(async () => {}) },
    commands: (name) => calls.filter((c) => c.cmd === name),
  };
  window.__NOKREM__ = shell;
  return shell;
}

// A promise the test settles when it chooses, to hold a command open.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function backendSettings(overrides = {}) {
  return {
    api_key: 'tvl-1234567890',
    model: 'tarvelon-ai',
    base_url: 'https://api.tarvelon.ai/tapi/v1',
    max_tokens: 8192,
    temperature: 0.3,
    provider: 'tarvelon',
    provider_keys: { tarvelon: 'tvl-1234567890' },
    ...overrides,
  };
}

export function taskRecord(overrides = {}) {
  return {
    id: 'task-1',
    title: 'A task',
    description: 'A task',
    status: 'planning',
    plan: null,
    current_step: 0,
    project_path: null,
    created_at: 1_700_000_000_000,
    updated_at: 1_700_000_000_000,
    ...overrides,
  };
}
