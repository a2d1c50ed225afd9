import { fillSlots, textOf, type AreaKey } from './index';

// The team run texts (the start dialog and the team panel of a chat); the
// language tables hold them under "teams.".
export type TeamTextKey = AreaKey<'teams'>;

export function tt(key: TeamTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`teams.${key}`), values);
}
