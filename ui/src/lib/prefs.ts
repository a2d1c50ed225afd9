import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { hasTable, language, loadTable, type LanguageCode } from '../locales';

// The window's own preferences, kept by the backend's preferences store.
export type Theme = 'system' | 'light' | 'dark';

export interface Preferences {
  theme: Theme;
  lang: LanguageCode;
  compactDock: boolean;
  // The dashboard's name-day country, 'off', or null when never chosen (the
  // interface language's country then).
  nameDayCountry: string | null;
}

export const defaultPreferences: Preferences = { theme: 'system', lang: 'en', compactDock: false, nameDayCountry: null };

export const nameDayCountries = ['at', 'bg', 'cz', 'de', 'dk', 'ee', 'es', 'fi', 'fr', 'gr', 'hr', 'hu', 'it', 'lt', 'lv', 'pl', 'ru', 'se', 'sk', 'us'];

function countryFrom(value: unknown): string | null {
  return typeof value === 'string' && (value === 'off' || nameDayCountries.includes(value)) ? value : null;
}

export const preferences = signal<Preferences>(defaultPreferences);
export const preferencesError = signal<string | null>(null);

export function preferencesFrom(stored: Record<string, unknown>): Preferences {
  const theme = stored.theme === 'light' || stored.theme === 'dark' ? stored.theme : 'system';
  const lang = typeof stored.lang === 'string' && hasTable(stored.lang) ? (stored.lang as LanguageCode) : 'en';
  return { theme, lang, compactDock: stored.compactDock === '1', nameDayCountry: countryFrom(stored.nameDayCountry) };
}

export function applyPreferences(prefs: Preferences): void {
  const root = document.documentElement;
  if (prefs.theme === 'system') delete root.dataset.theme;
  else root.dataset.theme = prefs.theme;
  root.lang = prefs.lang;
  language.value = prefs.lang;
}

// A table that does not load leaves the window in English.
async function tableFor(prefs: Preferences): Promise<Preferences> {
  try {
    await loadTable(prefs.lang);
    return prefs;
  } catch {
    return { ...prefs, lang: 'en' };
  }
}

export async function loadPreferences(): Promise<void> {
  carryingOver = Promise.resolve();
  try {
    const stored = await invoke<Record<string, unknown>>('load_state');
    preferences.value = await tableFor(preferencesFrom(stored && typeof stored === 'object' ? stored : {}));
    preferencesError.value = null;
  } catch (error) {
    preferencesError.value = error instanceof Error ? error.message : String(error);
    applyPreferences(preferences.value);
    return;
  }
  applyPreferences(preferences.value);
  // Off the start's path: the first frame does not wait for it.
  carryingOver = carryOverWebData();
}

// The last start's carry-over (below), for whoever must wait for it.
export let carryingOver: Promise<void> = Promise.resolve();

// Older versions kept the name-day country in the page's web storage, which
// the window no longer keeps on disk. Once, on the start that still opens
// that storage, the choice moves to the preferences (unless they already
// hold one) and the backend removes the old folders; a save that fails
// leaves them for the next start. Elsewhere the storage is empty and the
// backend does nothing.
export const oldCountryKey = 'velmar-nameday-country';

export async function carryOverWebData(): Promise<void> {
  let old: string | null = null;
  try {
    old = typeof localStorage !== 'undefined' ? localStorage.getItem(oldCountryKey) : null;
  } catch {
    old = null;
  }
  const country = countryFrom(old);
  try {
    if (country !== null && preferences.value.nameDayCountry === null) await savePreference('nameDayCountry', country);
    await invoke('retire_web_data');
  } catch {
    // Quiet: the next start tries again.
  }
}

const keyOf: Record<keyof Preferences, string> = { theme: 'theme', lang: 'lang', compactDock: 'compactDock', nameDayCountry: 'nameDayCountry' };

function textOf<K extends keyof Preferences>(key: K, value: Preferences[K]): string {
  if (key === 'compactDock') return value ? '1' : '0';
  return String(value);
}

// Shown at once; put back when the store refuses, with its message.
export async function savePreference<K extends keyof Preferences>(key: K, value: Preferences[K]): Promise<void> {
  const before = preferences.value;
  if (key === 'lang') await loadTable(value as LanguageCode);
  preferences.value = { ...before, [key]: value };
  applyPreferences(preferences.value);
  try {
    await invoke('save_entry', { key: keyOf[key], value: textOf(key, value) });
  } catch (error) {
    preferences.value = before;
    applyPreferences(before);
    throw error;
  }
}
