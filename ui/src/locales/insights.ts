import { textOf, type AreaKey } from './index';

// The texts of the Statistics screen and of Settings → Help (the support
// report and problem reports); the language tables hold them under "insights.".
export type InsightTextKey = AreaKey<'insights'>;

export function st(key: InsightTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`insights.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
