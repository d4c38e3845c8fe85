import { Show } from 'solid-js';

const STATUS_CLASS = { Connected: 'green', Connecting: 'orange', Error: 'red' };

export default function McpServerCard(props) {
  const server = () => props.server;
  const status = () => server().status?.status ?? 'Disconnected';
  const tools = () => server().status?.tools ?? [];
  return (
    <div class="card mcp-card">
      <div class="mcp-card-head">
        <div>
          <strong>{server().name}</strong>
          <div class="muted mcp-url">{server().server_url}</div>
        </div>
        <span class={`status-badge ${STATUS_CLASS[status()] ?? 'grey'}`} title={server().status?.last_error ?? ''}>
          {status()}
        </span>
      </div>
      <p>
        <strong>URL:</strong> {server().server_url}
      </p>
      <Show when={server().oauth_client_id}>
        <p>
          <strong>OAuth:</strong> Configured
        </p>
      </Show>
      <Show when={tools().length > 0}>
        <p>
          <strong>Tools:</strong> {tools().map((t) => t.name).join(', ')}
        </p>
      </Show>
      <div class="button-row">
        <Show
          when={status() === 'Connecting'}
          fallback={
            <button onClick={() => props.onConnect()}>{status() === 'Connected' ? 'Disconnect' : 'Connect'}</button>
          }
        >
          <button disabled>Connecting...</button>
        </Show>
        <button onClick={() => props.onEdit()}>Edit</button>
        <button class="danger" onClick={() => props.onDelete()}>
          Delete
        </button>
      </div>
    </div>
  );
}
