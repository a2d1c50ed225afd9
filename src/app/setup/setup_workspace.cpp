#include "app/setup/setup_workspace.h"
#include "base/threads.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "app/command_line_mode.h"
#include "app/commands/phone_commands.h"
#include "app/commands/schedule_commands.h"
#include "app/commands/team_commands.h"
#include "app/setup/request_services.h"
#include "app/setup/window_log.h"
#include "base/text.h"
#include "followups/titles.h"
#include "health/startup.h"
#include "health/startup_status.h"
#include "health/startup_times.h"
#include "insights/feedback.h"
#include "app/window/application_config.h"
#include "media/jobs.h"
#include "media/video_jobs.h"
#include "speech/speech_engine.h"
#include "accounts/account_refresh.h"
#include "accounts/session_files.h"
#include "runs/run_confinement.h"

namespace velmar::app {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The sweep of idle agent-program jobs under <root>/profiles runs on its own
// thread for the life of the process.
void start_profiles_sweep(const fs::path& profiles) {
  if (auto started = start_detached_thread("the agent job sweep", [profiles] { accounts::run_profile_jobs_sweeper(profiles); });
      !started)
    std::fprintf(stderr, "Velmar: %s\n", started.error().message.c_str());
}

// Whether agent programs can be confined is learnt by starting bubblewrap
// once. The page asks right after it loads; asked here, off the main thread,
// the answer is ready by then instead of holding up that first question.
void start_sandbox_check() {
  if (auto started = start_detached_thread("the sandbox check", [] { (void)engine::agents_confined(); }); !started)
    std::fprintf(stderr, "Velmar: %s\n", started.error().message.c_str());
}

void register_status(gtk::AppHandle& app, health::StartupStatus status) {
  app.state().manage(std::make_shared<health::StartupStatus>(std::move(status)));
}

}  // namespace

bool is_valid_profile_name(std::string_view profile) {
  if (profile.empty() || profile.size() > 40) return false;
  for (char c : profile)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string profile_window_title(std::string_view profile) {
  return "Velmar \u2014 TEST \u00b7 " + std::string(profile);
}

Result<WorkspaceLocation> resolve_workspace_root(const fs::path& app_data_dir,
                                                 const std::optional<std::string>& profile_variable) {
  if (app_data_dir.empty()) return fail("Cannot resolve the application data folder");
  if (!profile_variable || !is_valid_utf8(*profile_variable)) return WorkspaceLocation{app_data_dir, std::nullopt};
  if (!is_valid_profile_name(*profile_variable)) return fail(std::string(kInvalidProfile));
  return WorkspaceLocation{app_data_dir / "workspaces" / *profile_variable, *profile_variable};
}

Result<void> make_private_data_folder(const fs::path& app_data_dir, const fs::path& root) {
  std::error_code ec;
  fs::create_directories(app_data_dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  // The application data folder and every level down to the workspace: the
  // owner's alone, whatever the umask, and narrowed when an older one is not.
  std::vector<fs::path> levels = {app_data_dir};
  const fs::path relative = root.lexically_relative(app_data_dir);
  if (!relative.empty() && relative != "." && *relative.begin() != "..") {
    fs::path current = app_data_dir;
    for (const auto& part : relative) levels.push_back(current /= part);
  } else if (root != app_data_dir) {
    levels.push_back(root);
  }
  for (const fs::path& level : levels) {
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    struct stat st {};
    if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("not a folder");
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::chmod(level.c_str(), st.st_mode & 0700);
  }
  return {};
}

std::optional<int> take_instance_lock(const fs::path& root) {
  int fd = ::open((root / kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

Result<void> setup_workspace(gtk::AppHandle& app) {
  health::keep_process_start_instant(process_start_instant());
  start_sandbox_check();

  VELMAR_TRY(location, resolve_workspace_root(app.app_data_dir(), env(kProfileVariable)));
  if (location->profile) app.set_main_window_title(profile_window_title(*location->profile));
  const fs::path& root = location->root;

  if (auto made = make_private_data_folder(app.app_data_dir(), root); !made) {
    return fail("Cannot create the workspace folder " + root.string() + ": " + made.error().message);
  }

  auto lock = take_instance_lock(root);
  if (!lock) {
    // Another instance owns this workspace: no databases, no background
    // work, no sweep of its profiles and no writes into its window log.
    register_status(app, {.root = root,
                          .error = std::string(health::kWorkspaceLockedError),
                          .redirected = std::nullopt,
                          .recoverable = false,
                          .locked = true});
    return {};
  }
  app.state().manage(std::make_shared<WorkspaceInstanceLock>(WorkspaceInstanceLock{*lock}));
  set_window_log_path(root / "window.log");
  start_profiles_sweep(root / "profiles");

  bool recoverable = false;
  // Chats made before automatic titles get theirs once, on the just opened
  // store, so the index rebuild that follows already sees them.
  auto prepared = health::prepare_workspace_at_startup(
      root, app, recoverable, [](store::WorkspaceStore& store) { (void)followups::backfill_conversation_titles(store); });
  // The window is the media host: its record, then its job watcher.
  if (prepared) {
    if (auto workspace = app.state().try_get<health::WorkspaceServices>()) {
      // Automatic captions of video jobs hear the clip through the local speech engine.
      media::set_caption_transcriber([data = app.app_data_dir()](std::vector<float> samples,
                                                                  const std::optional<std::string>& language)
                                         -> Result<std::string> {
        VELMAR_TRY(model, speech::speech_model_path(data));
        if (!speech::is_complete_speech_model(*model))
          return fail("Download the speech model in Settings first to make automatic captions");
        return speech::transcribe_speech(*model, std::move(samples), language.value_or("auto"));
      });
      auto host = media::MediaHost::start(*workspace, [](const std::string& note) {
        std::fprintf(stderr, "%s\n", note.c_str());
      });
      if (host) {
        app.state().manage(*host);
      } else {
        prepared = std::unexpected(host.error());
      }
    }
  }
  if (prepared) {
    // The run commands and the queue share one set of request services (one
    // TaskManager). The store's open has already marked what the last quit
    // left queued as interrupted; the first pass starts whatever start-up
    // work has queued since.
    auto requests = install_request_services(app, make_window_run_engine());
    if (requests) {
      start_team_runs(*requests);
      start_queued_tasks_after_startup(*requests);
      start_schedules(app, *requests);
      start_phone_access(app);
      if (auto workspace = app.state().try_get<health::WorkspaceServices>()) {
        accounts::spawn_account_metadata_refresh(*workspace);
        insights::start_feedback_sender(*workspace, insights::feedback_service(std::string(window::kVersion)));
      }
    } else {
      prepared = std::unexpected(requests.error());
    }
  }
  register_status(app, {.root = root,
                        .error = prepared ? std::nullopt : std::optional<std::string>(prepared.error().message),
                        .redirected = std::nullopt,
                        .recoverable = recoverable,
                        .locked = false});
  return {};
}

}  // namespace velmar::app
