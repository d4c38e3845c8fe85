import { For, Show } from 'solid-js';
import { panelDetail, panelLabel } from '../lib/tools.js';
import { shortenImageMarkers } from '../lib/submit.js';

const STATUS_TEXT = { planning: 'Planning...', running: 'Running', completed: 'Completed', failed: 'Failed' };
const STEP_ICON = { completed: '✓', running: '●', failed: '✗' };
const TOOL_MARK = { running: '…', completed: '✓', error: '✗' };
const SHOWN_TOOLS = 25;

export default function TaskPanel(props) {
  const tools = () => props.toolExecutions.slice(-SHOWN_TOOLS);
  const toolsHeading = () =>
    props.toolExecutions.length > SHOWN_TOOLS ? `Tools · last ${SHOWN_TOOLS} of ${props.toolExecutions.length}` : 'Tools';

  return (
    <div class="task-panel">
      <Show
        when={props.activeTask}
        fallback={
          <div class="task-panel-empty">
            <p>No active task</p>
            <p class="muted">Start a task from the main panel</p>
          </div>
        }
      >
        {(task) => (
          <>
            <div class="task-panel-head">
              <h2 class="task-panel-title">{task().title}</h2>
              <span class={`task-status status-${task().status}`}>{STATUS_TEXT[task().status] ?? task().status}</span>
            </div>
            <p class="task-description">{shortenImageMarkers(task().description ?? '')}</p>
            <Show when={Array.isArray(task().plan) && task().plan.length > 0}>
              <section class="task-plan">
                <h3>Plan</h3>
                <For each={task().plan}>
                  {(step) => (
                    <div class={`plan-step step-${step.status}`}>
                      <span class="step-icon">{STEP_ICON[step.status] ?? '○'}</span>
                      <span class="step-number">{step.step}.</span>
                      <span class="step-text">{step.description}</span>
                    </div>
                  )}
                </For>
              </section>
            </Show>
            <Show when={props.toolExecutions.length > 0}>
              <section class="task-tools">
                <h3>{toolsHeading()}</h3>
                <For each={tools()}>
                  {(execution) => (
                    <div class={`panel-tool status-${execution.status}`}>
                      <span class="panel-tool-label" title={panelLabel(execution.tool)}>
                        {panelLabel(execution.tool)}
                      </span>
                      <span class="panel-tool-mark">{TOOL_MARK[execution.status] ?? ''}</span>
                      <Show when={panelDetail(execution.tool, execution.input)}>
                        {(detail) => <span class="panel-tool-detail">{detail()}</span>}
                      </Show>
                    </div>
                  )}
                </For>
              </section>
            </Show>
            <Show when={props.isRunning}>
              <div class="working">Working...</div>
            </Show>
          </>
        )}
      </Show>
    </div>
  );
}
