import { fillSlots, textOf, type AreaKey } from './index';

// The texts of a message's run options (the composer's "more" row) and of the
// options a run shows; the language tables hold them under "runs.".
export type RunTextKey = AreaKey<'runs'>;

export function rt(key: RunTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`runs.${key}`), values);
}
