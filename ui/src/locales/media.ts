import { textOf, type AreaKey } from './index';

// The texts of the Media screen; the language tables hold them under
// "media.".
export type MediaTextKey = AreaKey<'media'>;

export function mt(key: MediaTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`media.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
