import { describe, expect, it } from 'vitest';
import { languages, loadTable } from '../src/locales';
import { en, type TextKey } from '../src/locales/en';

const slots = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('locale tables', () => {
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', async (code) => {
    const table = await loadTable(code);
    expect(Object.keys(table).sort()).toEqual(Object.keys(en).sort());
    for (const key of Object.keys(en) as TextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(en[key]));
    }
  });
});
