#pragma once
// The agent's browser speaks DevTools only over a pipe that this process
// holds (`--remote-debugging-pipe`), never on a port of its own: a port on
// loopback would let every local program, and every later agent run, drive
// the agent's signed-in profile for as long as the browser stays open.
// A run gets the browser through a hand-over: a WebSocket endpoint of its
// own on 127.0.0.1 with a random path, relayed to the pipe, that closes at
// the run's end while the browser stays open. Message ids are renumbered
// on the way, so a later run never sees answers meant for an earlier one,
// and what a run left attached is detached when its hand-over ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::browser {

class DevToolsPipe;

// Takes the two ends this process keeps: it writes DevTools messages to
// `to_browser` (the browser's descriptor 3) and reads them from
// `from_browser` (its descriptor 4). The object owns both descriptors.
std::shared_ptr<DevToolsPipe> open_devtools_pipe(int to_browser, int from_browser);

// Before the pipe is opened: whether the browser answers `Browser.getVersion`
// on these descriptors within the time; false as soon as it ended.
bool devtools_pipe_answers(int to_browser, int from_browser, const std::function<bool()>& browser_ended,
                           std::chrono::milliseconds within);

// False once the browser closed its end.
bool devtools_pipe_open(const DevToolsPipe& pipe);

struct HandOver {
  uint64_t id = 0;
  std::string endpoint;  // ws://127.0.0.1:<port>/devtools/browser/<random>
};

// A new endpoint for one run; an earlier hand-over of the same browser ends
// first (one client at a time).
Result<HandOver> hand_over_devtools(DevToolsPipe& pipe);

// Closes the endpoint of that hand-over and detaches what its client left
// attached; nothing when it has already ended.
void end_devtools_hand_over(DevToolsPipe& pipe, uint64_t id);

// A run's command as it goes on to the browser: renumbered with the
// relay's own id, with the run's id and method kept to route the answer.
// None for anything that is no command (not an object, no number `id`, no
// text `method`); the relay drops those.
struct RelayedCommand {
  std::string text;
  nlohmann::json client_id;
  std::string method;
};
std::optional<RelayedCommand> relay_command(std::string_view message, uint64_t own_id);

// The hand-over now open, if any.
std::optional<uint64_t> current_devtools_hand_over(const DevToolsPipe& pipe);

}  // namespace velmar::browser
