#pragma once
// Desktop notices over libnotify, installed as the schedules' notifier maker
// when the window starts.
#include <functional>

#include "schedules/services.h"

namespace velmar::window {

// A notifier that shows each notice on the desktop; a click on it stores
// that notice's target for the window and calls `on_click` (on the main
// loop). Showing alone stores nothing. A missing notification service drops
// the notice.
schedules::Notifier libnotify_notifier(std::function<void()> on_click);

}  // namespace velmar::window
