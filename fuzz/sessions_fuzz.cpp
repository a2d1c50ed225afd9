// Agent-program session logs from outside: the input read as a Codex and
// as a Claude Code session file, and as the log files of a home folder whose
// session stores are scanned for their working folders.
#include <filesystem>

#include "fuzz_input.h"
#include "import/local_work.h"
#include "import/session_lines.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  namespace fs = std::filesystem;
  const InputFile session(data, "jsonl");
  for (const char* provider : {"codex", "claude-code"}) (void)imports::read_session_file(session.path(), provider, {});
  const fs::path home = fs::temp_directory_path() / ("velmar-fuzz-home-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(home / ".codex/sessions/2026/01", ec);
  fs::create_directories(home / ".claude/projects/p", ec);
  fs::copy_file(session.path(), home / ".codex/sessions/2026/01/a.jsonl", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(session.path(), home / ".claude/projects/p/b.jsonl", fs::copy_options::overwrite_existing, ec);
  (void)imports::scan_cli_session_stores(home);
  fs::remove_all(home, ec);
}
