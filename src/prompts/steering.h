#pragma once
// Steering of running Claude Code programs, recorded stop requests, and two
// small helpers the run engine uses when it starts Claude Code.
//
// Lock order: the registry lock first, then a state lock; a state lock is
// never held while the registry lock is taken. Sends never block.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::prompts {

// Shared between a registry entry and the run that opened the channel.
class SteeringState {
 public:
  bool accepting() const;
  uint64_t delivered() const;
  std::vector<std::string> sent_texts() const;

  // The run engine calls this on every `result` line of the program's
  // stream. True when the run is finished: no delivered message still waits
  // for its own result (accepting then turns off for good).
  bool note_turn_result();

 private:
  friend class SteeringRegistry;
  mutable std::mutex mutex_;
  std::vector<std::string> sent_texts_;
  uint64_t delivered_ = 0;
  uint64_t results_seen_ = 0;
  bool accepting_ = true;
};

namespace detail {
struct SteeringQueue;
}

// The run's end of a steering channel: one text per line to be written to
// the program's standard input. Dropping it makes further sends fail.
class SteeringReceiver {
 public:
  SteeringReceiver() = default;
  explicit SteeringReceiver(std::shared_ptr<detail::SteeringQueue> queue);
  SteeringReceiver(SteeringReceiver&&) noexcept = default;
  SteeringReceiver& operator=(SteeringReceiver&& other) noexcept;
  SteeringReceiver(const SteeringReceiver&) = delete;
  SteeringReceiver& operator=(const SteeringReceiver&) = delete;
  ~SteeringReceiver();

  // The next line (ending in "\n") when one is waiting.
  std::optional<std::string> try_receive();
  // Waits up to the timeout for the next line.
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout);

 private:
  void release();
  std::shared_ptr<detail::SteeringQueue> queue_;
};

struct SteeringChannel {
  SteeringReceiver receiver;
  std::shared_ptr<SteeringState> state;
};

// The process-wide map from task id to open steering channel.
class SteeringRegistry {
 public:
  static SteeringRegistry& instance();

  // Opens a channel for the task, replacing (and releasing) an older one.
  SteeringChannel open(const std::string& task_id);
  // Delivers one steering message; false when nothing was delivered.
  bool send(const std::string& task_id, std::string_view text);
  // Removes the task's entry; its state stops accepting.
  void close(const std::string& task_id);

 private:
  struct Entry {
    std::shared_ptr<detail::SteeringQueue> queue;
    std::shared_ptr<SteeringState> state;
  };
  std::mutex mutex_;
  std::vector<std::pair<std::string, Entry>> entries_;
};

// The line written to a stream-json Claude Code program for a steering text:
// {"message":{"content":[{"text":…,"type":"text"}],"role":"user"},"type":"user"} and "\n".
std::string steering_line(std::string_view text);

// Process-wide shortcuts on SteeringRegistry::instance().
SteeringChannel open_steering_channel(const std::string& task_id);
bool send_steering_message(const std::string& task_id, std::string_view text);
void close_steering_channel(const std::string& task_id);

// Stop reasons recorded by the callers that stop a run.
inline constexpr std::string_view kStopByUser = "user";
inline constexpr std::string_view kStopByPhone = "phone";
inline constexpr std::string_view kStopByTeam = "team";
inline constexpr std::string_view kStopByWorkflow = "workflow";

// The process-wide map from task id to the reason a stop was asked for.
class StopRegistry {
 public:
  static StopRegistry& instance();
  void request(const std::string& task_id, std::string_view reason);
  // Removes and answers the reason stored for the task.
  std::optional<std::string> take(const std::string& task_id);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> reasons_;
};

void request_task_stop(const std::string& task_id, std::string_view reason);
// For the run engine at the end of a stopped run: the recorded reason,
// removed from the registry, or "user" when none was recorded.
std::string take_task_stop_reason(const std::string& task_id);

// Whether the Claude Code executable offers
// --exclude-dynamic-system-prompt-sections, from its --help output, cached
// per path for the life of the process. The probe has a deadline; a probe
// that times out answers false and is not cached.
bool claude_supports_prompt_exclusion(const std::filesystem::path& executable,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Splits a prompt where its earlier-conversation part begins: at the last
// occurrence of a non-empty marker, else at the first
// "\n\nEARLIER IN THIS CONVERSATION:", else (whole prompt, "").
std::pair<std::string, std::string> split_at_earlier_context(std::string_view prompt,
                                                             std::optional<std::string_view> marker);

}  // namespace velmar::prompts
