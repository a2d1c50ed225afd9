#pragma once
#include "app/dispatcher/dispatcher.h"
#include "phone/router.h"

namespace velmar::app {

// What the phone server and the phone settings need of the application.
Result<phone::PhoneContext> phone_context(gtk::AppHandle& app);

// mobile_action (phone access: status, switch, relay route, pairing codes,
// paired phones).
void register_phone_commands(Dispatcher& dispatcher);

// The phone access supervisor, started with the background work.
void start_phone_access(gtk::AppHandle& app);

}  // namespace velmar::app
