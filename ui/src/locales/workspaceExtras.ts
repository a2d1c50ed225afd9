import { fillSlots, textOf, type AreaKey } from './index';

// Texts of the restore-point coverage of a run and of the automatic
// conversation summaries; the language tables hold them under
// "workspaceExtras.".
export type ExtraTextKey = AreaKey<'workspaceExtras'>;

export function xt(key: ExtraTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`workspaceExtras.${key}`), values);
}
