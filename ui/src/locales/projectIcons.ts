import { fillSlots, textOf, type AreaKey } from './index';

// The project icon picker's own texts; the language tables hold them under
// "projectIcons.".
type PtTextKey = AreaKey<'projectIcons'>;

export function pt(key: PtTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`projectIcons.${key}`), values);
}
