import { fillSlots, textOf, type AreaKey } from './index';

// The Help screen's own texts; the language tables hold them under
// "helpScreen.".
export type HelpScreenTextKey = AreaKey<'helpScreen'>;

export function ht(key: HelpScreenTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`helpScreen.${key}`), values);
}
