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

// The text with its {name} slots filled in; unknown slots stay as they are.
export function fillSlots(text: string, values?: Record<string, string | number>): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

// One text of the current language, with {name} slots filled in.
export function t(key: TextKey, values?: Record<string, string | number>): string {
  return fillSlots(texts(language.value)[key] ?? en[key], values);
}
