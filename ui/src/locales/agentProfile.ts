import { fillSlots, textOf, type AreaKey } from './index';

// How an agent addresses the user and the projects it works in; the language
// tables hold them under "agentProfile.".
export type AgentProfileTextKey = AreaKey<'agentProfile'>;

export function aa(key: AgentProfileTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`agentProfile.${key}`), values);
}
