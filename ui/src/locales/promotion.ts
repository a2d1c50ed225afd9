import { fillSlots, textOf, type AreaKey } from './index';

// Settings › Promotion accounts. Service names, the backend's messages and
// the services' own scope notes are shown as they come; the language tables hold
// them under "promotion.".
export type PromotionTextKey = AreaKey<'promotion'>;

export function pro(key: PromotionTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`promotion.${key}`), values);
}
