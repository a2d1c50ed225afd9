// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '../src/lib/markdown';

describe('answers as Markdown', () => {
  it('renders Markdown and removes anything that could run or load', () => {
    const html = renderMarkdown('# Title\n\n**bold** `code`\n\n<script>alert(1)</script><img src="https://x/y.png" onerror="alert(2)"><iframe src="https://x"></iframe>\n\n<a href="javascript:alert(3)">bad</a>');
    expect(html).toContain('<h1>Title</h1>');
    expect(html).toContain('<strong>bold</strong>');
    expect(html).toContain('<code>code</code>');
    for (const bad of ['<script', 'onerror', '<img', '<iframe', 'javascript:', 'href=']) expect(html).not.toContain(bad);
  });

  it('turns web links into backend-opened links that never navigate', () => {
    const html = renderMarkdown('See [the docs](https://example.com/a?b=1) and <a href="https://x.org" target="_blank">x</a>.');
    const box = document.createElement('div');
    box.innerHTML = html;
    const links = [...box.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('data-href'))).toEqual(['https://example.com/a?b=1', 'https://x.org']);
    expect(links.every((a) => !a.hasAttribute('href') && !a.hasAttribute('target'))).toBe(true);
  });
});
