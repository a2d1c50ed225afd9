import { fillSlots, textOf, type AreaKey } from './index';

// The texts of the Vision screen (vision boards); the language tables hold
// them under "boards.".
export type BoardTextKey = AreaKey<'boards'>;

export function bt(key: BoardTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`boards.${key}`), values);
}
