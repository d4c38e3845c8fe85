import { errorBlock } from './errors.js';

// What one "agent-event" does to the state of the run it belongs to:
// { task, text, tools }. Returns a new state; the old one is left untouched.
export function applyAgentEvent(state, event, now, sequence) {
  switch (event?.type) {
    case 'text':
      return { ...state, text: event.content ?? '' };
    case 'plan':
      if (!state.task) return state;
      return {
        ...state,
        task: {
          ...state.task,
          plan: (event.steps ?? []).map((s) => ({ step: s.step, description: s.description, status: 'pending' })),
        },
      };
    case 'step_start':
      return updateStep(state, event.step, 'running', true);
    case 'step_done':
      return updateStep(state, event.step, 'completed', false);
    case 'tool_start':
      return {
        ...state,
        tools: [
          ...state.tools,
          {
            // Two tools may start within one millisecond; the sequence keeps their cards apart.
            id: `${now}-${sequence}`,
            tool: event.tool,
            status: 'running',
            input: event.input,
            startedAt: now,
          },
        ],
      };
    case 'tool_end': {
      let index = -1;
      for (let i = state.tools.length - 1; i >= 0; i--) {
        if (state.tools[i].tool === event.tool && state.tools[i].status === 'running') {
          index = i;
          break;
        }
      }
      if (index < 0) return state;
      const tools = state.tools.slice();
      tools[index] = {
        ...tools[index],
        status: event.success ? 'completed' : 'error',
        result: event.result,
        endedAt: now,
      };
      return { ...state, tools };
    }
    case 'done':
      return state.task ? { ...state, task: { ...state.task, status: 'completed' } } : state;
    case 'error':
      return {
        ...state,
        task: state.task ? { ...state.task, status: 'failed' } : state.task,
        text: errorBlock(event.message ?? ''),
      };
    default:
      return state;
  }
}

function updateStep(state, number, status, setCurrent) {
  const task = state.task;
  if (!task || !Array.isArray(task.plan) || !task.plan.length) return state;
  if (!task.plan.some((s) => s.step === number)) return state;
  const plan = task.plan.map((s) => (s.step === number ? { ...s, status } : s));
  return { ...state, task: { ...task, plan, ...(setCurrent ? { current_step: number } : {}) } };
}
