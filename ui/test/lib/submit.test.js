import { describe, expect, it } from 'vitest';
import { composeMessage, joinFolders, runRequest, shortenImageMarkers, taskTitle } from '../../src/lib/submit.js';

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

describe('shortenImageMarkers', () => {
  const photo = 'A'.repeat(4 * 700_000); // base64 of 2,100,000 bytes

  it.each([
    ['a short data URL stays whole', 'see\n\n[ATTACHED_IMAGE: data:image/png;base64,QUJD]', 'see\n\n[ATTACHED_IMAGE: data:image/png;base64,QUJD]'],
    ['a photo keeps its head and its size', `look\n\n[ATTACHED_IMAGE: data:image/jpeg;base64,${photo}]`, 'look\n\n[ATTACHED_IMAGE: data:image/jpeg;base64,AAAAAAAAAAAA… (2.0 MB)]'],
    ['padding is not counted', `[ATTACHED_IMAGE: data:image/png;base64,${'B'.repeat(1362)}==]`, '[ATTACHED_IMAGE: data:image/png;base64,BBBBBBBBBBBB… (1021 B)]'],
    ['kilobytes', `[ATTACHED_IMAGE: data:image/gif;base64,${'C'.repeat(4096)}]`, '[ATTACHED_IMAGE: data:image/gif;base64,CCCCCCCCCCCC… (3.0 KB)]'],
    ['every marker of a message, text around them kept', `a [ATTACHED_IMAGE: data:x/y;base64,${'D'.repeat(40)}] b [ATTACHED_IMAGE: data:x/y;base64,${'E'.repeat(40)}] c`, 'a [ATTACHED_IMAGE: data:x/y;base64,DDDDDDDDDDDD… (30 B)] b [ATTACHED_IMAGE: data:x/y;base64,EEEEEEEEEEEE… (30 B)] c'],
    ['a marker without its closing bracket is left as typed', `[ATTACHED_IMAGE: data:image/png;base64,${'F'.repeat(40)}`, `[ATTACHED_IMAGE: data:image/png;base64,${'F'.repeat(40)}`],
    ['a marker holding no data URL is left as typed', `[ATTACHED_IMAGE: ${'G'.repeat(40)}]`, `[ATTACHED_IMAGE: ${'G'.repeat(40)}]`],
    ['text without a marker', 'just [brackets] and data:', 'just [brackets] and data:'],
  ])('%s', (_, text, want) => {
    expect(shortenImageMarkers(text)).toBe(want);
  });

  it('leaves the message that is sent whole', () => {
    const message = composeMessage('look', `data:image/jpeg;base64,${photo}`);
    shortenImageMarkers(message);
    expect(message).toHaveLength('look\n\n[ATTACHED_IMAGE: data:image/jpeg;base64,]'.length + photo.length);
  });
});
