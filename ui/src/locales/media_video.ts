import { textOf, type AreaKey } from './index';

// The texts of the Media screen's video work (job form, player, engine line);
// the language tables hold them under "mediaVideo.".
export type VideoTextKey = AreaKey<'mediaVideo'>;

export function vt(key: VideoTextKey, values?: Record<string, string | number>): string {
  const text = textOf(`mediaVideo.${key}`);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
