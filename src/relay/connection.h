#pragma once
// The computer's websocket to the relay service: the loop that keeps
// reconnecting (2 s doubling to 60 s between failures), one connection from
// its set-up to its end, the frames it reads (hello, msg, close,
// bundle-need) and the outbox its writer empties.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "relay/chunks.h"
#include "relay/relay_pairing.h"
#include "relay/runtime_state.h"

namespace velmar::relay {

// What a loop runs with; the defaults are the application's. Tests give
// their own state, pause and clock.
struct RelayLoopOptions {
  RelayRuntimeState* state = nullptr;                     // null: relay_runtime()
  std::function<void(std::chrono::seconds)> sleep;        // null: the state's pause
  std::function<int64_t()> now_secs;                      // null: the wall clock
  std::function<void(std::function<void()>)> spawn;       // forwarding tasks; null: the shared runtime
  std::chrono::milliseconds forward_limit = std::chrono::seconds(600);
  std::chrono::seconds setup_limit = std::chrono::seconds(30);
  // Without a frame or a pong for this long the connection is taken for dead
  // (a ping goes out at half of it).
  std::chrono::seconds idle_limit = std::chrono::seconds(90);
};

inline constexpr size_t kMaxRelayFrameBytes = 1'048'576;

// Where the connection goes: the relay address with https turned into wss
// and http into ws, and /ws/pc?pair=<pair>&ph=<ph> after it.
struct RelayWebsocketAddress {
  bool tls = true;
  std::string host;
  uint16_t port = 443;
  std::string target;
};
// "Bad relay address" for anything that is no absolute ws or wss address
// with a host, and for a plain ws address to any host but this computer's
// loopback (the secret would travel in the clear).
Result<RelayWebsocketAddress> relay_websocket_address(std::string_view relay_address, std::string_view pair,
                                                      std::string_view ph);

// One connection from its set-up to its end. Success: the connection was
// made and ended, for whatever reason. `recent` is the memory of accepted
// request ids, which the loop keeps across its connections.
Result<void> run_relay_session(const RelayPairing& pairing, uint64_t generation, uint16_t port,
                               const RelayLoopOptions& options, RecentRequests& recent);

// Runs connections one after another until the generation is no longer
// `generation`.
void relay_reconnect_loop(const RelayPairing& pairing, uint64_t generation, uint16_t port,
                          const RelayLoopOptions& options);

}  // namespace velmar::relay
