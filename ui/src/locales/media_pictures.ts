import { textOf, type AreaKey } from './index';

// The texts of the Media screen's picture work (brand kit, cleaned photos,
// post previews, job results); the language tables hold them under
// "mediaPictures.".
export type PictureTextKey = AreaKey<'mediaPictures'>;

export function pxt(key: PictureTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`mediaPictures.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
