import { batch, createSignal } from 'solid-js';
import * as bridge from '../bridge.js';
import { errorBlock, errorText } from '../lib/errors.js';
import { keepUnchanged } from '../lib/keep.js';
import { applyAgentEvent } from '../lib/runEvents.js';
import { runRequest } from '../lib/submit.js';

const EMPTY_RUN = { taskId: null, task: null, text: '', tools: [] };

// Said to a screen reader when a run ends (the page shows the reply or the error).
export const REPLY_DONE_NOTICE = 'The agent has replied.';
export const errorNotice = (reason) => `The agent stopped with an error: ${reason || 'Unknown error'}`;

// The task state of the page: the list, the task on display and the agent run. The
// run's text and tool cards are kept with the id of the task they belong to, so the
// events of a run never land on another task the user looks at meanwhile.
export function createTaskFlow() {
  const [tasks, setTasks] = createSignal([]);
  const [activeTask, setActiveTask] = createSignal(null);
  const [messages, setMessages] = createSignal([]);
  const [isRunning, setIsRunning] = createSignal(false);
  const [planOnly, setPlanOnly] = createSignal(false);
  const [run, setRun] = createSignal(EMPTY_RUN);
  // A new object for every notice, so the same words said twice are said again.
  const [notice, setNotice] = createSignal(null);
  const announce = (text) => setNotice({ text });
  let toolSequence = 0;

  // Reloaded lists keep the objects that did not change, so their rows stay as built.
  const showMessages = (list) => setMessages((shown) => keepUnchanged(shown, list));

  const shownId = () => activeTask()?.id ?? null;
  const runInView = () => run().taskId === shownId();
  const currentText = () => (runInView() ? run().text : '');
  const toolExecutions = () => (runInView() ? run().tools : []);
  // The call itself was rejected: its error block stays in view even when the stored
  // task could not be marked failed (a store that takes no more writes).
  const runFailed = () => runInView() && Boolean(run().failed);

  function clearRunUnlessRunning(taskId = null) {
    if (!isRunning()) setRun({ ...EMPTY_RUN, taskId });
  }

  async function loadTasks() {
    try {
      const list = await bridge.listTasks();
      setTasks((shown) => keepUnchanged(shown, list));
    } catch (err) {
      console.error('Failed to load tasks:', err);
    }
  }

  async function loadMessages(taskId) {
    try {
      const list = await bridge.getTaskMessages(taskId);
      if (shownId() === taskId) showMessages(list);
    } catch (err) {
      console.error('Failed to load task messages:', err);
    }
  }

  function selectTask(task) {
    const running = isRunning() && run().taskId === task.id;
    setActiveTask(running && run().task ? run().task : task);
    setMessages([]);
    clearRunUnlessRunning(task.id);
    return loadMessages(task.id);
  }

  function newTaskView() {
    setActiveTask(null);
    setMessages([]);
    clearRunUnlessRunning(null);
  }

  function unsavedMessage(taskId, content) {
    const now = Date.now();
    return { id: `temp-${now}`, task_id: taskId, role: 'user', content, timestamp: now };
  }

  async function runAgent(task, message, projectPath) {
    // Together, so the live row never shows the previous run's text as this one's.
    batch(() => {
      setIsRunning(true);
      setRun({ taskId: task.id, task, text: '', tools: [] });
    });
    let failure = null;
    const onEvent = (event) => {
      const before = run();
      if (before.taskId !== task.id) return;
      if (event?.type === 'error') failure = event.message ?? '';
      const after = applyAgentEvent(before, event, Date.now(), ++toolSequence);
      setRun(after);
      if (after.task !== before.task && shownId() === task.id) setActiveTask(after.task);
    };
    try {
      await bridge.runTaskAgent(runRequest(task.id, message, projectPath, planOnly()), onEvent);
    } catch (err) {
      failure = errorText(err);
      setRun((r) => ({ ...r, text: errorBlock(failure), failed: true }));
    } finally {
      announce(failure === null ? REPLY_DONE_NOTICE : errorNotice(failure));
      setIsRunning(false);
      await reloadAfterRun(task.id);
    }
  }

  async function reloadAfterRun(taskId) {
    try {
      const fresh = await bridge.getTask(taskId);
      if (fresh) {
        setActiveTask(fresh);
        setRun((r) => ({ ...r, task: fresh }));
      }
      const stored = await bridge.getTaskMessages(taskId);
      if (shownId() === taskId) showMessages(stored);
    } catch (err) {
      console.error('Failed to reload task:', err);
    }
    await loadTasks();
  }

  async function startTask(title, message, projectPath) {
    let task;
    try {
      task = await bridge.createTask(title, message, projectPath);
    } catch (err) {
      console.error('Failed to create task:', err);
      setRun({ ...EMPTY_RUN, taskId: shownId(), text: errorBlock(errorText(err)) });
      announce(errorNotice(errorText(err)));
      return;
    }
    setActiveTask(task);
    setMessages([unsavedMessage(task.id, message)]);
    await loadTasks();
    await runAgent(task, message, projectPath);
  }

  async function continueTask(message, projectPath) {
    const task = activeTask();
    if (!task) return;
    setMessages((list) => [...list, unsavedMessage(task.id, message)]);
    await runAgent(task, message, projectPath || task.project_path || undefined);
  }

  function retry() {
    const lastUser = [...messages()].reverse().find((m) => m.role === 'user');
    if (!lastUser || isRunning()) return;
    return continueTask(lastUser.content, activeTask()?.project_path || undefined);
  }

  async function stop() {
    try {
      await bridge.cancelAgent();
    } catch (err) {
      console.error('cancel_agent not available:', err);
    }
  }

  async function deleteTask(id) {
    try {
      await bridge.deleteTask(id);
    } catch (err) {
      console.error('Failed to delete task:', err);
      return;
    }
    if (shownId() === id) newTaskView();
    await loadTasks();
  }

  async function clearFailed() {
    for (const task of tasks().filter((t) => t.status === 'failed')) {
      try {
        await bridge.deleteTask(task.id);
        if (shownId() === task.id) newTaskView();
      } catch (err) {
        console.error('Failed to delete task:', err);
      }
    }
    await loadTasks();
  }

  return {
    tasks,
    activeTask,
    messages,
    isRunning,
    planOnly,
    currentText,
    toolExecutions,
    runFailed,
    notice,
    togglePlanOnly: () => setPlanOnly((v) => !v),
    loadTasks,
    selectTask,
    newTaskView,
    startTask,
    continueTask,
    retry,
    stop,
    deleteTask,
    clearFailed,
  };
}
