import { describe, expect, it } from 'vitest';
import { exportFileName, exportMarkdown } from '../../src/lib/exportText.js';

describe('exportFileName', () => {
  it.each([
    ['Fix: the build!', 'fix__the_build__export.md'],
    ['Résumé 2', 'r_sum__2_export.md'],
    ['ABC', 'abc_export.md'],
  ])('%s', (title, want) => {
    expect(exportFileName(title)).toBe(want);
  });
});

describe('exportMarkdown', () => {
  const when = new Date(2025, 0, 2, 3, 4, 5);
  const task = { title: 'Clean up' };
  const messages = [
    { role: 'user', content: 'List files' },
    { role: 'assistant', content: 'Done.' },
  ];

  it('writes the heading, the messages and no tool section without tools', () => {
    expect(exportMarkdown(task, messages, [], when)).toBe(
      [
        '# Clean up',
        `*Exported from Tarvelon AI Nokrem — ${when.toLocaleString()}*`,
        '',
        '## You\nList files\n',
        '## Agent\nDone.\n',
      ].join('\n'),
    );
  });

  it('lists tool outputs with argument, status and a cut result', () => {
    const tools = [
      { tool: 'bash', input: { command: 'c'.repeat(90) }, status: 'completed', result: 'r'.repeat(4001) },
      { tool: 'docker_list', input: {}, status: 'error' },
      { tool: 'read_file', input: { path: 'a.txt' }, status: 'completed', result: 'hello' },
    ];
    const text = exportMarkdown(task, [], tools, when);
    expect(text.split('## Tool Outputs\n')[1]).toBe(
      [
        '',
        `### Terminal — ${'c'.repeat(80)} (completed)`,
        '```',
        'r'.repeat(4000) + '\n[truncated]',
        '```',
        '',
        '### Docker (error)',
        '',
        '### Read File — a.txt (completed)',
        '```',
        'hello',
        '```',
        '',
      ].join('\n'),
    );
  });
});
