import { fillSlots, textOf, type AreaKey } from './index';

// The project card on a project's page; the language tables hold them under
// "projectCard.".
export type ProjectCardTextKey = AreaKey<'projectCard'>;

export function pc(key: ProjectCardTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`projectCard.${key}`), values);
}
