#pragma once
// The wire side of the Agent Client Protocol client: JSON-RPC 2.0 objects,
// one per line, read from the agent's standard output within a hard line
// limit and written to its standard input; what a received object is; the
// user-facing text of an error answer; and the activity and plan that the
// agent's session updates become.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::acp {

using Json = nlohmann::json;

inline constexpr size_t kMaxAcpLineBytes = 8'388'608;
inline constexpr size_t kMaxPlanEntries = 30;

// Splits the agent's output into lines ("\n" or "\r\n" ends one). Holds at
// most one line plus one read's worth of bytes.
class AcpLineBuffer {
 public:
  explicit AcpLineBuffer(size_t limit = kMaxAcpLineBytes) : limit_(limit) {}
  enum class Take { line, need_more, too_long };
  void append(std::string_view bytes);
  // The next whole line into `line`, or need_more, or too_long once a line
  // (line end not counted) passes the limit.
  Take take_line(std::string& line);
  // What is left after the output ended (a last line without "\n").
  bool has_rest() const { return begin_ < data_.size(); }

 private:
  size_t limit_;
  std::string data_;
  size_t begin_ = 0;
  size_t scanned_ = 0;
};

// Reads lines from a non-blocking descriptor.
class AcpLineReader {
 public:
  explicit AcpLineReader(int fd, size_t limit = kMaxAcpLineBytes) : fd_(fd), buffer_(limit) {}
  enum class Status { line, timeout, ended, too_long, read_error };
  // Waits at most `wait` for the next line.
  Status next(std::string& line, std::chrono::milliseconds wait);

 private:
  int fd_;
  AcpLineBuffer buffer_;
  bool ended_ = false;
};

// Compact JSON (keys in byte order) and one "\n", written whole. Messages:
// "Cannot write to the agent", "The agent stopped reading".
Result<void> write_to_agent(int fd, const Json& message);

enum class AcpMessageKind { request, notification, answer, other };
// A request has a text `method` and a non-null `id`; a notification is
// "session/update"; an answer has a non-negative integer `id`.
AcpMessageKind classify_acp_message(const Json& message);
// The integer id of an answer (only meaningful for answers).
long long answer_id(const Json& message);

// "The agent needs a sign-in first: …" or "The agent answered with an error: …".
std::string acp_error_text(const Json& error);

// One tool-call update as an activity entry {at, kind, text, browser?}.
Json tool_call_activity(const Json& update, long long now_secs);
// The agent's plan: at most 30 entries {text, status}.
Json plan_entries(const Json& update);

}  // namespace velmar::acp
