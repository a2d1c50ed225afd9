import { fillSlots, textOf, type AreaKey } from './index';

// Settings › Phone access; the language tables hold them under "phone.".
export type PhoneTextKey = AreaKey<'phone'>;

export function ph(key: PhoneTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`phone.${key}`), values);
}
