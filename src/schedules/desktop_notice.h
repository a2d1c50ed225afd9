#pragma once
// Desktop notices of the window application. The notifier itself (libnotify)
// belongs to the window module, which installs its maker when the window
// starts; in a process without a window a notice is dropped.
#include <functional>

#include "schedules/services.h"

namespace velmar::schedules {

// The window event sent when the user clicks a notice: the window comes
// forward and asks `notification_target` where to go.
inline constexpr std::string_view kNotificationOpenedEvent = "halyx:notification-opened";

// Makes a notifier that shows each notice on the desktop and remembers its
// target for the window; a click on it calls `on_click` (on the main loop).
using DesktopNotifierMaker = std::function<Notifier(std::function<void()> on_click)>;

// Called once by the window module before the setup step runs.
void install_desktop_notifier(DesktopNotifierMaker maker);

// The installed maker's notifier; one that drops every notice when none is
// installed.
Notifier desktop_notifier(std::function<void()> on_click = {});

}  // namespace velmar::schedules
