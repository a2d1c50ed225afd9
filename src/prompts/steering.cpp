/*
 * Passes user messages into a running program and records why runs are stopped. Opening a channel
 * puts a queue and a state in the registry and gives the run a receiver on the same queue plus the
 * same state. A send turns the text into a JSON line, queues it and counts it; the run takes lines
 * out and reports each result, which decides whether more input is accepted. Stop reasons live in
 * a separate registry and are taken out once. The last two functions probe the executable and
 * split a prompt.
 */
#include "prompts/steering.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/process.h"

namespace velmar::prompts {

namespace detail {
// Shared by the registry entry and the receiver; the mutex guards both the lines and the flag, so
// a sender cannot queue a line after the receiver has signed off.
struct SteeringQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  bool receiver_alive = true;
};
}  // namespace detail

// ---- SteeringState ----

bool SteeringState::accepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}

uint64_t SteeringState::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}


std::vector<std::string> SteeringState::sent_texts() const {
  std::lock_guard lock(mutex_);
  return sent_texts_;
}

// The opening prompt earns one result and each delivered message one more, so the run ends when
// results exceed deliveries. With one message delivered, the first result compares 1 < 1 and the
// run goes on; the second compares 1 < 2 and ends it. Turning accepting_ off under the same lock
// means a later send is refused, not left without a reader.
bool SteeringState::note_turn_result() {
  std::lock_guard lock(mutex_);
  ++results_seen_;
  if (delivered_ < results_seen_) {
    accepting_ = false;
    return true;
  }
  return false;
}

// ---- SteeringReceiver ----

SteeringReceiver::SteeringReceiver(std::shared_ptr<detail::SteeringQueue> queue) : queue_(std::move(queue)) {}

SteeringReceiver& SteeringReceiver::operator=(SteeringReceiver&& other) noexcept {
  if (this != &other) {
    // The old queue must be marked as abandoned before it is replaced, or senders would go on
    // filling it.
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SteeringReceiver::~SteeringReceiver() { release(); }

void SteeringReceiver::release() {
  // A default-made or moved-from receiver has no queue to sign off from.
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->lines.clear();
  queue_.reset();
}

std::optional<std::string> SteeringReceiver::try_receive() {
  if (!queue_) return std::nullopt;
  std::lock_guard lock(queue_->mutex);
  if (queue_->lines.empty()) return std::nullopt;
  std::string line = std::move(queue_->lines.front());
  queue_->lines.pop_front();
  return line;
}

std::optional<std::string> SteeringReceiver::receive_for(std::chrono::milliseconds timeout) {
  if (!queue_) return std::nullopt;
  std::unique_lock lock(queue_->mutex);
  // The predicate is checked before waiting and after each wake-up, so a line already queued
  // returns at once and a spurious wake-up does not end the wait.
  if (!queue_->ready.wait_for(lock, timeout, [&] { return !queue_->lines.empty(); })) return std::nullopt;
  std::string line = std::move(queue_->lines.front());
  queue_->lines.pop_front();
  return line;
}

// ---- SteeringRegistry ----

SteeringRegistry& SteeringRegistry::instance() {
  static SteeringRegistry registry;
  return registry;
}

SteeringChannel SteeringRegistry::open(const std::string& task_id) {
  auto queue = std::make_shared<detail::SteeringQueue>();
  auto state = std::make_shared<SteeringState>();
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == task_id; });
  if (it != entries_.end()) {
    // The registry keeps one entry per task id, so later sends reach the newest channel.
    it->second = Entry{queue, state};
  } else {
    entries_.emplace_back(task_id, Entry{queue, state});
  }
  return SteeringChannel{SteeringReceiver(queue), state};
}

bool SteeringRegistry::send(const std::string& task_id, std::string_view text) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == task_id; });
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  // Held until the counters are updated: the run may read the line at once, but note_turn_result
  // has to wait and so sees this message counted.
  std::lock_guard state_lock(entry.state->mutex_);
  if (!entry.state->accepting_) return false;
  std::string line = steering_line(text);
  {
    std::lock_guard queue_lock(entry.queue->mutex);
    // Leaving here comes before the counting, so a refused text never makes the run wait for a
    // result.
    if (!entry.queue->receiver_alive) return false;
    entry.queue->lines.push_back(std::move(line));
  }
  entry.queue->ready.notify_one();
  ++entry.state->delivered_;
  // Keeps the caller's original text, not the JSON line that was queued.
  entry.state->sent_texts_.emplace_back(text);
  return true;
}

void SteeringRegistry::close(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == task_id; });
  if (it == entries_.end()) return;
  {
    // The run may still hold this state after the entry is gone, so it has to be told here. The
    // inner block unlocks the state's mutex before erase, which may destroy the state.
    std::lock_guard state_lock(it->second.state->mutex_);
    it->second.state->accepting_ = false;
  }
  entries_.erase(it);
}

std::string steering_line(std::string_view text) {
  // The text may hold invalid UTF-8 from a paste; the JSON writer needs valid text.
  nlohmann::json part = {{"type", "text"}, {"text", utf8_lossy(text)}};
  nlohmann::json line = {{"type", "user"},
                         {"message", {{"role", "user"}, {"content", nlohmann::json::array({part})}}}};
  // dump escapes line breaks inside the text, so a pasted text of several lines still makes one
  // line, and the final "\n" is the only real break.
  return line.dump() + "\n";
}

SteeringChannel open_steering_channel(const std::string& task_id) {
  return SteeringRegistry::instance().open(task_id);
}

bool send_steering_message(const std::string& task_id, std::string_view text) {
  return SteeringRegistry::instance().send(task_id, text);
}

void close_steering_channel(const std::string& task_id) { SteeringRegistry::instance().close(task_id); }

// ---- StopRegistry ----

StopRegistry& StopRegistry::instance() {
  static StopRegistry registry;
  return registry;
}

void StopRegistry::request(const std::string& task_id, std::string_view reason) {
  std::lock_guard lock(mutex_);
  for (auto& [id, stored] : reasons_) {
    if (id == task_id) {
      // A second request before the run takes the reason overwrites the first: "user" then "team"
      // leaves "team".
      stored = std::string(reason);
      return;
    }
  }
  reasons_.emplace_back(task_id, std::string(reason));
}

std::optional<std::string> StopRegistry::take(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(reasons_.begin(), reasons_.end(), [&](const auto& e) { return e.first == task_id; });
  if (it == reasons_.end()) return std::nullopt;
  std::string reason = std::move(it->second);
  reasons_.erase(it);
  return reason;
}

void request_task_stop(const std::string& task_id, std::string_view reason) {
  StopRegistry::instance().request(task_id, reason);
}

std::string take_task_stop_reason(const std::string& task_id) {
  // Taking removes the reason, so a later run with the same id does not inherit it.
  return StopRegistry::instance().take(task_id).value_or(std::string(kStopByUser));
}

// ---- Claude Code helpers ----

namespace {
std::mutex probe_mutex;
// Callers must hold probe_mutex while they use the returned map.
std::map<std::filesystem::path, bool>& probe_cache() {
  static std::map<std::filesystem::path, bool> cache;
  return cache;
}
}  // namespace

bool claude_supports_prompt_exclusion(const std::filesystem::path& executable, std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(probe_mutex);
    auto it = probe_cache().find(executable);
    if (it != probe_cache().end()) return it->second;
  }
  // The probe runs without the lock, so a slow program does not hold up lookups for other paths;
  // two callers may probe the same path at once and store their answers in turn.
  platform::ProcessSpec spec;
  spec.program = executable.string();
  spec.args = {"--help"};
  spec.timeout = deadline;
  spec.kill_grace = std::chrono::milliseconds(200);
  spec.output_limit = 4u << 20;
  auto output = platform::run_process(spec);
  bool supported = false;
  if (output) {
    // A hung program says nothing about itself: answer no, and ask again next time.
    if (output->timed_out) return false;
    supported = utf8_lossy(output->standard_output).find("--exclude-dynamic-system-prompt-sections") !=
                std::string::npos;
  }
  std::lock_guard lock(probe_mutex);
  // An answer of false is stored too, including when run_process returned no output.
  probe_cache()[executable] = supported;
  return supported;
}

std::pair<std::string, std::string> split_at_earlier_context(std::string_view prompt,
                                                             std::optional<std::string_view> marker) {
  size_t at = std::string_view::npos;
  // The last occurrence counts because the same words may also stand earlier in the prompt.
  if (marker && !marker->empty()) at = prompt.rfind(*marker);
  if (at == std::string_view::npos) at = prompt.find("\n\nEARLIER IN THIS CONVERSATION:");
  if (at == std::string_view::npos) return {std::string(prompt), std::string()};
  // The separator stays at the head of the second part, so joining both parts gives back the exact
  // prompt.
  return {std::string(prompt.substr(0, at)), std::string(prompt.substr(at))};
}

}  // namespace velmar::prompts
