/*
 * Matches argument 1 against a table of options and runs the server routine found there.
 * run_command_line_mode is the path that ends the process: it looks up the mode, lets run_mode
 * check the argument count and catch exceptions, ends child process groups and exits with the
 * result. Without a match it returns, and the caller goes on. The start time kept here is
 * independent of the modes.
 */
#include "app/command_line_mode.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "boards/board_tools.h"
#include "mail/mail_server.h"
#include "media/media_server.h"
#include "media/media_tools.h"
#include "media/planning_tools.h"
#include "promotion/cloud_import.h"
#include "runs/run_network.h"
#include "publishing/insights.h"
#include "media/playbook_server.h"
#include "platform/process.h"
#include "schedules/calendar_fetch.h"
#include "store/data_key.h"
#include "tools/agents_server.h"
#include "tools/builtin_skills.h"
#include "tools/reviewed_skills.h"
#include "tools/files_server.h"
#include "tools/history_broker.h"
#include "tools/history_tool.h"
#include "tools/projects_server.h"
#include "tools/tool_approval.h"
#include "tools/work_programs_server.h"

namespace velmar::app {
namespace {

// Guards g_start, so that the first call sets it and later or simultaneous calls leave it alone.
std::once_flag g_start_once;
std::chrono::steady_clock::time_point g_start;

using ModeArgs = const std::vector<std::string>&;
using ServerRoutine = std::function<Result<void>(ModeArgs)>;

// One table row. The count in needs covers the program and the option as well: --files-mcp
// <folder> needs 3, so a routine may read a[2] without a check. An argument beyond that count is
// optional and has to be tested for.
struct Mode {
  std::string_view option;
  size_t needs;  // minimum argument count, argument 0 included
  std::string_view usage;
  ServerRoutine run;
};

const std::vector<Mode>& mode_table() {
  // Static, because find_mode hands out pointers into the table that must outlive the call.
  static const std::vector<Mode> table = {
      {"--mail-mcp", 4, "Usage: --mail-mcp <workspace.sqlite3> <channel id>",
       [](ModeArgs a) {
         // Inside a confined run the workspace is out of reach: Velmar's broker answers.
         if (a[2].starts_with(tools::kBrokerPrefix)) {
           // getenv gives null for an unset variable, which is no valid C string, so the client
           // gets an empty token instead.
           const char* token = std::getenv(std::string(mail::kMailBrokerTokenVariable).c_str());
           return mail::run_mail_broker_client(a[2].substr(tools::kBrokerPrefix.size()), utf8_lossy(a[3]),
                                               token ? token : "");
         }
         return mail::run_mail_mcp_server(std::filesystem::path(a[2]), utf8_lossy(a[3]));
       }},
      {"--files-mcp", 3, "Usage: --files-mcp <folder>",
       [](ModeArgs a) { return tools::run_files_mcp_server(std::filesystem::path(a[2])); }},
      {"--vision-mcp", 3, "Missing board tools folder",
       [](ModeArgs a) { return boards::run_vision_mcp_server(std::filesystem::path(a[2])); }},
      {"--agents-mcp", 3, "Usage: --agents-mcp <folder>",
       [](ModeArgs a) {
         // The server gets calendar reading as a function, so the fetch policy is built anew for
         // each call.
         return tools::run_agents_mcp_server(std::filesystem::path(a[2]), [](const nlohmann::json& calendars, long long days) {
           // Inside a confined run the calendars are reached through the run's proxy.
           web::FetchPolicy policy = schedules::calendar_fetch_policy();
           if (auto proxy = engine::confined_run_proxy()) policy.run_proxy = *proxy;
           return schedules::read_calendar_events_for_agent(calendars, days, policy, store::unix_now_secs());
         });
       }},
      {"--history-mcp", 4, "Usage: --history-mcp <workspace.sqlite3> <project id or *>",
       [](ModeArgs a) {
         // Inside a confined run the workspace is out of reach: Velmar's broker answers.
         if (a[2].starts_with(tools::kBrokerPrefix)) {
           const char* token = std::getenv(std::string(tools::kBrokerTokenVariable).c_str());
           // Only the text after the prefix and the token go to the broker client; the project id
           // in a[3] is used on the direct path below.
           return tools::run_history_broker_client(a[2].substr(tools::kBrokerPrefix.size()), token ? token : "");
         }
         // The fifth argument is optional: the row requires four, so a[4] may only be read after
         // the size test.
         tools::HistoryScope scope{utf8_lossy(a[3]), a.size() > 4 ? utf8_lossy(a[4]) : std::string()};
         return tools::run_history_mcp_server(std::filesystem::path(a[2]), scope);
       }},
      {"--approval-mcp", 4, "Usage: --approval-mcp <data dir> <run id> [<key>]",
       [](ModeArgs a) {
         // A missing key is passed as nullopt, which keeps it apart from a key given as empty
         // text.
         return tools::run_approval_mcp_server(std::filesystem::path(a[2]), utf8_lossy(a[3]),
                                               a.size() > 4 ? std::optional<std::string>(a[4]) : std::nullopt);
       }},
      {"--projects-mcp", 5, "Usage: --projects-mcp <base> <allowed|names> <target or ->",
       [](ModeArgs a) {
         ProjectToolScope scope = parse_project_tool_scope(a[2], utf8_lossy(a[3]), utf8_lossy(a[4]));
         return tools::run_projects_mcp_server(scope);
       }},
      {"--work-folder-mcp", 3, "Usage: --work-folder-mcp <work folder>",
       [](ModeArgs a) { return tools::run_work_folder_mcp_server(std::filesystem::path(a[2])); }},
      {"--velmar-skills-mcp", 2, "", [](ModeArgs) { return tools::run_skills_mcp_server(); }},
      {"--work-programs-mcp", 3, "Missing sandbox policy",
       [](ModeArgs a) { return tools::run_work_programs_mcp_mode(std::filesystem::path(a[2])); }},
      {"--promotion-media-mcp", 4, "Missing managed media scope",
       [](ModeArgs a) {
         // Inside a confined run the workspace is out of reach: Velmar's broker answers.
         if (a[2].starts_with(tools::kBrokerPrefix)) {
           const char* token = std::getenv(std::string(media::kMediaBrokerTokenVariable).c_str());
           return media::run_media_broker_client(a[2].substr(tools::kBrokerPrefix.size()), token ? token : "");
         }
         // Both functions are put in place before the server starts. The broker path has already
         // returned and does without them.
         media::set_channel_insights_reader(
             [](const nlohmann::json& channel) { return publishing::read_channel_insights(channel); });
         media::set_cloud_media_tool(promotion::run_cloud_media_tool);
         return media::run_media_mcp_server(std::filesystem::path(a[2]), utf8_lossy(a[3]));
       }},
      {"--reviewed-skill-reader", 3, "Missing skill workspace",
       [](ModeArgs a) { return tools::run_reviewed_skill_reader_mcp(std::filesystem::path(a[2])); }},
      {"--marketing-playbook-mcp", 2, "", [](ModeArgs) { return media::run_marketing_playbook_mcp_server(); }},
      {engine::kRelayMode, 7, "Usage: --run-network <folder> <proxy port> <ports> -- <program>",
       [](ModeArgs a) { return engine::run_network_relay(a); }},
      {engine::kNamespaceMode, 5, "Usage: --run-net-namespace <lowest port> -- <program>",
       [](ModeArgs a) { return engine::run_network_namespace(a); }},
  };
  return table;
}

const Mode* find_mode(const std::vector<std::string>& args) {
  // Argument 0 is the program, so with fewer than two arguments there is no option to compare.
  if (args.size() < 2) return nullptr;
  for (const Mode& m : mode_table()) {
    // The whole argument must match; a form such as --files-mcp=folder is not recognised as a
    // mode.
    if (args[1] == m.option) return &m;
  }
  return nullptr;
}

}  // namespace

void mark_process_start() {
  std::call_once(g_start_once, [] { g_start = std::chrono::steady_clock::now(); });
}

std::chrono::steady_clock::time_point process_start_instant() {
  // Makes sure g_start is set before it is read. If nothing marked the start earlier, the time of
  // this call becomes the start.
  mark_process_start();
  return g_start;
}

// Looks at the option alone, not at the argument count, so an incomplete command line still
// selects its mode.
std::optional<ModeSelection> select_mode(const std::vector<std::string>& args) {
  const Mode* m = find_mode(args);
  if (!m) return std::nullopt;
  return ModeSelection{std::string(m->option)};
}

Result<void> run_mode(const std::vector<std::string>& args) {
  const Mode* m = find_mode(args);
  if (!m) return fail("No tool-server mode selected");
  // --files-mcp without a folder has two arguments where three are needed, so it ends here with
  // its usage text and never reaches the routine that reads a[2].
  if (args.size() < m->needs) return fail(std::string(m->usage));
  // Nothing thrown by a server leaves its mode: it ends the mode with a message.
  try {
    return m->run(args);
  } catch (const std::exception& e) {
    return fail(fmt::format("{} stopped: {}", m->option, e.what()));
  } catch (...) {
    return fail(fmt::format("{} stopped on an unknown exception", m->option));
  }
}

void run_command_line_mode(const std::vector<std::string>& args) {
  if (!find_mode(args)) return;
  auto result = run_mode(args);
  // std::exit does not return, so the child process groups are ended here, ahead of both the
  // success and the failure exit.
  platform::end_child_process_groups();
  if (result) {
    std::fflush(stdout);
    std::exit(0);
  }
  // Standard output carries the server's replies, so the message goes to standard error.
  std::fputs(result.error().message.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace velmar::app
