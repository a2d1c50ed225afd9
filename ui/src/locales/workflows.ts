import { fillSlots, textOf, type AreaKey } from './index';

// The Workflows screen's texts; the language tables hold them under
// "workflows.".
export type WorkflowTextKey = AreaKey<'workflows'>;

export function wt(key: WorkflowTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`workflows.${key}`), values);
}
