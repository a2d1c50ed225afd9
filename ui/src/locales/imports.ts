import { fillSlots, textOf, type AreaKey } from './index';

// The chat import's list of chosen files and its per-chat destinations; the
// language tables hold them under "imports.".
export type ImportTextKey = AreaKey<'imports'>;

export function imt(key: ImportTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`imports.${key}`), values);
}
