#pragma once
// What a run leaves in the agent program's own storage when it ends: the
// session's files sealed with the data key (never a plain copy), Claude
// Code's job folder of the session removed, and Codex's databases emptied of
// the text of threads no run still has open.
#include <filesystem>
#include <set>
#include <string>

#include "base/error.h"

namespace velmar::store {
class Connection;
}

namespace velmar::accounts {

struct CliSessionGuard {
  std::filesystem::path profile;
  std::string method;
  std::string session_id;  // may be empty
};

// Never fails; every file or database error is skipped.
void scrub_cli_session_records(const CliSessionGuard& guard);

// Thread ids of the Codex session files still plain below <profile>/sessions.
std::set<std::string> kept_codex_thread_ids(const std::filesystem::path& profile);

// "PRAGMA wal_checkpoint(TRUNCATE)".
Result<void> checkpoint_truncate_wal(store::Connection& connection);

// One run of an agent program on a profile, from its start to its end: the
// scrub runs when it ends. Codex's databases are cleaned only by the last run
// of the profile to end, so a thread still being written is never touched.
class CliSessionScrub {
 public:
  CliSessionScrub(std::filesystem::path profile, std::string method);
  ~CliSessionScrub();
  CliSessionScrub(const CliSessionScrub&) = delete;
  CliSessionScrub& operator=(const CliSessionScrub&) = delete;
  void set_session_id(std::string id) { guard_.session_id = std::move(id); }

 private:
  CliSessionGuard guard_;
};

}  // namespace velmar::accounts
