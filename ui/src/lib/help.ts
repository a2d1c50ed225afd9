import { signal } from '@preact/signals';
import type { LanguageCode } from '../locales';
import { helpCategories, type HelpArticle, type HelpCategory, type HelpTable } from '../help/types';

// The help articles load with the language that shows them, one module a
// language, so the main bundle carries none of them.
const loaders: Record<LanguageCode, () => Promise<HelpTable>> = {
  en: () => import('../help/en').then((m) => m.help),
  cs: () => import('../help/cs').then((m) => m.help),
  de: () => import('../help/de').then((m) => m.help),
  es: () => import('../help/es').then((m) => m.help),
  fr: () => import('../help/fr').then((m) => m.help),
  it: () => import('../help/it').then((m) => m.help),
  nl: () => import('../help/nl').then((m) => m.help),
  pl: () => import('../help/pl').then((m) => m.help),
  pt: () => import('../help/pt').then((m) => m.help),
};

export const helpTables = signal<Partial<Record<LanguageCode, HelpTable>>>({});
export const selectedArticle = signal<string | null>(null);
export const helpQuery = signal('');

export async function loadHelp(code: LanguageCode): Promise<HelpTable> {
  const known = helpTables.value[code];
  if (known) return known;
  const table = await (loaders[code] ?? loaders.en)();
  helpTables.value = { ...helpTables.value, [code]: table };
  return table;
}

// A step's {screen} placeholders filled with the window's own labels;
// names it does not know stay as written.
export function fillLabels(text: string, labels: Record<string, string>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => labels[name] ?? whole);
}

const fold = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

// The articles that hold every word of the query (case and accents ignored)
// in their title, search words, steps or note. The query is only ever
// compared as plain text.
export function searchHelp(table: HelpTable, query: string, labels: Record<string, string>): string[] {
  const words = fold(query).split(/\s+/).filter(Boolean).slice(0, 20);
  const keys = Object.keys(table.a);
  if (!words.length) return keys;
  return keys.filter((key) => {
    const a: HelpArticle = table.a[key];
    const haystack = fold([a.t, a.k, ...a.s, a.n ?? ''].map((part) => fillLabels(part, labels)).join(' '));
    return words.every((word) => haystack.includes(word));
  });
}

// The found articles by category, in the categories' order.
export function byCategory(table: HelpTable, keys: string[]): { category: HelpCategory; keys: string[] }[] {
  return helpCategories.map((category) => ({ category, keys: keys.filter((key) => table.a[key]?.c === category) })).filter((group) => group.keys.length);
}
