#include "window/desktop_notice.h"

#include <memory>
#include <mutex>

#include <libnotify/notify.h>

#include "prompts/notification_target.h"

namespace velmar::window {

namespace {

// One per notice: the target is remembered only when this notice is
// clicked, so a notice that is merely shown never moves the window.
struct ClickHandler {
  std::function<void()> on_click;
  nlohmann::json target;
};

void clicked(NotifyNotification*, char*, gpointer data) {
  auto* handler = static_cast<ClickHandler*>(data);
  if (!handler->target.is_null()) prompts::set_notification_target(handler->target);
  if (handler->on_click) handler->on_click();
}

void closed(NotifyNotification* notice, gpointer) { g_object_unref(G_OBJECT(notice)); }

}  // namespace

schedules::Notifier libnotify_notifier(std::function<void()> on_click) {
  auto shared_click = std::make_shared<std::function<void()>>(std::move(on_click));
  return [shared_click](const std::string& title, const std::string& body, const nlohmann::json& target) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Velmar"); });
    if (!ready) return;
    NotifyNotification* notice = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (!notice) return;
    // The default action is a click on the notice itself; the notice lives
    // until the server closes it so that the click can still arrive.
    notify_notification_add_action(notice, "default", "Open", clicked,
                                   new ClickHandler{*shared_click, target},
                                   [](gpointer data) { delete static_cast<ClickHandler*>(data); });
    g_signal_connect(notice, "closed", G_CALLBACK(closed), nullptr);
    if (!notify_notification_show(notice, nullptr)) g_object_unref(G_OBJECT(notice));
  };
}

}  // namespace velmar::window
