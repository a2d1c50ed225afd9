import { describe, expect, it } from 'vitest';
import { language, languages, loadTable } from '../src/locales';
import { scheduleTables, st, type ScheduleTextKey } from '../src/locales/schedules';
import { en, type TextKey } from '../src/locales/en';
import { organiserDataTables, type OrganiserDataTextKey } from '../src/locales/organiser_data';
import { workflowTables, type WorkflowTextKey } from '../src/locales/workflows';
import { fileTables, type FileTextKey } from '../src/locales/files';
import { teamTables, type TeamTextKey } from '../src/locales/teams';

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

describe('Automation screen texts', () => {
  const base = scheduleTables.en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = scheduleTables[code];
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
  const base = organiserDataTables.en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = organiserDataTables[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as OrganiserDataTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Files screen texts', () => {
  const base = fileTables.en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = fileTables[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as FileTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Workflows screen texts', () => {
  const base = workflowTables.en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = workflowTables[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as WorkflowTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});

describe('Team texts', () => {
  const base = teamTables.en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = teamTables[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as TeamTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});
