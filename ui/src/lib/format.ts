// Plain texts the screens share: an error's message and a byte count.
import { language } from '../locales';
import { numberFormat } from './dates';

export function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'number' || typeof error === 'boolean') return String(error);
  // A failure without a text of its own (nothing, or an object).
  return 'The command failed';
}

// In the window's language: "1,5 MB" in Czech, "1.5 MB" in English.
export function formatBytes(bytes: number, lang: string = language.value): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = value >= 10 ? 0 : 1;
  const number = numberFormat(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false }).format(value);
  return `${number} ${units[unit]}`;
}
