import { Show, createEffect, createSignal, on, onCleanup, onMount } from 'solid-js';
import { isConfigured, isLoading, load, showSettings, toggleSettings } from './stores/settings.js';
import { createTaskFlow } from './stores/tasks.js';
import { createWorkspace } from './stores/workspace.js';
import { columnsFor, gridColumns } from './lib/layout.js';
import { closeOnEscape } from './lib/keyboard.js';
import LoadingScreen from './views/LoadingScreen.jsx';
import TaskSidebar from './views/TaskSidebar.jsx';
import AgentPanel from './views/AgentPanel.jsx';
import TaskPanel from './views/TaskPanel.jsx';
import SettingsView from './views/SettingsView.jsx';
import SkillsView from './views/SkillsView.jsx';
import McpSettingsView from './views/McpSettingsView.jsx';
import SetupOverlay from './views/SetupOverlay.jsx';

export default function App() {
  const flow = createTaskFlow();
  const workspace = createWorkspace();
  const [showSkills, setShowSkills] = createSignal(false);
  const [showMcp, setShowMcp] = createSignal(false);
  const [showSetup, setShowSetup] = createSignal(false);
  const [tick, setTick] = createSignal(0);

  // Elapsed times on the tool cards refresh once a second.
  const timer = setInterval(() => setTick((t) => t + 1), 1000);
  onCleanup(() => clearInterval(timer));

  const [width, setWidth] = createSignal(window.innerWidth);
  const onResize = () => setWidth(window.innerWidth);
  window.addEventListener('resize', onResize);
  onCleanup(() => window.removeEventListener('resize', onResize));
  const columns = () => columnsFor(width());
  const [panelOpen, setPanelOpen] = createSignal(false);
  createEffect(() => {
    if (columns().folded && panelOpen()) onCleanup(closeOnEscape(() => setPanelOpen(false)));
  });

  // The input takes the focus back when what held it went away: the text area itself
  // while it was disabled for a run, the onboarding card, the "+" that cleared the view.
  // While a run has the input disabled, the focus waits on the conversation (where the
  // reply streams and the keys scroll it) instead of falling to the page body.
  let agentInput;
  let output;
  let parked = false;
  const focusInput = () => {
    if (agentInput?.isConnected && !agentInput.disabled) agentInput.focus();
  };
  const focusLost = () => [null, document.body, agentInput].includes(document.activeElement);
  createEffect(
    on(
      flow.isRunning,
      (running) => {
        if (running) {
          parked = focusLost() && Boolean(output?.isConnected);
          if (parked) output.focus({ preventScroll: true });
          return;
        }
        if (focusLost() || (parked && document.activeElement === output)) focusInput();
        parked = false;
      },
      { defer: true },
    ),
  );
  createEffect(on(showSetup, (shown) => !shown && focusInput(), { defer: true }));
  const newTask = () => {
    flow.newTaskView();
    focusInput();
  };

  onMount(async () => {
    await load();
    await flow.loadTasks();
    if (!isConfigured()) setShowSetup(true);
  });

  const closeSettings = () => {
    if (showSettings()) toggleSettings();
  };
  const footer = {
    onSkills: () => {
      setShowSkills((v) => !v);
      closeSettings();
      setShowMcp(false);
    },
    onMcp: () => {
      setShowMcp((v) => !v);
      closeSettings();
      setShowSkills(false);
    },
    onSettings: () => {
      setShowSkills(false);
      setShowMcp(false);
      toggleSettings();
    },
  };

  return (
    <Show when={!isLoading()} fallback={<LoadingScreen />}>
      <div
        class="app agent-layout"
        inert={showSetup() || undefined}
        classList={{ 'panel-folded': columns().folded }}
        style={{ 'grid-template-columns': gridColumns(columns()) }}
      >
        <TaskSidebar
          tasks={flow.tasks()}
          activeTaskId={flow.activeTask()?.id ?? null}
          onSelect={flow.selectTask}
          onDelete={flow.deleteTask}
          onFocusInput={focusInput}
          onClearFailed={flow.clearFailed}
          onNewTask={newTask}
          {...footer}
        />
        <main class="main-area">
          <Show when={showSettings()}>
            <SettingsView />
          </Show>
          <Show when={!showSettings() && showSkills()}>
            <SkillsView onClose={() => setShowSkills(false)} />
          </Show>
          <Show when={!showSettings() && !showSkills() && showMcp()}>
            <McpSettingsView onClose={() => setShowMcp(false)} />
          </Show>
          <Show when={!showSettings() && !showSkills() && !showMcp()}>
            <AgentPanel
              currentText={flow.currentText()}
              isRunning={flow.isRunning()}
              activeTask={flow.activeTask()}
              messages={flow.messages()}
              toolExecutions={flow.toolExecutions()}
              runFailed={flow.runFailed()}
              planOnly={flow.planOnly()}
              tick={tick()}
              onNewTask={flow.startTask}
              onContinueTask={flow.continueTask}
              onNewConversation={newTask}
              onStop={flow.stop}
              onRetry={flow.retry}
              onTogglePlan={flow.togglePlanOnly}
              workspace={workspace}
              inputRef={(el) => (agentInput = el)}
              outputRef={(el) => (output = el)}
            />
          </Show>
        </main>
        <aside class="task-panel-container">
          <Show when={columns().folded}>
            <button
              class="task-panel-toggle"
              title={panelOpen() ? 'Hide task panel' : 'Show task panel'}
              aria-label={panelOpen() ? 'Hide task panel' : 'Show task panel'}
              aria-expanded={panelOpen()}
              onClick={() => setPanelOpen(!panelOpen())}
            >
              <span class="toggle-arrow">{panelOpen() ? '›' : '‹'}</span>
              <span class="toggle-label">Task</span>
            </button>
          </Show>
          <Show when={!columns().folded || panelOpen()}>
            <TaskPanel activeTask={flow.activeTask()} isRunning={flow.isRunning()} toolExecutions={flow.toolExecutions()} />
          </Show>
        </aside>
      </div>
      <Show when={showSetup()}>
        <SetupOverlay onComplete={() => setShowSetup(false)} />
      </Show>
      <div class="visually-hidden" role="status" aria-live="polite">
        <Show when={flow.notice()} keyed>
          {(notice) => <span>{notice.text}</span>}
        </Show>
      </div>
    </Show>
  );
}
