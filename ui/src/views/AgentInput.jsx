import { For, Show } from 'solid-js';

const PLAN_TIP = 'Plan mode: agent reads only, no file writes. Click or Ctrl+/ to switch to Act mode.';
const ACT_TIP = 'Act mode: agent can read and write files. Click or Ctrl+/ to switch to Plan mode.';

function folderName(path) {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

export default function AgentInput(props) {
  const placeholder = () => {
    if (props.isRunning) return 'Agent is working...';
    if (props.hasMessages) return 'Continue the conversation… (Enter to send, Shift+Enter for newline)';
    return 'Describe a task… (Enter to send, Shift+Enter for newline)';
  };
  const onKeyDown = (event) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      props.onSubmit();
    }
  };

  return (
    <div class="agent-input">
      <Show when={props.foldersOpen && props.folders.length > 0}>
        <div class="mounted-folders">
          <div class="mounted-head">
            <span>Mounted Folders ({props.folders.length})</span>
            <button
              class="icon-button"
              title="Close folder list"
              aria-label="Close folder list"
              onClick={() => props.onCloseFolders()}
            >
              ×
            </button>
          </div>
          <For each={props.folders}>
            {(path) => (
              <div class="mounted-folder">
                <span title={path}>{folderName(path)}</span>
                <button
                  class="icon-button"
                  title={`Remove folder ${folderName(path)}`}
                  aria-label={`Remove folder ${folderName(path)}`}
                  disabled={props.isRunning}
                  onClick={() => props.onRemoveFolder(path)}
                >
                  ×
                </button>
              </div>
            )}
          </For>
        </div>
      </Show>
      <Show when={props.image}>
        <div class="attached-image">
          <img src={props.image.dataUrl} alt="" />
          <span>{props.image.name}</span>
          <button
            class="icon-button"
            title="Remove image"
            aria-label="Remove image"
            onClick={() => props.onRemoveImage()}
          >
            ×
          </button>
        </div>
      </Show>
      <textarea
        ref={props.textareaRef}
        rows={3}
        disabled={props.isRunning}
        placeholder={placeholder()}
        value={props.text}
        onInput={(e) => props.setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      <div class="input-buttons">
        <button
          class="mode-switch"
          classList={{ plan: props.planOnly }}
          title={props.planOnly ? PLAN_TIP : ACT_TIP}
          disabled={props.isRunning}
          onClick={() => props.onTogglePlan()}
        >
          {props.planOnly ? '📋 Plan' : '⚡ Act'}
        </button>
        <button
          class="tool-button"
          classList={{ active: props.folders.length > 0 }}
          title="Mount folders for the agent to access"
          aria-label="Mount folders for the agent to access"
          disabled={props.isRunning}
          onClick={() => props.onPickFolders()}
        >
          📁
          <Show when={props.folders.length > 0}>
            <span class="count-badge">{props.folders.length}</span>
          </Show>
        </button>
        <button
          class="tool-button"
          classList={{ active: Boolean(props.image) }}
          title="Attach an image for the AI to analyse"
          aria-label="Attach an image for the AI to analyse"
          disabled={props.isRunning}
          onClick={() => props.onAttachImage()}
        >
          🖼️
        </button>
        <span class="spacer" />
        <Show when={props.hasMessages && !props.isRunning}>
          <Show when={props.canRetry}>
            <button title="Retry last task" onClick={() => props.onRetry()}>
              ↺ Retry
            </button>
          </Show>
          <button
            title="Export conversation as Markdown"
            aria-label="Export conversation as Markdown"
            onClick={() => props.onExport()}
          >
            ↓
          </button>
          <button title="Start new task" aria-label="Start new task" onClick={() => props.onNewConversation()}>
            +
          </button>
        </Show>
        <Show
          when={props.isRunning}
          fallback={
            <button class="primary send" disabled={!props.text.trim()} onClick={() => props.onSubmit()}>
              {props.hasMessages ? 'Send' : 'Start Task'}
            </button>
          }
        >
          <button class="stop" title="Stop agent (Escape)" onClick={() => props.onStop()}>
            ⬛ Stop
          </button>
        </Show>
      </div>
    </div>
  );
}
