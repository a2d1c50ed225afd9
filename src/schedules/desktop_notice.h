#pragma once
// Desktop notices of the window application (libnotify).
#include "schedules/services.h"

namespace velmar::schedules {
// A notifier that shows each notice on the desktop; a missing notification
// service drops it.
Notifier desktop_notifier();
}  // namespace velmar::schedules
