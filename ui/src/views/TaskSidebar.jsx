import { For, Show, createMemo, createSignal, onCleanup } from 'solid-js';
import { relativeDate } from '../lib/dates.js';
import { onActivateKey } from '../lib/keyboard.js';

const STATUS_ICON = { completed: '✓', running: '●', failed: '✗' };
const ARM_MS = 3000;

export default function TaskSidebar(props) {
  const [query, setQuery] = createSignal('');
  const [armedId, setArmedId] = createSignal(null);
  let armTimer;

  const disarm = () => {
    clearTimeout(armTimer);
    setArmedId(null);
  };
  onCleanup(() => clearTimeout(armTimer));

  const visible = createMemo(() => {
    const q = query().trim().toLowerCase();
    if (!q) return props.tasks;
    return props.tasks.filter((t) => t.title.toLowerCase().includes(q));
  });
  const failedCount = () => props.tasks.filter((t) => t.status === 'failed').length;

  // A delete needs a second click within a few seconds; arming one disarms any other.
  const onDeleteClick = (event, task) => {
    event.stopPropagation();
    if (armedId() === task.id) {
      disarm();
      props.onDelete(task.id);
      return;
    }
    clearTimeout(armTimer);
    setArmedId(task.id);
    armTimer = setTimeout(() => setArmedId(null), ARM_MS);
  };

  const deleteLabel = (task) => (armedId() === task.id ? 'Click again to confirm delete' : 'Delete task');

  const onTaskClick = (task) => {
    disarm();
    props.onSelect(task);
  };

  return (
    <nav class="task-sidebar">
      <div class="sidebar-header">
        <img class="sidebar-logo" src="/logo.png" alt="" />
        <span class="sidebar-title">Nokrem</span>
        <button class="icon-button" title="New task" aria-label="New task" onClick={() => props.onNewTask()}>
          +
        </button>
      </div>
      <input
        class="sidebar-search"
        type="search"
        placeholder="Search tasks…"
        aria-label="Search tasks"
        value={query()}
        onInput={(e) => setQuery(e.currentTarget.value)}
      />
      <Show when={failedCount() > 1}>
        <button class="clear-failed" title="Remove all failed tasks" onClick={() => props.onClearFailed()}>
          Clear {failedCount()} failed
        </button>
      </Show>
      <div class="task-list">
        <Show when={props.tasks.length === 0}>
          <div class="sidebar-empty">
            <p>No tasks yet</p>
            <p class="muted">Press + to start your first task</p>
          </div>
        </Show>
        <Show when={props.tasks.length > 0 && visible().length === 0}>
          <div class="sidebar-empty">No tasks match "{query()}"</div>
        </Show>
        <For each={visible()}>
          {(task) => (
            <div
              class="task-item"
              classList={{ active: task.id === props.activeTaskId, [`status-${task.status}`]: true }}
              onClick={() => onTaskClick(task)}
            >
              <span class="task-status-icon">{STATUS_ICON[task.status] ?? '○'}</span>
              <div
                class="task-item-body"
                role="button"
                tabindex="0"
                aria-current={task.id === props.activeTaskId ? 'true' : undefined}
                onKeyDown={onActivateKey(() => onTaskClick(task))}
              >
                <div class="task-item-title">{task.title}</div>
                <div class="task-item-date">{relativeDate(task.updated_at)}</div>
              </div>
              <button
                class="task-delete"
                classList={{ armed: armedId() === task.id }}
                title={deleteLabel(task)}
                aria-label={deleteLabel(task)}
                onClick={(e) => onDeleteClick(e, task)}
              >
                {armedId() === task.id ? '✓' : '×'}
              </button>
            </div>
          )}
        </For>
      </div>
      <div class="sidebar-footer">
        <button title="Manage skills" onClick={() => props.onSkills()}>
          Skills
        </button>
        <button title="MCP servers" onClick={() => props.onMcp()}>
          MCPs
        </button>
        <button title="Settings" onClick={() => props.onSettings()}>
          Settings
        </button>
      </div>
    </nav>
  );
}
