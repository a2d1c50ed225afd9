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

  it('drops image maps and every address outside links', () => {
    const html = renderMarkdown(
      '<map name="m"><area shape="rect" coords="0,0,9999,9999" href="https://evil.example/"></map>' +
        '<p href="https://evil.example/p">p</p><span data-href="javascript:alert(1)" role="link">s</span>' +
        '<a data-href="file:///etc/passwd">no address</a><blockquote xlink:href="https://evil.example/q">q</blockquote>',
    );
    const box = document.createElement('div');
    box.innerHTML = html;
    expect(box.querySelector('area, map')).toBeNull();
    expect(html).not.toContain('evil.example');
    expect(box.querySelectorAll('[href]').length).toBe(0);
    expect(box.querySelectorAll('[data-href]').length).toBe(0);
    expect(box.textContent).toContain('no address');
  });
});
