import { describe, expect, it } from 'vitest';
import { languages, type LanguageCode } from '../src/locales';
import { en } from '../src/locales/en';
import { cs } from '../src/locales/cs';
import { de } from '../src/locales/de';
import { es } from '../src/locales/es';
import { fr } from '../src/locales/fr';
import { it as itTable } from '../src/locales/it';
import { nl } from '../src/locales/nl';
import { pl } from '../src/locales/pl';
import { pt } from '../src/locales/pt';

const languageTables: Record<LanguageCode, Record<string, string>> = { en, cs, de, es, fr, it: itTable, nl, pl, pt };

// One area's texts in every language, by their names within the area
// ("boards.visionTitle" is the boards area's "visionTitle").
export function areaTables(area: string): Record<LanguageCode, Record<string, string>> {
  const prefix = `${area}.`;
  const view = (table: Record<string, string>) =>
    Object.fromEntries(Object.entries(table).filter(([key]) => key.startsWith(prefix)).map(([key, text]) => [key.slice(prefix.length), text]));
  const out = Object.fromEntries(languages.map(({ code }) => [code, view(languageTables[code])])) as Record<LanguageCode, Record<string, string>>;
  if (Object.keys(out.en).length === 0) throw new Error(`no texts of the area ${area}`);
  return out;
}

const slots = (text: string) => [...new Set([...text.matchAll(/\{(\w+)(?:\}|, plural,)/g)].map((m) => m[1]))].sort();

// Every language of a built-in table has the English keys, none empty, with the same slots.
export function describeLocaleTables(title: string, tables: Record<LanguageCode, Record<string, string>>): void {
  describe(title, () => {
    it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
      const table = tables[code];
      const base = tables.en;
      expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
      for (const key of Object.keys(base)) {
        expect(table[key].trim(), `${code}.${key}`).not.toBe('');
        expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
      }
    });
  });
}
