import { signal } from '@preact/signals';
import { en, type TextKey, type Texts } from './en';

export type { TextKey, Texts };

// The nine interface languages, by the code the preferences store accepts.
export const languages = [
  { code: 'en', name: 'English' },
  { code: 'cs', name: 'Čeština' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'pl', name: 'Polski' },
  { code: 'pt', name: 'Português' },
] as const;

export type LanguageCode = (typeof languages)[number]['code'];

// English is built in; the other tables load when chosen, so the first
// screen does not wait for eight languages it may never show.
const loaders: Record<Exclude<LanguageCode, 'en'>, () => Promise<Texts>> = {
  cs: () => import('./cs').then((m) => m.cs),
  de: () => import('./de').then((m) => m.de),
  es: () => import('./es').then((m) => m.es),
  fr: () => import('./fr').then((m) => m.fr),
  it: () => import('./it').then((m) => m.it),
  nl: () => import('./nl').then((m) => m.nl),
  pl: () => import('./pl').then((m) => m.pl),
  pt: () => import('./pt').then((m) => m.pt),
};

const tables = signal<Partial<Record<LanguageCode, Texts>>>({ en });

export function hasTable(code: string): boolean {
  return languages.some((l) => l.code === code);
}

export async function loadTable(code: LanguageCode): Promise<Texts> {
  const have = tables.value[code];
  if (have) return have;
  const table = await loaders[code as Exclude<LanguageCode, 'en'>]();
  tables.value = { ...tables.value, [code]: table };
  return table;
}

export function texts(language = 'en'): Texts {
  return tables.value[language as LanguageCode] ?? en;
}

export const language = signal<LanguageCode>('en');

const pluralRules = new Map<string, Intl.PluralRules>();

// The plural category of a count in a language (one, few, many, other…).
export function pluralOf(count: number, lang: string = language.value): Intl.LDMLPluralRule {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return rules.select(count);
}

// Picks the form of a `{count, plural, one {# file} other {# files}}` block
// for its count: the exact `=N` form, else the language's category, else
// `other`; `#` stands for the count.
function fillPlurals(text: string, values: Record<string, string | number>, lang: string): string {
  const start = /\{(\w+), plural,/g;
  let out = '';
  let from = 0;
  for (let found = start.exec(text); found; found = start.exec(text)) {
    const forms: Record<string, string> = {};
    let at = found.index + found[0].length;
    let closed = false;
    while (at < text.length) {
      const head = /^\s*(=?\w+)\s*\{|^\s*\}/.exec(text.slice(at));
      if (!head) break;
      at += head[0].length;
      if (!head[1]) {
        closed = true;
        break;
      }
      let depth = 1;
      let end = at;
      for (; end < text.length && depth > 0; end++) depth += text[end] === '{' ? 1 : text[end] === '}' ? -1 : 0;
      forms[head[1]] = text.slice(at, end - 1);
      at = end;
    }
    // An unfinished block, or one whose count is not given, stays as written.
    if (!closed || !(found[1] in values)) continue;
    const count = Number(values[found[1]]);
    const form = Number.isFinite(count) ? (forms[`=${count}`] ?? forms[pluralOf(count, lang)] ?? forms.other) : forms.other;
    out += text.slice(from, found.index) + (form ?? '').replace(/#/g, String(values[found[1]] ?? ''));
    from = at;
    start.lastIndex = at;
  }
  return out + text.slice(from);
}

// The text with its {name} slots and plural blocks filled in; unknown slots
// stay as they are.
export function fillSlots(text: string, values?: Record<string, string | number>, lang: string = language.value): string {
  if (!values) return text;
  const chosen = text.includes(', plural,') ? fillPlurals(text, values, lang) : text;
  return chosen.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

// One text of the current language, its slots unfilled.
export function textOf(key: TextKey): string {
  return texts(language.value)[key] ?? en[key];
}

// Whether the tables have a text for the key (a key made from a value).
export function hasText(key: string): key is TextKey {
  return key in en;
}

// The keys of one area's texts: the tables hold an area's `name` as
// `<area>.name`, and its screens ask for `name` through the area's own
// function (boards.ts's bt, for example).
export type AreaKey<Area extends string> = TextKey extends infer Key
  ? Key extends `${Area}.${infer Name}`
    ? Name
    : never
  : never;

// One text of the current language, with {name} slots filled in.
export function t(key: TextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(key), values);
}
