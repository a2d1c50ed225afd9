import { fillSlots, textOf, type AreaKey } from './index';

// The Automation screen's texts; the language tables hold them under
// "schedules.".
export type ScheduleTextKey = AreaKey<'schedules'>;

export function st(key: ScheduleTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`schedules.${key}`), values);
}
