import { language } from '../locales';

// Dates, times, weekdays and numbers as the chosen interface language writes
// them, in the user's time zone. Every screen formats through here, never a
// bare toLocaleString(), which follows the web view's own language.

// A moment: a Date, or seconds since the epoch as the backend sends them.
export type Moment = Date | number;

const asDate = (when: Moment): Date => (typeof when === 'number' ? new Date(when * 1000) : when);

// The zone the system is set to, as the web view reports it.
export function userTimeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    return undefined;
  }
}

const formatters = new Map<string, Intl.DateTimeFormat>();

export function formatMoment(when: Moment, options: Intl.DateTimeFormatOptions, lang: string = language.value): string {
  const full = { timeZone: userTimeZone(), ...options };
  const key = `${lang}|${JSON.stringify(full)}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(lang, full);
    formatters.set(key, format);
  }
  return format.format(asDate(when));
}

// Date and time, as in a list row or a report.
export function formatDateTime(when: Moment): string {
  return formatMoment(when, { dateStyle: 'medium', timeStyle: 'short' });
}

export function formatDate(when: Moment): string {
  return formatMoment(when, { dateStyle: 'medium' });
}

// Day and month only, for recent dates in a list.
export function formatDayMonth(when: Moment): string {
  return formatMoment(when, { day: 'numeric', month: 'short' });
}

// A weekday's short name; 1 is Monday, 7 Sunday.
export function formatWeekday(day: number): string {
  // 2024-01-01 was a Monday; noon keeps the day whatever the zone.
  return formatMoment(new Date(Date.UTC(2024, 0, day, 12)), { weekday: 'short', timeZone: 'UTC' });
}

export function formatNumber(n: number): string {
  return new Intl.NumberFormat(language.value).format(n);
}
