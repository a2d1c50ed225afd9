#pragma once
// What every step of a run shares: the request services (store, task
// manager, window events), the engine's limits, and the progress events the
// window receives on "halyx:task-progress".
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"
#include "store/workspace_store.h"

namespace velmar::engine {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr std::string_view kTaskProgressEvent = "halyx:task-progress";
inline constexpr std::string_view kBrowserPaneEvent = "halyx:browser-pane";
inline constexpr std::string_view kRunCancelled = "Run cancelled";

// The time and size limits of a run. The defaults are the product's; tests
// shorten the time limits.
struct EngineLimits {
  // Agent programs.
  std::chrono::milliseconds cli_tick{100};
  std::chrono::milliseconds cli_total{std::chrono::seconds(21'600)};
  std::chrono::milliseconds cli_idle{std::chrono::seconds(900)};
  std::chrono::milliseconds cli_idle_work{std::chrono::seconds(2'700)};
  std::chrono::milliseconds cli_exit_wait{std::chrono::seconds(10)};
  // After the program itself ended, how long children it left behind may
  // keep its output open before the run stops reading.
  std::chrono::milliseconds cli_orphan_grace{std::chrono::seconds(1)};
  size_t cli_line_limit = 2'097'152;
  size_t response_limit = 2'097'152;
  // HTTP model runs.
  std::chrono::milliseconds http_tick{200};
  std::chrono::milliseconds http_stream_limit{std::chrono::seconds(900)};
  std::chrono::milliseconds http_client_timeout{std::chrono::seconds(900)};
  size_t answer_limit = 2'097'152;
  size_t http_line_limit = 4'194'304;
  // ACP agents: the whole session (read-only and work runs), the connection
  // check, and how long a cancelled session may take to end its turn.
  std::chrono::milliseconds acp_read_only_deadline{std::chrono::seconds(900)};
  std::chrono::milliseconds acp_work_deadline{std::chrono::seconds(2'700)};
  std::chrono::milliseconds acp_check_deadline{std::chrono::seconds(180)};
  std::chrono::milliseconds acp_cancel_grace{std::chrono::seconds(5)};
  // Retries: an overload waits this, then twice this, before its reruns.
  std::chrono::milliseconds overload_wait_unit{std::chrono::seconds(20)};
  // The checks step (the task's test command).
  std::chrono::milliseconds checks_tick{200};
  std::chrono::milliseconds checks_limit{std::chrono::seconds(600)};
  std::chrono::milliseconds checks_reader_wait{std::chrono::seconds(3)};
  // The approval watcher's pass.
  std::chrono::milliseconds approval_watch_tick{std::chrono::seconds(3)};
};

struct EngineOptions {
  EngineLimits limits;
  // The running executable (the tool servers are this program); read from
  // /proc/self/exe when not set.
  std::optional<fs::path> own_executable;
  // The application's version, as ACP agents are told it.
  std::string app_version = "0.0.0";
  // Tests only: base addresses of "api" providers replaced by a loopback
  // stand-in ("anthropic-api" -> "http://127.0.0.1:<port>/v1/").
  std::map<std::string, std::string, std::less<>> service_base_overrides;
  // Called once at the end of every run, after its own save and notices,
  // with the finished task (the window application applies the agent's
  // requests here). The task may be changed in place.
  std::function<void(const requests::ServicesHandle&, Json& task)> after_run;
  // The vision board tools of a run (the window application's boards),
  // asked with the workspace lock held: the request folder the board tool
  // server serves and the prompt block, or nothing when the run gets none.
  struct BoardTools {
    fs::path folder;
    std::string prompt_block;
  };
  std::function<Result<std::optional<BoardTools>>(store::WorkspaceStore& store, const fs::path& root, const Json& task)>
      board_tools;
  // The posts a finished run proposed, written under the run's hold of the
  // workspace lock (publishing, installed by the window application).
  std::function<void(store::WorkspaceStore& store, const Json& task)> run_posts;
};

struct RunContext {
  requests::ServicesHandle services;
  EngineOptions options;

  void emit(std::string_view event, const Json& payload) const {
    if (services) services->emit_event(std::string(event), payload);
  }
  const fs::path& root() const { return services->root; }
};

// Whole seconds since the Unix epoch (0 before 1970).
long long unix_now_secs();

// The running executable's path, or none.
std::optional<fs::path> own_executable_path(const RunContext& context);

}  // namespace velmar::engine
