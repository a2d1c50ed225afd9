import { describe, expect, it, vi } from 'vitest';
import { fillSlots, language, languages, loadTable, t } from '../src/locales';
import { formatDateTime, formatMoment, formatNumber, formatWeekday, numberFormat } from '../src/lib/dates';
import { formatBytes } from '../src/lib/format';
import { st, type ScheduleTextKey } from '../src/locales/schedules';
import { en, type TextKey } from '../src/locales/en';
import type { OrganiserDataTextKey } from '../src/locales/organiser_data';
import type { WorkflowTextKey } from '../src/locales/workflows';
import type { FileTextKey } from '../src/locales/files';
import type { TeamTextKey } from '../src/locales/teams';
import type { BoardTextKey } from '../src/locales/boards';
import type { MediaTextKey } from '../src/locales/media';
import type { PictureTextKey } from '../src/locales/media_pictures';
import { areaTables } from './locale-tables';

const slots = (text: string) => [...new Set([...text.matchAll(/\{(\w+)(?:\}|, plural,)/g)].map((m) => m[1]))].sort();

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

describe('Automation screen texts', () => {
  const base = areaTables('schedules').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('schedules')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as ScheduleTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });

  it('follow the chosen language and fill the slots', () => {
    try {
      language.value = 'de';
      expect(st('notStarted', { name: 'Morgens', error: 'kein Agent' })).toBe('„Morgens“ wurde nicht gestartet: kein Agent');
      language.value = 'fr';
      expect(st('title')).toBe('Planifications');
    } finally {
      language.value = 'en';
    }
  });
});

describe('Knowledge, Calendars and Contacts texts', () => {
  const base = areaTables('organiserData').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('organiserData')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as OrganiserDataTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Files screen texts', () => {
  const base = areaTables('files').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('files')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as FileTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Vision screen texts', () => {
  const base = areaTables('boards').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('boards')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as BoardTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Media screen texts', () => {
  const base = areaTables('media').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('media')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as MediaTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Media picture texts', () => {
  const base = areaTables('mediaPictures').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('mediaPictures')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as PictureTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Workflows screen texts', () => {
  const base = areaTables('workflows').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('workflows')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as WorkflowTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Team texts', () => {
  const base = areaTables('teams').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('teams')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as TeamTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('counts and dates in the chosen language', () => {
  it.each([
    ['en', [0, 1, 2, 5], ['0 changed files', '1 changed file', '2 changed files', '5 changed files']],
    ['cs', [1, 2, 5, 22], ['1 změněný soubor', '2 změněné soubory', '5 změněných souborů', '22 změněných souborů']],
    ['pl', [1, 3, 5, 22], ['1 zmieniony plik', '3 zmienione pliki', '5 zmienionych plików', '22 zmienione pliki']],
    ['fr', [0, 1, 2], ['0 fichier modifié', '1 fichier modifié', '2 fichiers modifiés']],
  ] as const)('%s words a count of changed files by its plural rules', async (code, counts, words) => {
    await loadTable(code);
    try {
      language.value = code;
      expect(counts.map((count) => t('changedFiles', { count }))).toEqual(words);
    } finally {
      language.value = 'en';
    }
  });

  it('fills slots inside a plural form, and an exact form beats the category', () => {
    const text = '{count, plural, =0 {nothing for {name}} one {# skill for {name}} other {# skills for {name}}}!';
    expect([0, 1, 3].map((count) => fillSlots(text, { count, name: 'Ada' }, 'en'))).toEqual(['nothing for Ada!', '1 skill for Ada!', '3 skills for Ada!']);
    expect(fillSlots('{count, plural, one {# x}', { count: 1 }, 'en')).toBe('{count, plural, one {# x}');
  });

  it('a Czech workspace writes dates, times, weekdays and numbers in Czech', () => {
    try {
      language.value = 'cs';
      const evening = new Date(Date.UTC(2027, 0, 1, 18, 0));
      expect(formatMoment(evening, { dateStyle: 'medium', timeStyle: 'short', timeZone: 'Europe/Prague' })).toBe('1. 1. 2027 19:00');
      expect(formatMoment(evening, { weekday: 'long', day: 'numeric', month: 'long', timeZone: 'Europe/Prague' })).toBe('pátek 1. ledna');
      expect([1, 2, 3, 4, 5, 6, 7].map(formatWeekday)).toEqual(['po', 'út', 'st', 'čt', 'pá', 'so', 'ne']);
      expect(formatNumber(12345.5).replace(/\s/g, ' ')).toBe('12 345,5');
      // The user's own zone when none is asked for: what the system says.
      expect(formatDateTime(evening)).toBe(new Intl.DateTimeFormat('cs', { dateStyle: 'medium', timeStyle: 'short' }).format(evening));
      language.value = 'en';
      expect(formatWeekday(1)).toBe('Mon');
    } finally {
      language.value = 'en';
    }
  });

  // Each formatter holds native memory until the collector runs: a list row
  // drawn again must reuse them, not make one (or one to ask the zone) each time.
  it('makes a formatter once per language and options, however often a list is drawn', () => {
    const made = { dates: 0, numbers: 0 };
    const Dates = Intl.DateTimeFormat;
    const Numbers = Intl.NumberFormat;
    const dates = vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(((...args: ConstructorParameters<typeof Dates>) => {
      made.dates += 1;
      return new Dates(...args);
    }) as unknown as typeof Dates);
    const numbers = vi.spyOn(Intl, 'NumberFormat').mockImplementation(((...args: ConstructorParameters<typeof Numbers>) => {
      made.numbers += 1;
      return new Numbers(...args);
    }) as unknown as typeof Numbers);
    try {
      const when = new Date(Date.UTC(2027, 0, 1, 18, 0));
      const first = formatDateTime(when);
      for (let i = 0; i < 200; i++) {
        expect(formatDateTime(when)).toBe(first);
        formatNumber(i);
        formatBytes(5000 + i);
      }
      expect(made.dates).toBeLessThanOrEqual(2);
      expect(made.numbers).toBeLessThanOrEqual(3);
      expect(numberFormat('en', { maximumFractionDigits: 1 })).toBe(numberFormat('en', { maximumFractionDigits: 1 }));
    } finally {
      dates.mockRestore();
      numbers.mockRestore();
    }
  });
});
