import { For, Show, batch, createMemo, createSignal, onCleanup, onMount } from 'solid-js';
import { relativeDate } from '../lib/dates.js';
import { onActivateKey } from '../lib/keyboard.js';
import { createRowWindow } from '../lib/rowWindow.js';

const STATUS_ICON = { completed: '✓', running: '●', failed: '✗' };
const ARM_MS = 3000;
// A task row is a title and a date; rows not built yet are taken to be this tall.
const ROW_GUESS_PX = 54;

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
  const failedCount = createMemo(() => props.tasks.filter((t) => t.status === 'failed').length);

  let scroller;
  let rowsList;
  const rows = createRowWindow({
    items: visible,
    estimate: ROW_GUESS_PX,
    scroller: () => scroller,
    list: () => rowsList,
    followEnd: false,
  });
  onMount(() => {
    scroller.addEventListener('scroll', rows.readView, { passive: true });
    onCleanup(() => scroller.removeEventListener('scroll', rows.readView));
    rows.watch(scroller);
    rows.readView();
  });

  // A search shows its matches from the first, and the list comes back at its top when
  // it is cleared: a place in one list means nothing in another. The view is read at
  // the top before the list changes, so no row is built for where it was.
  const search = (value) =>
    batch(() => {
      scroller.scrollTop = 0;
      rows.readView();
      setQuery(value);
    });

  // The title areas of the rows in the page, by task id, to hand the focus on.
  const bodies = new Map();

  // A delete needs a second click within a few seconds; arming one disarms any other.
  // The focus on a deleted row goes to the row after it, else to the input; never to
  // the page body.
  const onDeleteClick = async (event, task) => {
    event.stopPropagation();
    if (armedId() === task.id) {
      disarm();
      const row = event.currentTarget.closest('.task-item');
      const hadFocus = row?.contains(document.activeElement);
      const list = visible();
      const next = list[list.indexOf(task) + 1];
      await props.onDelete(task.id);
      if (!hadFocus || row.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
      const body = next && bodies.get(next.id);
      if (body?.isConnected) body.focus();
      else props.onFocusInput?.();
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
        onInput={(e) => search(e.currentTarget.value)}
      />
      <Show when={failedCount() > 1}>
        <button class="clear-failed" title="Remove all failed tasks" onClick={() => props.onClearFailed()}>
          Clear {failedCount()} failed
        </button>
      </Show>
      <div class="task-list" ref={scroller}>
        <Show when={props.tasks.length === 0}>
          <div class="sidebar-empty">
            <p>No tasks yet</p>
            <p class="muted">Press + to start your first task</p>
          </div>
        </Show>
        <Show when={props.tasks.length > 0 && visible().length === 0}>
          <div class="sidebar-empty">No tasks match "{query()}"</div>
        </Show>
        <div
          class="task-rows"
          ref={rowsList}
          style={{ 'padding-top': `${rows.before()}px`, 'padding-bottom': `${rows.after()}px` }}
        >
          <For each={rows.slice()}>
            {(task) => (
              <div
                class="task-item"
                classList={{ active: task.id === props.activeTaskId, [`status-${task.status}`]: true }}
                onClick={() => onTaskClick(task)}
                ref={(el) => rows.measure(el, task)}
              >
                <span class="task-status-icon">{STATUS_ICON[task.status] ?? '○'}</span>
                <div
                  class="task-item-body"
                  role="button"
                  tabindex="0"
                  ref={(el) => {
                    bodies.set(task.id, el);
                    onCleanup(() => bodies.get(task.id) === el && bodies.delete(task.id));
                  }}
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
