import { fillSlots, textOf, type AreaKey } from './index';

// The Dashboard screen's texts and its settings; the language tables hold
// them under "dashboard.".
export type DashboardTextKey = AreaKey<'dashboard'>;

export function dt(key: DashboardTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`dashboard.${key}`), values);
}
