import { describe, expect, it } from 'vitest';
import { errorBlock, errorHint, errorText } from '../../src/lib/errors.js';

describe('errorText reads every rejection shape', () => {
  it.each([
    ['null', null, 'Unknown error'],
    ['undefined', undefined, 'Unknown error'],
    ['a plain string from the shell', 'invalid args `id` for command `get_task`', 'invalid args `id` for command `get_task`'],
    ['a command body rejection', { message: 'API key not configured' }, 'API key not configured'],
    ['an Error', new Error('boom'), 'boom'],
    ['an object with a non-text message', { message: 42 }, '42'],
    ['a number', 7, '7'],
    ['an object without message', { code: 1 }, '[object Object]'],
  ])('%s', (_name, input, want) => {
    expect(errorText(input)).toBe(want);
  });
});

const RATE = 'Rate limit hit. Open Settings, verify your commercial key is saved, then retry. If the issue persists contact Tarvelon support.';
const KEY = 'API key rejected. Open Settings → verify your key is saved correctly and test the connection.';
const TIME = 'The request timed out — the AI server may be busy. Retry in a moment.';
const NET = 'Cannot reach the AI server. Check your internet connection.';
const OTHER = 'You can retry the task, rephrase it, or check your internet connection.';

describe('errorHint picks the first matching rule', () => {
  it.each([
    ['HTTP error: 429 Too Many Requests', RATE],
    ['Rate-Limit exceeded', RATE],
    ['ratelimit', RATE],
    ['rate  limit (two blanks) does not match the rate rule', OTHER],
    ['API error: 401', KEY],
    ['Unauthorized', KEY],
    ['invalid_api_key', OTHER],
    ['Invalid key', KEY],
    ['invalidkey', KEY],
    ['Request TIMEOUT', TIME],
    ['operation timed out', TIME],
    ['timed-out', TIME],
    ['Network unreachable', NET],
    ['Failed to connect to host', NET],
    ['econnrefused', NET],
    ['429 and connect: the earlier rule wins', RATE],
    ['Something odd', OTHER],
    ['', OTHER],
  ])('%s', (text, want) => {
    expect(errorHint(text)).toBe(want);
  });
});

describe('errorBlock', () => {
  it('writes the reason and the hint as Markdown', () => {
    expect(errorBlock('HTTP error: 429')).toBe(`**Something went wrong.**\n\n**Reason:** HTTP error: 429\n\n${RATE}`);
  });
  it('names an unknown error when the text is empty', () => {
    expect(errorBlock('')).toBe(`**Something went wrong.**\n\n**Reason:** Unknown error\n\n${OTHER}`);
  });
});
