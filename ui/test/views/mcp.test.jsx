import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import McpSettingsView from '../../src/views/McpSettingsView.jsx';
import { installFakeShell } from '../support/fakeShell.js';

// Saved servers and live statuses as the back end keeps them.
function mcpBackend(servers = []) {
  const state = { servers, statuses: [] };
  const shell = installFakeShell({
    list_mcp_servers: () => state.servers.slice(),
    get_mcp_server_statuses: () => state.statuses.slice(),
    save_mcp_server: ({ config }) => {
      state.servers = [...state.servers.filter((s) => s.id !== config.id), config];
      return null;
    },
    delete_mcp_server: ({ id }) => {
      state.servers = state.servers.filter((s) => s.id !== id);
      return null;
    },
    connect_mcp_server: ({ id }) => {
      state.statuses = [
        { id, name: 'Files', status: 'Connected', tools: [{ name: 'read' }, { name: 'write' }], last_error: null },
      ];
      return null;
    },
    disconnect_mcp_server: ({ id }) => {
      state.statuses = [{ id, name: 'Files', status: 'Disconnected', tools: [], last_error: null }];
      return null;
    },
  });
  return { state, shell };
}

const server = (over = {}) => ({
  id: 'srv-1',
  name: 'Files',
  server_url: 'https://mcp.example.org/mcp',
  oauth_client_id: null,
  oauth_client_secret: null,
  enabled: true,
  created_at: '2025-01-01T00:00:00.000Z',
  updated_at: '2025-01-01T00:00:00.000Z',
  ...over,
});

describe('MCP servers view', () => {
  it('adds a server without OAuth fields and shows it disconnected', async () => {
    const { shell } = mcpBackend();
    render(() => <McpSettingsView onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('No MCP servers configured.')).toBeTruthy());

    fireEvent.click(screen.getByText('Add Server'));
    expect(screen.getByText('Add MCP Server')).toBeTruthy();
    fireEvent.click(screen.getByText('Add'));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith('Server name is required', expect.anything()));
    fireEvent.input(screen.getByPlaceholderText('Server name'), { target: { value: 'Files' } });
    fireEvent.click(screen.getByText('Add'));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith('Server URL is required', expect.anything()));
    fireEvent.input(document.getElementById('mcp-url'), { target: { value: 'https://mcp.example.org/mcp' } });
    fireEvent.click(screen.getByText('Add'));

    await waitFor(() => expect(document.querySelector('.mcp-card')).not.toBeNull());
    const config = shell.commands('save_mcp_server')[0].args.config;
    expect(config).not.toHaveProperty('oauth_client_id');
    expect(config).not.toHaveProperty('oauth_client_secret');
    expect(config).toMatchObject({ name: 'Files', server_url: 'https://mcp.example.org/mcp', enabled: true });
    expect(document.querySelector('.mcp-form')).toBeNull();
    expect(document.querySelector('.status-badge').textContent).toBe('Disconnected');
    expect(document.querySelector('.status-badge').className).toContain('grey');
    expect(screen.getByText('Connect')).toBeTruthy();
    expect(screen.queryByText('OAuth:')).toBeNull();
  });

  it('connects and disconnects, reloading the statuses each time', async () => {
    const { shell } = mcpBackend([server({ oauth_client_id: 'cid' })]);
    render(() => <McpSettingsView onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Connect')).toBeTruthy());
    expect(screen.getByText('OAuth:')).toBeTruthy();

    fireEvent.click(screen.getByText('Connect'));
    await waitFor(() => expect(screen.getByText('Disconnect')).toBeTruthy());
    expect(shell.commands('connect_mcp_server')[0].args).toEqual({ id: 'srv-1' });
    expect(document.querySelector('.status-badge').textContent).toBe('Connected');
    expect(document.querySelector('.mcp-card').textContent).toContain('Tools: read, write');

    fireEvent.click(screen.getByText('Disconnect'));
    await waitFor(() => expect(screen.getByText('Connect')).toBeTruthy());
    expect(shell.commands('disconnect_mcp_server')[0].args).toEqual({ id: 'srv-1' });
    expect(shell.commands('list_mcp_servers')).toHaveLength(3);
  });

  it('shows connecting and error statuses with the last error as tooltip', async () => {
    const { state } = mcpBackend([server(), server({ id: 'srv-2', name: 'Broken' })]);
    state.statuses = [
      { id: 'srv-1', name: 'Files', status: 'Connecting', tools: [], last_error: null },
      { id: 'srv-2', name: 'Broken', status: 'Error', tools: [], last_error: 'Connection failed: refused' },
    ];
    render(() => <McpSettingsView onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Connecting...')).toBeTruthy());
    expect(screen.getByText('Connecting...').disabled).toBe(true);
    const badges = [...document.querySelectorAll('.status-badge')];
    expect(badges.map((b) => b.className)).toEqual(['status-badge orange', 'status-badge red']);
    expect(badges[1].title).toBe('Connection failed: refused');
  });

  it('shows the Error badge of a failed connect at once, and alerts it', async () => {
    const { state, shell } = mcpBackend([server()]);
    const reason = 'Connection failed: refused';
    // As the back end does: the failure is recorded in the status, then the call rejects.
    shell.handlers.connect_mcp_server = ({ id }) => {
      state.statuses = [{ id, name: 'Files', status: 'Error', tools: [], last_error: reason }];
      throw { message: `Failed to connect to MCP server: ${reason}` };
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(() => <McpSettingsView onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Connect')).toBeTruthy());
    fireEvent.click(screen.getByText('Connect'));
    await waitFor(() => expect(shell.dialog.message).toHaveBeenCalledWith('Failed to connect/disconnect server', expect.anything()));
    const badge = document.querySelector('.status-badge');
    expect([badge.textContent, badge.className, badge.title]).toEqual(['Error', 'status-badge red', reason]);
    expect(shell.commands('list_mcp_servers')).toHaveLength(2);
    expect(screen.getByText('Connect')).toBeTruthy();
  });

  it('deletes only after a yes', async () => {
    const { shell } = mcpBackend([server()]);
    render(() => <McpSettingsView onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Delete')).toBeTruthy());

    shell.dialog.confirm.mockResolvedValueOnce(false);
    fireEvent.click(screen.getByText('Delete'));
    await waitFor(() => expect(shell.dialog.confirm).toHaveBeenCalledTimes(1));
    expect(shell.dialog.confirm.mock.calls[0][0]).toBe('Are you sure you want to delete this MCP server?');
    await Promise.resolve();
    expect(shell.commands('delete_mcp_server')).toHaveLength(0);
    expect(document.querySelector('.mcp-card')).not.toBeNull();

    shell.dialog.confirm.mockResolvedValueOnce(true);
    fireEvent.click(screen.getByText('Delete'));
    await waitFor(() => expect(document.querySelector('.mcp-card')).toBeNull());
    expect(shell.commands('delete_mcp_server')[0].args).toEqual({ id: 'srv-1' });
  });

  it('edits a server keeping its id, state and creation time', async () => {
    const { shell } = mcpBackend([server({ enabled: false, oauth_client_id: 'cid', oauth_client_secret: 'sec' })]);
    render(() => <McpSettingsView onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Edit')).toBeTruthy());
    fireEvent.click(screen.getByText('Edit'));
    expect(screen.getByText('Edit Server')).toBeTruthy();
    expect(screen.getByPlaceholderText('Server name').value).toBe('Files');
    fireEvent.input(screen.getByPlaceholderText('Server name'), { target: { value: 'Files 2' } });
    fireEvent.click(screen.getByText('Update'));
    await waitFor(() => expect(shell.commands('save_mcp_server')).toHaveLength(1));
    const config = shell.commands('save_mcp_server')[0].args.config;
    expect(config).toMatchObject({
      id: 'srv-1',
      name: 'Files 2',
      oauth_client_id: 'cid',
      oauth_client_secret: 'sec',
      enabled: false,
      created_at: '2025-01-01T00:00:00.000Z',
    });
    expect(config).not.toHaveProperty('status');
  });
});
