import { describe, expect, it } from 'vitest';
import {
  cardArgument,
  cardIcon,
  cardLabel,
  cardResultText,
  elapsedText,
  panelDetail,
  panelLabel,
} from '../../src/lib/tools.js';

describe('tool labels', () => {
  it.each([
    ['bash', '⚡', 'Terminal', 'Terminal'],
    ['grep', '🔍', 'Search', 'Search Code'],
    ['docker_list', '🐳', 'Docker', 'Docker List'],
    ['spawn_background', '🔧', 'spawn_background', 'Background Process'],
    ['opencode_run', '🔧', 'opencode_run', 'Multi-Agent Task'],
    ['mcp_srv_lookup', '🔧', 'mcp_srv_lookup', 'mcp_srv_lookup'],
  ])('%s', (tool, icon, card, panel) => {
    expect([cardIcon(tool), cardLabel(tool), panelLabel(tool)]).toEqual([icon, card, panel]);
  });
});

describe('cardArgument takes the first text field in input order', () => {
  it.each([
    ['command before cwd', { command: 'ls -la', cwd: '/tmp' }, 'ls -la'],
    ['edit_file shows old_string', { new_string: 'b', old_string: 'a', path: '/x' }, 'a'],
    ['content is skipped', { content: 'body', path: 'notes.md' }, 'notes.md'],
    ['non-text fields are skipped', { limit: 5, recursive: true, path: 'src' }, 'src'],
    ['no text field', { limit: 5 }, null],
    ['null input', null, null],
    ['array input', ['a'], null],
  ])('%s', (_name, input, want) => {
    expect(cardArgument(input)).toBe(want);
  });
});

describe('panelDetail', () => {
  const long = 'x'.repeat(43);
  it.each([
    ['read_file', { path: 'C:\\work\\src\\main.rs' }, 'main.rs'],
    ['list_dir', { path: '/home/me/project/' }, 'project'],
    ['write_file', {}, null],
    ['bash', { command: 'x'.repeat(42) }, 'x'.repeat(42)],
    ['bash', { command: long }, 'x'.repeat(42) + '…'],
    ['web_search', { query: 'solid js' }, 'solid js'],
    ['grep', { pattern: 'TODO' }, '/TODO/'],
    ['glob', { pattern: '**/*.js' }, '**/*.js'],
    ['web_fetch', { url: 'https://docs.example.org/a/b?c=1' }, 'docs.example.org'],
    ['web_fetch', { url: 'not a url at all, but quite a long text indeed' }, 'not a url at all, but quite a long text in'],
    ['git', { command: 'status' }, 'status'],
    ['docker_run', { image: 'busybox' }, null],
  ])('%s %j', (tool, input, want) => {
    expect(panelDetail(tool, input)).toBe(want);
  });
});

describe('elapsedText', () => {
  it.each([
    [{ startedAt: 1000, endedAt: 1400 }, 0, ''],
    [{ startedAt: 1000, endedAt: 1500 }, 0, '1s'],
    [{ startedAt: 1000, endedAt: 3600 }, 0, '3s'],
    [{ startedAt: 1000 }, 11_400, '10s'],
  ])('%j at %i', (execution, now, want) => {
    expect(elapsedText(execution, now)).toBe(want);
  });
});

describe('cardResultText', () => {
  it('keeps 2000 characters whole and cuts longer ones with an ellipsis line', () => {
    expect(cardResultText('a'.repeat(2000))).toBe('a'.repeat(2000));
    expect(cardResultText('a'.repeat(2001))).toBe('a'.repeat(2000) + '\n…');
  });
  it('never splits a character outside the basic plane', () => {
    const text = '😀'.repeat(2001);
    expect(cardResultText(text)).toBe('😀'.repeat(2000) + '\n…');
  });
});
