import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '../../src/lib/markdown.js';

describe('renderMarkdown', () => {
  it('renders nothing for empty text', () => {
    expect(renderMarkdown('')).toBe('');
  });

  it('keeps target on links and strips scripts and event attributes', () => {
    const html = renderMarkdown(
      'See <a href="https://example.org" target="_blank">here</a><script>alert(1)</script><img src="x.png" onerror="alert(2)">',
    );
    expect(html).toContain('target="_blank"');
    expect(html).not.toContain('<script');
    expect(html).not.toContain('onerror');
  });

  it('uses GitHub-flavoured Markdown without turning single line breaks into breaks', () => {
    const html = renderMarkdown('| a |\n|---|\n| 1 |\n\none\ntwo ~~gone~~');
    expect(html).toContain('<table>');
    expect(html).toContain('<del>gone</del>');
    expect(html).not.toContain('<br>');
  });
});
