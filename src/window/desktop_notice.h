#pragma once
// Desktop notices over libnotify, installed as the schedules' notifier maker
// when the window starts.
#include <functional>

#include "schedules/services.h"

namespace velmar::window {

// A notifier that shows each notice on the desktop and remembers its target
// for the window; a click on it calls `on_click` (on the main loop). A
// missing notification service drops the notice.
schedules::Notifier libnotify_notifier(std::function<void()> on_click);

}  // namespace velmar::window
