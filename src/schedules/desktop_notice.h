#pragma once
// Desktop notices of the window application (libnotify).
#include <functional>

#include "schedules/services.h"

namespace velmar::schedules {

// The window event sent when the user clicks a notice: the window comes
// forward and asks `notification_target` where to go.
inline constexpr std::string_view kNotificationOpenedEvent = "halyx:notification-opened";

// A notifier that shows each notice on the desktop and remembers its target
// for the window; a click on it calls `on_click` (on the main loop). A
// missing notification service drops the notice.
Notifier desktop_notifier(std::function<void()> on_click = {});

}  // namespace velmar::schedules
