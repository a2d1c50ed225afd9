#pragma once
// The small desktop framework that Velmar's window runs on (GTK 3 +
// WebKitGTK 4.1). This header is the contract between the framework layer and
// the application code above it (window start-up, setup step, dispatcher);
// the toolkit-free part lives in platform/window_handle.h.
#include <nlohmann/json.hpp>

#include "platform/window_handle.h"

namespace velmar::gtk {

using Json = nlohmann::json;
using platform::AppHandle;
using platform::CommandHandler;
using platform::CommandReply;
using platform::ManagedState;
using platform::SetupStep;

}  // namespace velmar::gtk
