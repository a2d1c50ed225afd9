import { language } from '../locales';

// Dates, times, weekdays and numbers as the chosen interface language writes
// them, in the user's time zone. Every screen formats through here, never a
// bare toLocaleString(), which follows the web view's own language.

// A moment: a Date, or seconds since the epoch as the backend sends them.
export type Moment = Date | number;

const asDate = (when: Moment): Date => (typeof when === 'number' ? new Date(when * 1000) : when);

// Each Intl formatter the engine makes holds some 40 KB outside the
// JavaScript heap until the collector takes it, which it is in no hurry to
// do: a list drawn again and again grew the page by megabytes. So the zone
// is asked for once a minute (it follows a change of the system's zone),
// and formatters are made once per language and options.
const zoneEveryMs = 60_000;
let zone: { name: string | undefined; at: number } | null = null;

// The zone the system is set to, as the web view reports it.
export function userTimeZone(): string | undefined {
  const at = Date.now();
  if (zone && at - zone.at < zoneEveryMs && at >= zone.at) return zone.name;
  let name: string | undefined;
  try {
    name = Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    name = undefined;
  }
  zone = { name, at };
  return name;
}

const formatters = new Map<string, Intl.DateTimeFormat>();
const numberFormatters = new Map<string, Intl.NumberFormat>();

// A number formatter of the language with these options, made once.
export function numberFormat(lang: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  const key = `${lang}|${JSON.stringify(options)}`;
  let format = numberFormatters.get(key);
  if (!format) {
    format = new Intl.NumberFormat(lang, options);
    numberFormatters.set(key, format);
  }
  return format;
}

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
  return numberFormat(language.value).format(n);
}
