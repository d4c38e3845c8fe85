import { For, Show, createEffect, createMemo, createSignal, on, onCleanup, onMount } from 'solid-js';
import * as bridge from '../bridge.js';
import { isConfigured, toggleSettings } from '../stores/settings.js';
import { exportFileName, exportMarkdown } from '../lib/exportText.js';
import { composeMessage, joinFolders, taskTitle } from '../lib/submit.js';
import { keepLinksOutOfTabOrder, linkByKey, scrollByKey } from '../lib/keyboard.js';
import EmptyState from './EmptyState.jsx';
import Markdown from './Markdown.jsx';
import MessageList from './MessageList.jsx';
import ToolCard from './ToolCard.jsx';
import AgentInput from './AgentInput.jsx';

const CONVERSATION_LABEL = 'Conversation';

export default function AgentPanel(props) {
  const [text, setText] = createSignal('');
  const workspace = props.workspace;
  const [openCard, setOpenCard] = createSignal(null);
  let output;
  let textarea;
  const timers = new Set();
  const later = (ms, fn) => {
    const id = setTimeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
  };
  onCleanup(() => timers.forEach(clearTimeout));

  // A tool's card is keyed by its id: when the tool ends, its new record updates the
  // card in place instead of building another one.
  const toolById = createMemo(() => new Map(props.toolExecutions.map((t) => [t.id, t])));
  const toolIds = createMemo(() => props.toolExecutions.map((t) => t.id));

  const hasMessages = () => Boolean(props.activeTask) && props.messages.length > 0;
  const showEmptyState = () => !props.activeTask && !props.currentText && props.messages.length === 0;
  const showFinalText = () =>
    !props.isRunning &&
    Boolean(props.currentText) &&
    (props.messages.length === 0 || props.activeTask?.status === 'failed' || props.runFailed);
  const canRetry = () => hasMessages() && !props.isRunning && props.activeTask?.status === 'failed';

  createEffect(
    on(
      () => [props.messages.length, props.currentText, props.toolExecutions.length],
      () =>
        later(50, () => {
          if (output) output.scrollTop = output.scrollHeight;
        }),
      { defer: true },
    ),
  );

  onMount(() => later(100, () => textarea?.focus()));

  // The conversation is one stop in the Tab order that scrolls by keys; its links are
  // reached from it.
  const onOutputKeyDown = (event) => {
    if (linkByKey(output, event)) return;
    if (event.target === output) scrollByKey(output, event);
  };

  const onKeyDown = (event) => {
    // An Escape that closed a view or dialog has done its work; it stops nothing.
    if (event.key === 'Escape' && props.isRunning && !event.defaultPrevented) {
      props.onStop();
    } else if ((event.ctrlKey || event.metaKey) && event.key === '/') {
      event.preventDefault();
      props.onTogglePlan();
    }
  };
  window.addEventListener('keydown', onKeyDown);
  onCleanup(() => window.removeEventListener('keydown', onKeyDown));

  const submit = () => {
    const typed = text().trim();
    if (!typed || props.isRunning) return;
    const message = composeMessage(typed, workspace.image()?.dataUrl);
    const projectPath = joinFolders(workspace.folders());
    if (hasMessages()) props.onContinueTask(message, projectPath);
    else props.onNewTask(taskTitle(typed), message, projectPath);
    setText('');
    workspace.dropImage();
  };

  const useExample = (example) => {
    setText(example);
    textarea?.focus();
  };

  const exportConversation = () => {
    const task = props.activeTask;
    const markdown = exportMarkdown(task, props.messages, props.toolExecutions);
    const url = URL.createObjectURL(new Blob([markdown], { type: 'text/markdown' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = exportFileName(task.title);
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  };

  const pickFolders = async () => {
    try {
      workspace.mountFolders(await bridge.pickFolders());
    } catch (err) {
      console.error('Folder pick failed:', err);
    }
  };

  const attachImage = async () => {
    try {
      const path = await bridge.pickImage();
      if (!path) return;
      const dataUrl = await bridge.readFileAsDataUrl(path);
      const name = path.replace(/\\/g, '/').split('/').pop();
      workspace.attachImage({ dataUrl, name });
    } catch (err) {
      console.error('Image attach failed:', err);
    }
  };

  return (
    <Show
      when={isConfigured()}
      fallback={
        <div class="agent-panel unconfigured">
          <img class="empty-logo" src="/logo.png" alt="" />
          <h1 class="display">Tarvelon AI Nokrem</h1>
          <p class="muted">Works free by default. Open Settings to configure the model or add a key for higher rate limits.</p>
          <button class="primary" onClick={toggleSettings}>
            Open Settings
          </button>
        </div>
      }
    >
      <div class="agent-panel">
        <div
          class="agent-output"
          ref={(el) => {
            output = el;
            props.outputRef?.(el);
            onCleanup(keepLinksOutOfTabOrder(el));
          }}
          tabindex="0"
          role="region"
          aria-label={CONVERSATION_LABEL}
          onKeyDown={onOutputKeyDown}
        >
          <Show when={!showEmptyState()} fallback={<EmptyState onExample={useExample} />}>
            <MessageList messages={props.messages} scroller={() => output} />
            <Show when={props.toolExecutions.length > 0}>
              <div class="tool-cards">
                <For each={toolIds()}>
                  {(id) => (
                    <ToolCard
                      execution={toolById().get(id)}
                      tick={props.tick}
                      open={openCard() === id}
                      onToggle={() => setOpenCard(openCard() === id ? null : id)}
                    />
                  )}
                </For>
              </div>
            </Show>
            <Show when={props.isRunning && props.currentText}>
              <div class="message agent live">
                <div class="message-label">Agent</div>
                <Markdown text={props.currentText} live />
                <span class="caret" />
              </div>
            </Show>
            <Show when={showFinalText()}>
              <div class="message agent">
                <div class="message-label">Agent</div>
                <Markdown text={props.currentText} />
              </div>
            </Show>
          </Show>
        </div>
        <AgentInput
          text={text()}
          setText={setText}
          textareaRef={(el) => {
            textarea = el;
            props.inputRef?.(el);
          }}
          folders={workspace.folders()}
          foldersOpen={workspace.foldersOpen()}
          onCloseFolders={workspace.closeFolders}
          onRemoveFolder={workspace.removeFolder}
          image={workspace.image()}
          onRemoveImage={workspace.dropImage}
          isRunning={props.isRunning}
          hasMessages={hasMessages()}
          canRetry={canRetry()}
          planOnly={props.planOnly}
          onTogglePlan={props.onTogglePlan}
          onPickFolders={pickFolders}
          onAttachImage={attachImage}
          onRetry={props.onRetry}
          onExport={exportConversation}
          onNewConversation={props.onNewConversation}
          onStop={props.onStop}
          onSubmit={submit}
        />
      </div>
    </Show>
  );
}
