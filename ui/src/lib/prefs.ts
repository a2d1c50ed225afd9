import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { hasTable, language, loadTable, type LanguageCode } from '../locales';

// The window's own preferences, kept by the backend's preferences store.
export type Theme = 'system' | 'light' | 'dark';

export interface Preferences {
  theme: Theme;
  lang: LanguageCode;
  compactDock: boolean;
}

export const defaultPreferences: Preferences = { theme: 'system', lang: 'en', compactDock: false };

export const preferences = signal<Preferences>(defaultPreferences);
export const preferencesError = signal<string | null>(null);

export function preferencesFrom(stored: Record<string, unknown>): Preferences {
  const theme = stored.theme === 'light' || stored.theme === 'dark' ? stored.theme : 'system';
  const lang = typeof stored.lang === 'string' && hasTable(stored.lang) ? (stored.lang as LanguageCode) : 'en';
  return { theme, lang, compactDock: stored.compactDock === '1' };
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
  try {
    const stored = await invoke<Record<string, unknown>>('load_state');
    preferences.value = await tableFor(preferencesFrom(stored && typeof stored === 'object' ? stored : {}));
    preferencesError.value = null;
  } catch (error) {
    preferencesError.value = error instanceof Error ? error.message : String(error);
  }
  applyPreferences(preferences.value);
}

const keyOf: Record<keyof Preferences, string> = { theme: 'theme', lang: 'lang', compactDock: 'compactDock' };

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
