#pragma once
// The request/answer channel to an agent program in its app-server mode:
// one JSON object per line on its standard input and output. Metadata only:
// every request the program makes of us is refused.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "providers/accounts/services.h"

namespace velmar::accounts {

// Lines from a pipe, keeping what came after one call's answer for the next.
class CliLineReader {
 public:
  explicit CliLineReader(int fd) : fd_(fd) {}
  // The next line without its "\n" / "\r\n"; fails with the channel's
  // messages (time-out, closed, failed, too long).
  Result<std::string> next_line(std::chrono::milliseconds silence);

 private:
  int fd_;
  std::string buffer_;
};

struct MetadataChannelLimits {
  std::chrono::milliseconds silence{std::chrono::seconds(8)};  // between lines
  std::size_t line_bytes = 2u << 20;
  std::size_t call_bytes = 8u << 20;
};

// Writes {id, method, params} and reads until the answer with that id;
// returns its result (null when absent).
Result<nlohmann::json> call_cli_metadata_method(nlohmann::json params, int input_fd, CliLineReader& lines,
                                                std::string_view method, std::uint64_t id,
                                                const MetadataChannelLimits& limits = {});

// Who is signed in to a Codex account, its plan, models and limits, read
// from its own `codex app-server` (no model turn).
Result<nlohmann::json> read_codex_app_server_metadata(int input_fd, CliLineReader& lines);

// Starts the account's Codex in app-server mode and reads its metadata.
Result<nlohmann::json> query_codex_metadata(const AccountServices& services, const nlohmann::json& account);

}  // namespace velmar::accounts

namespace velmar::accounts {

// Window command `refresh_account_metadata` {id, force}: reads the account's
// metadata from its own agent program (Codex for now), stores it as the
// account's observation and carries the model list over to the account. A
// reading within 60 s (5 s when forced) is reused.
Result<nlohmann::json> refresh_account_metadata(const AccountServices& services, std::string_view id, bool force);

}  // namespace velmar::accounts
