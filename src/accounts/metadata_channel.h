#pragma once
// The request/answer channel to an agent program in its app-server mode:
// one JSON object per line on its standard input and output. Metadata only:
// every request the program makes of us is refused.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/claude_metadata.h"

namespace velmar::accounts {

// Writes all of the text to a pipe (interrupted writes repeated).
bool write_whole(int fd, std::string_view text);

// Lines from a pipe, keeping what came after one call's answer for the next.
class CliLineReader {
 public:
  explicit CliLineReader(int fd) : fd_(fd) {}
  // Asked while a line is waited for; true fails the wait with
  // kMetadataStopped.
  void set_stop(std::function<bool()> stop) { stop_ = std::move(stop); }
  // The next line without its "\n" / "\r\n"; fails with the channel's
  // messages (time-out, closed, failed, too long, stopped).
  Result<std::string> next_line(std::chrono::milliseconds silence);

 private:
  int fd_;
  std::string buffer_;
  std::function<bool()> stop_;
};

struct MetadataChannelLimits {
  std::chrono::milliseconds silence{std::chrono::seconds(8)};  // between lines
  std::size_t line_bytes = 2u << 20;
  std::size_t call_bytes = 8u << 20;
  // The whole reading's end; a call still waiting then fails as timed out.
  MetadataDeadline deadline = MetadataDeadline::max();
};

// Writes {id, method, params} and reads until the answer with that id;
// returns its result (null when absent).
Result<nlohmann::json> call_cli_metadata_method(nlohmann::json params, int input_fd, CliLineReader& lines,
                                                std::string_view method, std::uint64_t id,
                                                const MetadataChannelLimits& limits = {});

// Who is signed in to a Codex account, its plan, models and limits, read
// from its own `codex app-server` (no model turn).
Result<nlohmann::json> read_codex_app_server_metadata(int input_fd, CliLineReader& lines,
                                                      MetadataDeadline deadline = MetadataDeadline::max());

}  // namespace velmar::accounts
