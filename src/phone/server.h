#pragma once
// The phone server: one listening socket per started port, served by one
// loop thread that handles requests one at a time (Boost.Beast over Asio).
// A process-wide slot holds the port and the stop flag of the server that
// is meant to run; starts and stops are serialised by its lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "phone/router.h"

namespace velmar::phone {

struct PhoneServerOptions {
  // 0.0.0.0 in the application; a loopback address keeps the server to
  // this computer (tests, or VELMAR_PHONE_LISTEN=127.0.0.1).
  std::string listen_address = "0.0.0.0";
  int bind_attempts = 60;
  std::chrono::milliseconds bind_interval{250};
  // A request head (or body) that has not arrived by then closes the
  // connection: one byte a second never holds a connection for long.
  std::chrono::milliseconds head_deadline{10'000};
  std::chrono::milliseconds body_deadline{30'000};
  std::chrono::milliseconds write_deadline{30'000};
  // An upload's or dictation's whole body (each wait within body_deadline).
  std::chrono::milliseconds stream_deadline{30 * 60'000};
  std::size_t max_connections = 512;
};
// The options of the next start (tests change them before starting).
PhoneServerOptions& phone_server_options();

// Starts the server on the port, or does nothing when a server on that
// very port is meant to be running. Port 0 picks a free one (tests).
Result<void> start_phone_page_server(const PhoneContext& context, std::uint16_t port);
// Asks the running server, if any, to stop; its port is free within about
// half a second plus the request being handled.
void stop_phone_page_server();
// One request read from bytes with the server's own limits (head 16 KiB,
// body 64 KiB); nothing when the bytes hold no complete head.
std::optional<PhoneRequest> parse_phone_request_bytes(std::string_view bytes);

// The port of the server meant to be running (the bound one for port 0).
std::optional<std::uint16_t> running_phone_port();

}  // namespace velmar::phone
