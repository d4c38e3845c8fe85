import { createSignal } from 'solid-js';
import * as bridge from '../bridge.js';
import { errorBlock, errorText } from '../lib/errors.js';
import { applyAgentEvent } from '../lib/runEvents.js';
import { runRequest } from '../lib/submit.js';

const EMPTY_RUN = { taskId: null, task: null, text: '', tools: [] };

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
  let toolSequence = 0;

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
      setTasks(await bridge.listTasks());
    } catch (err) {
      console.error('Failed to load tasks:', err);
    }
  }

  async function loadMessages(taskId) {
    try {
      const list = await bridge.getTaskMessages(taskId);
      if (shownId() === taskId) setMessages(list);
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
    setIsRunning(true);
    setRun({ taskId: task.id, task, text: '', tools: [] });
    const onEvent = (event) => {
      const before = run();
      if (before.taskId !== task.id) return;
      const after = applyAgentEvent(before, event, Date.now(), ++toolSequence);
      setRun(after);
      if (after.task !== before.task && shownId() === task.id) setActiveTask(after.task);
    };
    try {
      await bridge.runTaskAgent(runRequest(task.id, message, projectPath, planOnly()), onEvent);
    } catch (err) {
      setRun((r) => ({ ...r, text: errorBlock(errorText(err)), failed: true }));
    } finally {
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
      if (shownId() === taskId) setMessages(stored);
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
