import { fillSlots, textOf, type AreaKey } from './index';

// The texts of reusing a reviewed skill for another agent, account or
// project, and of the project a skill is limited to; the language tables hold
// them under "skillReuse.".
export type ReuseTextKey = AreaKey<'skillReuse'>;

export function srt(key: ReuseTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`skillReuse.${key}`), values);
}
