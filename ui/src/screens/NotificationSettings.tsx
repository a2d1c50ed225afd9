import { SettingSwitch } from '../components/SettingSwitch';
import { t } from '../locales';

// Settings → Notifications: whether finished runs and posts are told on the
// desktop. The engine never shows them while Velmar has the focus.
export function NotificationSettings() {
  return <SettingSwitch id="run-notifications" name="runNotifications" title={t('notificationsTitle')} hint={t('runNoticesHint')} label={t('runNoticesSwitch')} testId="notification-settings" />;
}
