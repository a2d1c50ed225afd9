import { fillSlots, textOf, type AreaKey } from './index';

// The chat list's filters, archiving and tags; the language tables hold them
// under "chatExtras.".
export type ChatExtraTextKey = AreaKey<'chatExtras'>;

export function ct(key: ChatExtraTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`chatExtras.${key}`), values);
}
