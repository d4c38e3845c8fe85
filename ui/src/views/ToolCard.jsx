import { Show } from 'solid-js';
import { onActivateKey } from '../lib/keyboard.js';
import { cardArgument, cardIcon, cardLabel, cardResultText, elapsedText } from '../lib/tools.js';

const STATUS_MARK = { running: '⟳', completed: '✓', error: '✗' };

export default function ToolCard(props) {
  const execution = () => props.execution;
  const hasResult = () => Boolean(execution().result);
  const elapsed = () => {
    void props.tick; // re-read every second while the card is shown
    return elapsedText(execution(), Date.now());
  };
  // Only a card with a result opens; until then it is no control at all.
  const toggle = () => hasResult() && props.onToggle();
  return (
    <div class={`tool-card status-${execution().status}`} classList={{ open: props.open, clickable: hasResult() }}>
      <div
        class="tool-card-head"
        role={hasResult() ? 'button' : undefined}
        tabindex={hasResult() ? 0 : undefined}
        aria-expanded={hasResult() ? props.open : undefined}
        onClick={toggle}
        onKeyDown={onActivateKey(toggle)}
      >
        <span class="tool-icon">{cardIcon(execution().tool)}</span>
        <span class="tool-label" title={cardLabel(execution().tool)}>
          {cardLabel(execution().tool)}
        </span>
        <Show when={cardArgument(execution().input)}>
          {(argument) => <span class="tool-argument">{argument()}</span>}
        </Show>
        <span class="tool-status" classList={{ spinning: execution().status === 'running' }}>
          {STATUS_MARK[execution().status] ?? ''}
        </span>
        <span class="tool-elapsed">{elapsed()}</span>
        <Show when={hasResult()}>
          <span class="tool-arrow">{props.open ? '▲' : '▼'}</span>
        </Show>
      </div>
      <Show when={props.open && hasResult()}>
        <pre class="tool-result">{cardResultText(execution().result)}</pre>
      </Show>
    </div>
  );
}
