import { describe, expect, it } from 'vitest';
import { composeMessage, joinFolders, runRequest, taskTitle } from '../../src/lib/submit.js';

describe('taskTitle', () => {
  it.each([
    ['a'.repeat(50), 'a'.repeat(50)],
    ['a'.repeat(51), 'a'.repeat(50) + '...'],
    ['first line\nsecond line', 'first line'],
    ['é'.repeat(51), 'é'.repeat(50) + '...'],
  ])('%s', (text, want) => {
    expect(taskTitle(text)).toBe(want);
  });
});

describe('composeMessage and the run request', () => {
  it('appends an attached image as a marker after a blank line', () => {
    expect(composeMessage('look', 'data:image/png;base64,AAA')).toBe('look\n\n[ATTACHED_IMAGE: data:image/png;base64,AAA]');
    expect(composeMessage('look', undefined)).toBe('look');
  });

  it('joins mounted folders with a bare comma', () => {
    expect(joinFolders(['/home/a', '/srv/b c'])).toBe('/home/a,/srv/b c');
    expect(joinFolders([])).toBeUndefined();
  });

  it('leaves project_path out when there is none and keeps the field order', () => {
    expect(JSON.stringify(runRequest('t1', 'hi', undefined, false))).toBe(
      '{"task_id":"t1","message":"hi","max_turns":25,"plan_only":false}',
    );
    expect(JSON.stringify(runRequest('t1', 'hi', '/a,/b', true))).toBe(
      '{"task_id":"t1","message":"hi","project_path":"/a,/b","max_turns":25,"plan_only":true}',
    );
  });
});
