import { For, Show, createEffect, createSignal, onCleanup, onMount } from 'solid-js';
import * as bridge from '../bridge.js';
import McpServerCard from './McpServerCard.jsx';
import { serverConfig } from '../lib/mcp.js';
import { closeOnEscape } from '../lib/keyboard.js';

const EMPTY_FORM = { name: '', serverUrl: '', oauthClientId: '', oauthClientSecret: '' };

export default function McpSettingsView(props) {
  const [servers, setServers] = createSignal([]);
  const [loading, setLoading] = createSignal(false);
  const [formOpen, setFormOpen] = createSignal(false);
  const [advanced, setAdvanced] = createSignal(false);
  const [form, setForm] = createSignal(EMPTY_FORM);
  const [editing, setEditing] = createSignal(null);

  const field = (name) => (e) => setForm({ ...form(), [name]: e.currentTarget.value });

  const load = async () => {
    setLoading(true);
    try {
      const [saved, statuses] = await Promise.all([bridge.listMcpServers(), bridge.getMcpStatuses()]);
      setServers(saved.map((s) => ({ ...s, status: statuses.find((st) => st.id === s.id) })));
    } catch (err) {
      console.error('Failed to load MCP data:', err);
    } finally {
      setLoading(false);
    }
  };
  onMount(load);

  const resetForm = () => {
    setForm(EMPTY_FORM);
    setEditing(null);
    setFormOpen(false);
  };

  // Escape closes the server form while it is open, else the view.
  onCleanup(closeOnEscape(() => props.onClose()));
  createEffect(() => {
    if (formOpen()) onCleanup(closeOnEscape(resetForm));
  });

  const save = async () => {
    if (!form().name.trim()) return bridge.showMessage('Server name is required');
    if (!form().serverUrl.trim()) return bridge.showMessage('Server URL is required');
    try {
      const { status: _status, ...edited } = editing() ?? {};
      await bridge.saveMcpServer(serverConfig(form(), editing() ? edited : null));
      await load();
      resetForm();
    } catch (err) {
      console.error('Failed to save server:', err);
      await bridge.showMessage('Failed to save server configuration');
    }
  };

  const edit = (server) => {
    setForm({
      name: server.name ?? '',
      serverUrl: server.server_url ?? '',
      oauthClientId: server.oauth_client_id ?? '',
      oauthClientSecret: server.oauth_client_secret ?? '',
    });
    setEditing(server);
    setFormOpen(true);
  };

  // A failed connect leaves its reason in the server's status: reload either way, so
  // the card shows the Error badge with the message and not the stale one.
  const toggleConnection = async (server) => {
    let failed = false;
    let failure;
    try {
      if (server.status?.status === 'Connected') await bridge.disconnectMcpServer(server.id);
      else await bridge.connectMcpServer(server.id);
    } catch (err) {
      failed = true;
      failure = err;
    }
    await load();
    if (failed) {
      console.error('Failed to connect/disconnect server:', failure);
      await bridge.showMessage('Failed to connect/disconnect server');
    }
  };

  const remove = async (server) => {
    const yes = await bridge.askConfirm('Are you sure you want to delete this MCP server?');
    if (!yes) return;
    try {
      await bridge.deleteMcpServer(server.id);
      await load();
    } catch (err) {
      console.error('Failed to delete server:', err);
      await bridge.showMessage('Failed to delete server');
    }
  };

  return (
    <div class="view mcp-view">
      <div class="view-header">
        <h1 class="display">MCP Settings</h1>
        <div class="button-row">
          <button class="primary" onClick={() => setFormOpen(true)}>
            Add Server
          </button>
          <button disabled={loading()} onClick={load}>
            {loading() ? 'Loading...' : 'Refresh'}
          </button>
          <button onClick={() => props.onClose()}>Close</button>
        </div>
      </div>

      <Show when={formOpen()}>
        <section class="card mcp-form">
          <h2>{editing() ? 'Edit Server' : 'Add MCP Server'}</h2>
          <label class="field-label" for="mcp-name">
            Name
          </label>
          <input id="mcp-name" placeholder="Server name" value={form().name} onInput={field('name')} />
          <label class="field-label" for="mcp-url">
            Remote MCP server URL
          </label>
          <input
            id="mcp-url"
            type="url"
            placeholder="https://example.com/mcp"
            value={form().serverUrl}
            onInput={field('serverUrl')}
          />
          <button class="link-button" aria-expanded={advanced()} onClick={() => setAdvanced(!advanced())}>
            {advanced() ? '▾' : '▸'} Advanced settings
          </button>
          <Show when={advanced()}>
            <label class="field-label" for="mcp-client-id">
              OAuth Client ID (optional)
            </label>
            <input
              id="mcp-client-id"
              placeholder="your-oauth-client-id"
              value={form().oauthClientId}
              onInput={field('oauthClientId')}
            />
            <label class="field-label" for="mcp-client-secret">
              OAuth Client Secret (optional)
            </label>
            <input
              id="mcp-client-secret"
              type="password"
              placeholder="your-oauth-client-secret"
              value={form().oauthClientSecret}
              onInput={field('oauthClientSecret')}
            />
          </Show>
          <p class="notice">
            <strong>Security Notice:</strong> Only use connectors from developers you trust. MCP servers have access to
            tools and data as configured, and this app cannot verify that they will work as intended or that they won't
            change.
          </p>
          <div class="button-row">
            <button class="primary" onClick={save}>
              {editing() ? 'Update' : 'Add'}
            </button>
            <button onClick={resetForm}>Cancel</button>
          </div>
        </section>
      </Show>

      <h2>MCP Servers</h2>
      <Show
        when={servers().length > 0}
        fallback={
          <div class="card mcp-empty">
            <p>No MCP servers configured.</p>
            <p class="muted">Add your first server to get started with MCP tools.</p>
          </div>
        }
      >
        <For each={servers()}>
          {(server) => (
            <McpServerCard
              server={server}
              onConnect={() => toggleConnection(server)}
              onEdit={() => edit(server)}
              onDelete={() => remove(server)}
            />
          )}
        </For>
      </Show>
    </div>
  );
}
