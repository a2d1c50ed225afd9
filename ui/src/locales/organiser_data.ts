import { textOf, type AreaKey } from './index';

// The texts of the organiser's Knowledge, Calendars and Contacts sections;
// the language tables hold them under "organiserData.".
export type OrganiserDataTextKey = AreaKey<'organiserData'>;

export function ot(key: OrganiserDataTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`organiserData.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
