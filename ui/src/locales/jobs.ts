import { fillSlots, textOf, type AreaKey } from './index';

// The texts of long jobs the window waits for (a tool-server test, a draft):
// their progress, their stop and what a stop left; the language tables hold them
// under "jobs.".
export type JobTextKey = AreaKey<'jobs'>;

export function jt(key: JobTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`jobs.${key}`), values);
}
