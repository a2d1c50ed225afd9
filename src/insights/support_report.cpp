/*
 * Gathers workspace figures into a list of text lines and hands the joined text out in two steps.
 * A preview reads the system name, builds the text under the workspace lock, then puts it in the
 * shared preview slot with a fresh token. A save must bring that token back and writes the stored
 * copy without building anything again. The add_ helpers append to the same list, so their call
 * order is the order of the report. A figure that cannot be read becomes 0, a question mark or a
 * short phrase, or its section is left out.
 */
#include "insights/support_report.h"

#include <fstream>
#include <regex>
#include <system_error>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "base/digest.h"
#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "files/file_bytes.h"
#include "health/automatic_backups.h"
#include "health/startup_times.h"
#include "insights/record_order.h"
#include "accounts/agent_command.h"
#include "runs/run_retries.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::insights {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Bounds both the read from disk and the parse, so content passed in directly gets the same limit.
constexpr size_t kOsReleaseLimit = 65'536;

// Whole decimal megabytes, rounded down: 1,999,999 bytes give 1. A missing file, such as an absent
// write-ahead log, gives 0, because the error_code form does not throw.
uint64_t megabytes_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);  // follows links
  return ec ? 0 : static_cast<uint64_t>(size) / 1'000'000;
}

// A failed listing also gives 0, so the report cannot tell it from an empty kind.
size_t count_of(store::WorkspaceStore& store, store::EntityKind kind) {
  auto records = store::list_entities(store, kind);
  return records ? records->size() : 0;
}

// Counts in SQL, so no conversation records are loaded. A failed prepare, a failed step or an
// absent row gives 0.
uint64_t conversation_count(store::WorkspaceStore& store) {
  auto statement = store.prepare("SELECT count(*) FROM conversations");
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  const int64_t count = statement->column_int64(0);
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::string text_or_unknown(const Json& record, std::string_view key) {
  const std::string* text = json_string(record, key);
  return text ? *text : std::string("?");
}

// What the process-error summary does not clean: e-mail addresses, the user
// part of addresses with credentials, and the value after a secret's name
// ("password: hunter2"). Run on the raw text, before the summary's own
// cleaning hides the name that gives the value away.
std::string without_personal_values(std::string text) {
  static const std::regex named_secret(
      R"(((password|passwd|passphrase|secret|token|api[_-]?key|authorization|cookie)s?\s*[:=]\s*)("[^"]*"|\S+))",
      std::regex::icase);
  static const std::regex user_info(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^\s/@]+@)");
  static const std::regex email(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)");
  text = std::regex_replace(text, named_secret, "$1[skryto]");
  // Goes before the e-mail step. With the two swapped, the e-mail pattern could take password and
  // host as one address and leave the user name in front of them; after this step the bracket
  // before @ keeps it from matching.
  text = std::regex_replace(text, user_info, "$1[skryto]@");
  return std::regex_replace(text, email, "[e-mail]");
}

// Accounts are numbered, not named: the loop does not read the alias. A failed read prints the
// same "none" as an empty list.
void add_account_lines(std::vector<std::string>& lines, store::WorkspaceStore& store) {
  auto accounts = store::list_entities(store, store::EntityKind::accounts);
  if (!accounts || accounts->empty()) {
    lines.emplace_back("  none");
    return;
  }
  size_t number = 0;
  for (const Json& account : *accounts) {
    ++number;
    const std::string* profile = json_string(account, "profile");
    // A missing profile, or one other than "default", prints as "own".
    const bool shared = profile != nullptr && *profile == "default";
    std::string models;
    if (const Json* list = json_member(account, "models"); list != nullptr && list->is_array())
      models = fmt::format(", {} models", list->size());
    lines.push_back(fmt::format("  {}: {} ({}), {}, {} sign-in{}", number, text_or_unknown(account, "method"),
                                text_or_unknown(account, "provider"), text_or_unknown(account, "status"),
                                shared ? "shared" : "own", models));
  }
}

void add_backup_line(std::vector<std::string>& lines, const fs::path& root, uint64_t now) {
  const auto backups = health::list_automatic_backups(root / "backups");
  if (backups.empty()) {
    lines.emplace_back("  no automatic copies");
    return;
  }
  // The first backup is taken as the newest. Its time can lie ahead of now when the clock was set
  // back, so a negative age prints 0; an age of 7,199 seconds prints 1.
  const int64_t age = static_cast<int64_t>(now) - backups.front().modified;
  lines.push_back(fmt::format("  {} automatic copies, the newest {} hours old", backups.size(), age < 0 ? 0 : age / 3600));
}

// Brings its own blank line and heading, because the section is left out altogether when the
// record is missing, unreadable or has no recent entries.
void add_startup_lines(std::vector<std::string>& lines, store::WorkspaceStore& store) {
  auto record = store::read_entity(store, store::EntityKind::settings, health::kStartupTimesId);
  if (!record || !record->has_value()) return;
  const Json* recent = json_member(**record, "recent");
  if (recent == nullptr || !recent->is_array() || recent->empty()) return;
  std::string times;
  for (const Json& entry : *recent) {
    auto ms = entry.is_object() ? json_whole(entry, "ms") : std::nullopt;
    if (!ms) continue;
    // Tests the text, not the index, so a skipped first entry leaves no leading comma.
    if (!times.empty()) times += ", ";
    times += std::to_string(*ms);
  }
  lines.emplace_back();
  lines.push_back("Recent start times (ms): " + times);
}

void add_failed_runs(std::vector<std::string>& lines, store::WorkspaceStore& store) {
  auto tasks = store::list_entities(store, store::EntityKind::tasks);
  std::vector<Json> failed;
  if (tasks)
    for (Json& task : *tasks)
      if (json_text(task, "status") == "failed") failed.push_back(std::move(task));
  // Sorted before the cut below, so the rows shown are the newest ones. A failed read leaves the
  // list empty and prints "none".
  sort_records_newest_first(failed);
  if (failed.empty()) {
    lines.emplace_back("  none");
    return;
  }
  for (size_t i = 0; i < failed.size() && i < kReportFailedRuns; ++i) {
    const Json& task = failed[i];
    const std::string* method = json_string(json_member_or_null(task, "accountSnapshot"), "method");
    lines.push_back(fmt::format("  {} \u00b7 {} \u00b7 {}", utc_minute_text(created_at_key(task)), method ? *method : "?",
                                report_failure_message(json_text(task, "error"))));
  }
}

}  // namespace

// The first PRETTY_NAME line decides, even when its value is blank: PRETTY_NAME="Example 12" gives
// Example 12, while PRETTY_NAME="" gives "unknown" without looking further.
std::string system_text_from_os_release(std::string_view content) {
  for (std::string_view line : split_text(content.substr(0, kOsReleaseLimit), '\n')) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string_view value = line.substr(12);
    // The length test keeps a lone quote mark from counting as both ends of a pair, which would
    // make size() - 2 wrap round.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    const std::string text(trim_unicode(utf8_lossy(value)));
    return text.empty() ? "unknown" : text;
  }
  return "unknown";
}

std::string read_system_text(const fs::path& os_release) {
  auto bytes = files::read_file_prefix(os_release, kOsReleaseLimit);
  return bytes ? system_text_from_os_release(*bytes) : std::string("unknown");
}

std::string utc_minute_text(uint64_t secs) {
  // Beyond year 9999 the four-digit form cannot hold; such a clock is no clock.
  constexpr uint64_t kLast = 253'402'300'799;
  // Clamped before the cast, so a huge value cannot turn negative. Seconds are dropped, not
  // rounded: 90,061 gives 1970-01-02 01:01 UTC.
  const auto t = date::sys_seconds{std::chrono::seconds{static_cast<int64_t>(std::min(secs, kLast))}};
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count());
}

// Works in a fixed order: personal values out, summary, marker cut, length cut. The length cut
// comes last, so the 300 characters include the replacement wording.
std::string report_failure_message(std::string_view error) {
  std::string cleaned = accounts::summarize_process_error(without_personal_values(std::string(error)));
  constexpr std::string_view kMarker = "unsuccessful result:";
  if (const size_t at = cleaned.find(kMarker); at != std::string::npos) {
    // Asked before the cut, while the wording that shows a limit is still there. "Run ended,
    // unsuccessful result: X" becomes "Run ended, unsuccessful result (its text is left out)",
    // with the limit note added when the text reads as one.
    const bool limit = engine::is_usage_limit_text(cleaned);
    cleaned = cleaned.substr(0, at) + "unsuccessful result (its text is left out" +
              (limit ? "; it reads as a usage limit" : "") + ")";
  }
  cleaned = first_chars(cleaned, 300);
  return cleaned.empty() ? "no message" : cleaned;
}

std::string build_support_report(store::WorkspaceStore& store, const fs::path& root, const SupportReportFacts& facts) {
  std::vector<std::string> lines = {
      "Velmar support report",
      "Nothing from your chats, notes, files, prompts, keys or tokens is in this file, and no names or e-mail "
      "addresses of accounts, agents or projects.",
      "",
      "Created: " + utc_minute_text(facts.now_secs),
      "Velmar: " + facts.version,
      "Linux: " + (facts.system_text.empty() ? std::string("unknown") : facts.system_text),
      fmt::format("Database: {} MB, write-ahead log {} MB", megabytes_of(root / "workspace.sqlite3"),
                  megabytes_of(root / "workspace.sqlite3-wal")),
      "",
      "Counts",
      fmt::format("  Projects: {}", count_of(store, store::EntityKind::projects)),
      fmt::format("  Agents: {}", count_of(store, store::EntityKind::agents)),
      fmt::format("  Conversations: {}", conversation_count(store)),
      fmt::format("  Runs: {}", count_of(store, store::EntityKind::tasks)),
      fmt::format("  Memory notes: {}", count_of(store, store::EntityKind::memory)),
      "",
      "Connected services",
  };
  add_account_lines(lines, store);
  lines.emplace_back();
  lines.emplace_back("Backups");
  add_backup_line(lines, root, facts.now_secs);
  add_startup_lines(lines, store);
  lines.emplace_back();
  lines.push_back(fmt::format("The last {}: failed runs (their wording, cleaned of paths and secrets)", kReportFailedRuns));
  add_failed_runs(lines, store);

  // Line feeds go between lines, so the text has no final one; empty strings in the list become
  // blank lines.
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

Result<Json> support_report(health::WorkspaceServices& services, ReportPreview& preview, std::string_view action,
                            const std::optional<std::string>& token, std::string_view version,
                            const ChooseReportPath& choose_path) {
  if (action == "preview") {
    // Read before the workspace lock: nothing outside holds the store up.
    SupportReportFacts facts{store::unix_now_secs(), read_system_text(), std::string(version)};
    std::string text;
    {
      // The guard lives in this inner block, so the workspace is free again before the preview
      // slot's mutex is taken.
      VELMAR_TRY(guard, store::lock_workspace(services.store));
      text = build_support_report(guard->store(), services.root, facts);
    }
    std::string fresh = new_uuid();
    // The slot gets copies, since both strings are moved into the answer next. The new entry
    // replaces the old, so the token of an earlier preview stops working.
    VELMAR_TRY_VOID(store_report_preview(preview, text, fresh));
    return Json{{"text", std::move(text)}, {"token", std::move(fresh)}};
  }
  if (action == "save") {
    // The token is checked before the dialog opens, and the text is a copy, so a preview made
    // while the dialog is open does not change what gets written.
    VELMAR_TRY(text, take_report_preview(preview, token));
    VELMAR_TRY(chosen, choose_path());
    if (!*chosen) return Json{{"path", nullptr}};
    const fs::path& path = **chosen;
    // A relative path would depend on the process's working directory, and a path ending in a
    // slash names no file.
    if (path.empty() || !path.is_absolute() || !path.has_filename()) return fail("Invalid file path");
    if (!files::write_file_atomic(path, *text)) return fail("Cannot write the report");
    // JSON strings must be UTF-8, which a Linux file name need not be, so the path shown can
    // differ from the bytes used for writing.
    return Json{{"path", utf8_lossy(path.string())}};
  }
  return fail("Unknown action");
}

}  // namespace velmar::insights
