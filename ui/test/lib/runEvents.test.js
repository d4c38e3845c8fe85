import { describe, expect, it } from 'vitest';
import { applyAgentEvent } from '../../src/lib/runEvents.js';

const task = { id: 't', status: 'running', plan: null, current_step: 0 };
const start = { task, text: '', tools: [] };

function play(events, state = start) {
  let seq = 0;
  return events.reduce((s, [event, now]) => applyAgentEvent(s, event, now ?? 100, ++seq), state);
}

describe('applyAgentEvent', () => {
  it('replaces the text instead of appending', () => {
    const s = play([[{ type: 'text', content: 'Hel' }], [{ type: 'text', content: 'Hello' }]]);
    expect(s.text).toBe('Hello');
  });

  it('turns a plan into pending steps and follows step events', () => {
    const s = play([
      [{ type: 'plan', steps: [{ step: 1, description: 'Look' }, { step: 2, description: 'Fix' }] }],
      [{ type: 'step_start', step: 1 }],
      [{ type: 'step_done', step: 1 }],
      [{ type: 'step_start', step: 2 }],
    ]);
    expect(s.task.plan).toEqual([
      { step: 1, description: 'Look', status: 'completed' },
      { step: 2, description: 'Fix', status: 'running' },
    ]);
    expect(s.task.current_step).toBe(2);
  });

  it('ignores steps without a plan and step numbers the plan lacks', () => {
    expect(play([[{ type: 'step_start', step: 1 }]])).toBe(start);
    const planned = play([[{ type: 'plan', steps: [{ step: 1, description: 'a' }] }]]);
    expect(play([[{ type: 'step_start', step: 9 }], [{ type: 'step_done', step: 9 }]], planned)).toBe(planned);
  });

  it('gives tools started in the same millisecond distinct ids', () => {
    const s = play([
      [{ type: 'tool_start', tool: 'bash', input: { command: 'a' } }, 500],
      [{ type: 'tool_start', tool: 'grep', input: { pattern: 'b' } }, 500],
    ]);
    expect(s.tools.map((t) => t.startedAt)).toEqual([500, 500]);
    expect(new Set(s.tools.map((t) => t.id)).size).toBe(2);
  });

  it('completes each tool with its own end in the usual order', () => {
    const s = play([
      [{ type: 'tool_start', tool: 'bash', input: {} }, 1],
      [{ type: 'tool_end', tool: 'bash', result: 'one', success: true }, 2],
      [{ type: 'tool_start', tool: 'bash', input: {} }, 3],
      [{ type: 'tool_end', tool: 'bash', result: 'two', success: false }, 4],
    ]);
    expect(s.tools.map((t) => [t.status, t.result, t.endedAt])).toEqual([
      ['completed', 'one', 2],
      ['error', 'two', 4],
    ]);
  });

  it('ends the later of two running entries of one tool first', () => {
    const s = play([
      [{ type: 'tool_start', tool: 'bash', input: {} }, 1],
      [{ type: 'tool_start', tool: 'bash', input: {} }, 2],
      [{ type: 'tool_end', tool: 'bash', result: 'x', success: true }, 3],
    ]);
    expect(s.tools.map((t) => t.status)).toEqual(['running', 'completed']);
  });

  it('changes nothing for a tool_end without a running entry', () => {
    expect(play([[{ type: 'tool_end', tool: 'git', result: 'x', success: true }]])).toBe(start);
  });

  it('marks done and error, the error replacing the text with the error block', () => {
    expect(play([[{ type: 'done', total_turns: 2 }]]).task.status).toBe('completed');
    const s = play([[{ type: 'text', content: 'partial' }], [{ type: 'error', message: 'HTTP error: 429' }]]);
    expect(s.task.status).toBe('failed');
    expect(s.text).toMatch(/^\*\*Something went wrong\.\*\*\n\n\*\*Reason:\*\* HTTP error: 429\n\nRate limit hit/);
  });

  it('ignores turn_complete and unknown events', () => {
    expect(play([[{ type: 'turn_complete', turn: 1 }], [{ type: 'nonsense' }]])).toBe(start);
  });
});
