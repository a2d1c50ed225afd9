import { textOf, type AreaKey } from './index';

// The texts of the marketing parts of the Media screen (posting rhythm, week
// plan, newsletters) and of the marketing guides in an agent's setup; the
// language tables hold them under "marketing.".
export type MarketingTextKey = AreaKey<'marketing'>;

export function mkt(key: MarketingTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`marketing.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
