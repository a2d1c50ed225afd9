import { fillSlots, textOf, type AreaKey } from './index';

// The avatar picker's texts; the language tables hold them under "avatars.".
type AvtTextKey = AreaKey<'avatars'>;

export function avt(key: AvtTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`avatars.${key}`), values);
}
