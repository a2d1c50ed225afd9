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

// English first; other languages register a table with the same keys as
// they arrive. A language without a table shows English.
const tables: Partial<Record<LanguageCode, Texts>> = { en };

export function hasTable(code: string): boolean {
  return code in tables;
}

export function texts(language = 'en'): Texts {
  return tables[language as LanguageCode] ?? en;
}

export const language = signal<LanguageCode>('en');

// One text of the current language, with {name} slots filled in.
export function t(key: TextKey, values?: Record<string, string | number>): string {
  const text = texts(language.value)[key] ?? en[key];
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
