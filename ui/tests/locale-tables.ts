import { describe, expect, it } from 'vitest';
import { languages, type LanguageCode } from '../src/locales';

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
