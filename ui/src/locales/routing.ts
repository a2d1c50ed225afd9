import { fillSlots, textOf, type AreaKey } from './index';

// The routing settings' texts; the language tables hold them under
// "routing.".
export type RoutingTextKey = AreaKey<'routing'>;

export function rot(key: RoutingTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`routing.${key}`), values);
}
