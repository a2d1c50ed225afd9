import { fillSlots, textOf, type AreaKey } from './index';

// The business profile's texts; the language tables hold them under
// "business.".
export type BusinessTextKey = AreaKey<'business'>;

export function bt(key: BusinessTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`business.${key}`), values);
}
