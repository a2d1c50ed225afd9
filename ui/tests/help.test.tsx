import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { languages, language, loadTable, texts } from '../src/locales';
import { fillLabels, helpQuery, loadHelp, searchHelp, selectedArticle } from '../src/lib/help';
import { HelpColumn, HelpPane, helpLabels } from '../src/screens/Help';
import { helpCategories } from '../src/help/types';
import { areaTables, describeLocaleTables } from './locale-tables';
import { Toasts } from '../src/components/Toasts';

afterEach(() => {
  cleanup();
  setTransport(null);
  language.value = 'en';
  helpQuery.value = '';
  selectedArticle.value = null;
});

describeLocaleTables('help screen texts', areaTables('helpScreen'));

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// The articles every language carries, in the order the list shows them
// within their categories.
const articleKeys = [
  'first-account', 'first-task', 'modes', 'look', 'navigation', 'reception', 'write-while-working', 'images-files', 'dictation',
  'web-research', 'chat-model', 'context', 'stop-retry', 'approvals', 'answers', 'agent-browser', 'create-agent', 'agent-gallery',
  'permissions', 'personality', 'plugins', 'team', 'agent-plans', 'role-packs', 'create-project', 'project-instructions',
  'cloud-folder', 'files-window', 'dev-tools', 'subscription', 'api-key', 'local-ai', 'limits', 'renew', 'apps',
  'business-profile', 'company-voice', 'contacts', 'promotion', 'scheduled', 'chat-checks', 'watchers', 'news', 'workflows',
  'skills', 'todos', 'calendar', 'templates', 'knowledge', 'ideas-journal', 'vision', 'stats', 'office', 'notifications',
  'import', 'history', 'memory', 'app-lock', 'backups', 'phone', 'problems',
];

const textsOf = (article: { s: string[]; n?: string }) => [...article.s, article.n ?? ''].join(' ');

describe('help articles', () => {
  it('have the same articles, categories and placeholders in every language', async () => {
    const en = await loadHelp('en');
    expect(Object.keys(en.a)).toEqual(articleKeys);
    for (const { code } of languages) {
      const table = await loadHelp(code);
      expect(Object.keys(table.cats).sort(), code).toEqual([...helpCategories].sort());
      expect(Object.keys(table.a), code).toEqual(articleKeys);
      for (const [key, article] of Object.entries(table.a)) {
        expect(article.c, `${code} ${key}`).toBe(en.a[key].c);
        expect(article.s.length, `${code} ${key}`).toBe(en.a[key].s.length);
        expect(Boolean(article.n), `${code} ${key} note`).toBe(Boolean(en.a[key].n));
        expect(placeholders(textsOf(article)), `${code} ${key}`).toEqual(placeholders(textsOf(en.a[key])));
        expect(article.t.trim() && article.k.trim(), `${code} ${key}`).toBeTruthy();
      }
    }
    // Every category has at least one article.
    for (const category of helpCategories) expect(Object.values(en.a).some((a) => a.c === category), category).toBe(true);
  });

  it('names every screen and control with the window’s own label in each language', async () => {
    for (const { code } of languages) {
      await loadTable(code);
      language.value = code;
      const labels = helpLabels();
      const table = await loadHelp(code);
      for (const [name, label] of Object.entries(labels)) {
        expect(label.trim(), `${code} ${name}`).not.toBe('');
        expect(label, `${code} ${name}`).not.toMatch(/\{\w+\}/);
      }
      for (const [key, article] of Object.entries(table.a)) {
        for (const text of [...article.s, article.n ?? '']) expect(fillLabels(text, labels), `${code} ${key}`).not.toMatch(/\{\w+\}/);
      }
    }
    // The labels follow the language: a German step names the German button.
    language.value = 'de';
    const de = await loadHelp('de');
    expect(fillLabels(de.a['create-agent'].s[0], helpLabels())).toContain(texts('de').newAgent);
  });

  it('finds by every word, ignoring case and accents, and takes a hostile query as plain text', async () => {
    const cs = await loadHelp('cs');
    const labels = { accounts: 'Účty', settings: 'Nastavení' };
    expect(searchHelp(cs, 'ZALOHY obnoveni', labels)).toEqual(['backups']);
    // A label filled into the steps is found too.
    expect(searchHelp(cs, 'účty', labels)).toContain('api-key');
    for (const hostile of ['.*', '(?:', '<img src=x onerror=alert(1)>', '\\', '[a-z]+']) expect(searchHelp(cs, hostile, labels)).toEqual([]);
    // Brackets are text like any other: they find the steps that hold them.
    expect(searchHelp(cs, '(https', labels)).toEqual(['calendar']);
    expect(searchHelp(cs, '   ', labels)).toHaveLength(Object.keys(cs.a).length);
    expect(fillLabels('Open {settings} and {unknown}', labels)).toBe('Open Nastavení and {unknown}');
  });

  it('lists the articles by category, shows one with the window labels, and shows no markup from the query', async () => {
    language.value = 'de';
    const { container } = render(
      <>
        <HelpColumn />
        <HelpPane />
      </>,
    );
    await screen.findByText('Erste Schritte');
    fireEvent.input(screen.getByLabelText('Hilfe durchsuchen'), { target: { value: 'sicherung' } });
    await waitFor(() => expect(container.querySelectorAll('[data-article]')).toHaveLength(1));
    fireEvent.click(container.querySelector('[data-article=backups]')!);
    expect(screen.getByTestId('help-article').textContent).not.toContain('{settings}');
    fireEvent.input(screen.getByLabelText('Hilfe durchsuchen'), { target: { value: '<b>x</b>' } });
    expect(await screen.findByTestId('help-none')).toBeTruthy();
    expect(container.querySelector('[data-testid=help-none] b')).toBeNull();
  });

  it('opens product links through the backend and says its refusal', async () => {
    const sent = answeringBackend(({ name }) => {
      if (name === 'open_link') throw new Error('This link is not allowed');
      return null;
    });
    render(
      <>
        <HelpPane />
        <Toasts />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Write to support' }));
    expect(await screen.findByText('The link did not open: This link is not allowed')).toBeTruthy();
    expect(sent.find((m) => m.name === 'open_link')?.args).toEqual({ url: 'mailto:support@velmar.app' });
  });
});
