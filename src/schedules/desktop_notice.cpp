#include "schedules/desktop_notice.h"

#include <mutex>

#include <libnotify/notify.h>

namespace velmar::schedules {

Notifier desktop_notifier() {
  return [](const std::string& title, const std::string& body, const Json&) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Velmar"); });
    if (!ready) return;
    NotifyNotification* notice = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (!notice) return;
    (void)notify_notification_show(notice, nullptr);
    g_object_unref(G_OBJECT(notice));
  };
}

}  // namespace velmar::schedules
