/*
 * The only module that talks to the desktop shell, or stands in for it in an ordinary
 * browser. Desktop mode is the presence of window.__NOKREM__, which the shell's user
 * script defines at document start:
 *
 *   __NOKREM__.invoke(cmd, args) -> Promise
 *       resolves with the command's JSON result; rejects with exactly what the command
 *       surface gives: {"message": text} from a command body, a plain string from the
 *       shell's own checks (unknown command, bad arguments).
 *   __NOKREM__.listen(event, handler) -> Promise<unlisten: () => void>
 *       handler(payload) is called with the event's JSON payload itself (for
 *       "agent-event" an AgentEvent object), in emission order; every event of a run
 *       reaches the page before the run's reply.
 *   __NOKREM__.dialog.open(options) -> Promise<string | string[] | null>
 *       options: {directory: bool, multiple: bool, title: string}; null when cancelled.
 *   __NOKREM__.dialog.message(text, options) -> Promise<void>
 *   __NOKREM__.dialog.confirm(text, options) -> Promise<boolean>
 *       options of both: {title?: string, kind?: "info" | "warning" | "error"}.
 *   __NOKREM__.shell.open(url) -> Promise<void>
 *       opens an http(s), mailto or tel address with the system's default handler.
 *
 * No other shell call is used by the page.
 */
import { HOSTED_BASE_URL, DEFAULT_MODEL } from './lib/providers.js';

export const SETTINGS_KEY = 'tarvelon-nokrem-settings';
export const TASKS_KEY = 'tarvelon-nokrem-tasks';
export const TASK_MESSAGES_PREFIX = 'tarvelon-nokrem-task-messages-';

const DIALOG_TITLE = 'Tarvelon AI Nokrem';

function shell() {
  return typeof window === 'undefined' ? undefined : window.__NOKREM__;
}

export function isDesktop() {
  return Boolean(shell());
}

function invoke(cmd, args = {}) {
  return shell().invoke(cmd, args);
}

function desktopOnly(cmd) {
  return Promise.reject(new Error(`${cmd} is only available in the desktop app`));
}

function readJson(key, fallback) {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? fallback : (JSON.parse(raw) ?? fallback);
  } catch {
    return fallback;
  }
}

// Outside the shell the keys live only as long as the page: never in browser storage.
const memory = { apiKey: null, providerKeys: null };

function fallbackSettings() {
  const stored = readJson(SETTINGS_KEY, {});
  return {
    api_key: memory.apiKey ?? stored.apiKey ?? '',
    model: stored.model || DEFAULT_MODEL,
    base_url: stored.baseUrl || HOSTED_BASE_URL,
    max_tokens: stored.maxTokens || 8192,
    temperature: stored.temperature ?? 0.3,
    provider: 'tarvelon',
    provider_keys: memory.providerKeys ?? stored.providerKeys ?? {},
  };
}

export async function loadSettings() {
  if (isDesktop()) return invoke('get_settings');
  return fallbackSettings();
}

export async function saveSettings(settings) {
  if (isDesktop()) return invoke('save_settings', { settings });
  const { model, base_url: baseUrl, max_tokens: maxTokens, temperature } = settings;
  localStorage.setItem(SETTINGS_KEY, JSON.stringify({ model, baseUrl, maxTokens, temperature }));
  memory.apiKey = settings.api_key;
  memory.providerKeys = { ...(settings.provider_keys ?? {}) };
}

export async function testConnection() {
  if (isDesktop()) return invoke('test_connection');
  const settings = fallbackSettings();
  if (!settings.api_key) return 'No API key configured';
  const { testHostedConnection } = await import('./ai-client.js');
  return testHostedConnection(HOSTED_BASE_URL, settings.api_key, settings.model);
}

export async function listTasks() {
  if (isDesktop()) return invoke('list_tasks');
  return readJson(TASKS_KEY, []);
}

export async function getTask(id) {
  if (isDesktop()) return invoke('get_task', { id });
  return readJson(TASKS_KEY, []).find((t) => t.id === id) ?? null;
}

export async function createTask(title, description, projectPath) {
  if (isDesktop()) return invoke('create_task', { title, description, projectPath: projectPath ?? null });
  const now = Date.now();
  const task = {
    id: crypto.randomUUID(),
    title,
    description,
    status: 'planning',
    plan: null,
    current_step: 0,
    project_path: projectPath ?? null,
    created_at: now,
    updated_at: now,
  };
  localStorage.setItem(TASKS_KEY, JSON.stringify([task, ...readJson(TASKS_KEY, [])]));
  return task;
}

export async function deleteTask(id) {
  if (isDesktop()) return invoke('delete_task', { id });
  localStorage.setItem(TASKS_KEY, JSON.stringify(readJson(TASKS_KEY, []).filter((t) => t.id !== id)));
}

export async function getTaskMessages(taskId) {
  if (isDesktop()) return invoke('get_task_messages', { taskId });
  return readJson(TASK_MESSAGES_PREFIX + taskId, []);
}

// Runs the task agent; onEvent gets every "agent-event" payload while the call is open.
export async function runTaskAgent(request, onEvent) {
  if (!isDesktop()) throw new Error('Task agent requires the desktop app');
  const unlisten = await shell().listen('agent-event', onEvent);
  try {
    return await invoke('run_task_agent', { request });
  } finally {
    unlisten();
  }
}

export async function cancelAgent() {
  if (!isDesktop()) return desktopOnly('cancel_agent');
  return invoke('cancel_agent');
}

export async function pickFolders() {
  if (!isDesktop()) return [];
  const picked = await shell().dialog.open({ directory: true, multiple: true, title: 'Select folders to mount' });
  if (!picked) return [];
  return Array.isArray(picked) ? picked : [picked];
}

export async function pickImage() {
  if (!isDesktop()) return null;
  return invoke('open_path_dialog', { pickDir: false, filterImages: true });
}

export async function readFileAsDataUrl(path) {
  if (!isDesktop()) return desktopOnly('read_file_as_base64');
  return invoke('read_file_as_base64', { path });
}

export async function listSkills() {
  if (!isDesktop()) return [];
  return invoke('get_skills_list');
}

export async function getAppLog() {
  if (!isDesktop()) return '(log only available in desktop app)';
  return invoke('get_app_log');
}

export async function clearAppLog() {
  if (!isDesktop()) return;
  await invoke('clear_app_log');
}

export async function listMcpServers() {
  if (!isDesktop()) return desktopOnly('list_mcp_servers');
  return invoke('list_mcp_servers');
}

export async function saveMcpServer(config) {
  if (!isDesktop()) return desktopOnly('save_mcp_server');
  return invoke('save_mcp_server', { config });
}

export async function deleteMcpServer(id) {
  if (!isDesktop()) return desktopOnly('delete_mcp_server');
  return invoke('delete_mcp_server', { id });
}

export async function connectMcpServer(id) {
  if (!isDesktop()) return desktopOnly('connect_mcp_server');
  return invoke('connect_mcp_server', { id });
}

export async function disconnectMcpServer(id) {
  if (!isDesktop()) return desktopOnly('disconnect_mcp_server');
  return invoke('disconnect_mcp_server', { id });
}

export async function getMcpStatuses() {
  if (!isDesktop()) return desktopOnly('get_mcp_server_statuses');
  return invoke('get_mcp_server_statuses');
}

export async function showMessage(text) {
  if (isDesktop()) return shell().dialog.message(text, { title: DIALOG_TITLE });
  window.alert(text);
}

export async function askConfirm(text) {
  if (isDesktop()) return shell().dialog.confirm(text, { title: DIALOG_TITLE, kind: 'warning' });
  return window.confirm(text);
}

export async function openExternal(url) {
  if (isDesktop()) return shell().shell.open(url);
  window.open(url, '_blank', 'noopener,noreferrer');
}
