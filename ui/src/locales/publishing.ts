import { textOf, type AreaKey } from './index';

// The texts of the Publishing screen; the language tables hold them under
// "publishing.".
export type PublishingTextKey = AreaKey<'publishing'>;

export function pubt(key: PublishingTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`publishing.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
