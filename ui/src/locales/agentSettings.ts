import { fillSlots, textOf, type AreaKey } from './index';

// The agent editor's run settings and the folders for agents; the language
// tables hold them under "agentSettings.".
export type AgentSettingTextKey = AreaKey<'agentSettings'>;

export function at(key: AgentSettingTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`agentSettings.${key}`), values);
}
