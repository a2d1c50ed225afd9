import { fillSlots, textOf, type AreaKey } from './index';

// What a tool request card shows of the action, and how a run card tells of
// an approval answer that did not come from the user; the language tables hold
// them under "approvalGuard.".
export type GuardTextKey = AreaKey<'approvalGuard'>;

export function gt(key: GuardTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`approvalGuard.${key}`), values);
}
