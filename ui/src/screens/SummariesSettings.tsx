import { SettingSwitch, switchedOn } from '../components/SettingSwitch';
import { xt } from '../locales/workspaceExtras';

export const summariesSettingId = 'conversation-summaries';

// On unless the setting says false, as the follow-up after each run reads it.
export function summariesEnabled(settings: Record<string, unknown>[]): boolean {
  return switchedOn(settings, summariesSettingId);
}

// Settings → Conversation summaries: the switch of the automatic summaries
// of long chats.
export function SummariesSettings() {
  return <SettingSwitch id={summariesSettingId} name="conversationSummaries" title={xt('summariesTitle')} hint={xt('summariesHint')} label={xt('summariesSwitch')} testId="summaries-settings" />;
}
