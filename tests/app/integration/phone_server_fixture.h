#pragma once
// The phone server of an integration test: on loopback, port picked by the
// system, with a pairing code waiting.
#include <cstdint>
#include <string>

#include "app/commands/phone_commands.h"
#include "base/error.h"
#include "phone/pairing.h"
#include "phone/server.h"

namespace velmar::app::testing {

inline Result<std::uint16_t> start_loopback_phone_server(gtk::AppHandle& app, const std::string& code) {
  VELMAR_TRY(context, phone_context(app));
  phone::phone_server_options().listen_address = "127.0.0.1";
  VELMAR_TRY_VOID(phone::start_phone_page_server(*context, 0));
  VELMAR_TRY_VOID(phone::set_pending_pairing(code));
  return *phone::running_phone_port();
}

inline void stop_loopback_phone_server() {
  phone::stop_phone_page_server();
  phone::phone_server_options() = phone::PhoneServerOptions{};
}

}  // namespace velmar::app::testing
