/*
 * Answers the window's basic questions about the application and opens links for it under a strict
 * allowlist. A link has to match one of the product's own addresses as a whole before it is handed
 * to the system. The other commands read preferences, startup status or pending notification
 * targets, clear out old web data, or record memory figures.
 */
#include "app/commands/shell_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "app/setup/window_log.h"
#include "app/window/web_data.h"
#include "prompts/notification_target.h"
#include "platform/system_open.h"
#include "runs/run_confinement.h"
#include "store/preferences.h"

namespace velmar::app {
namespace {

// The ranges are spelled out so the result does not depend on the locale; spaces, control
// characters and bytes outside ASCII are refused.
bool allowed_link_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/?=&%+:,;@!*'()#").find(c) != std::string_view::npos;
}

bool all_allowed(std::string_view tail) {
  for (char c : tail)
    if (!allowed_link_char(c)) return false;
  return true;
}

// The part after `prefix` when `url` starts with it.
std::optional<std::string_view> after(std::string_view url, std::string_view a, std::string_view b = {}) {
  // Both parts must follow each other from the start: for "abcd" with "a" and "bc" the result is
  // "d". An exact match gives an empty view, which differs from no match. The view points into the
  // caller's text.
  if (!url.starts_with(a)) return std::nullopt;
  url.remove_prefix(a.size());
  if (!url.starts_with(b)) return std::nullopt;
  url.remove_prefix(b.size());
  return url;
}

Json load_state_answer(const std::map<std::string, std::string>& entries) {
  Json answer = Json::object();
  for (const auto& [key, value] : entries) answer[key] = value;
  return answer;
}

}  // namespace

bool is_allowed_link(std::string_view url) {
  if (auto tail = after(url, "mailto:", kSupportMailAddress)) {
    if (tail->empty()) return true;
    // A lone "?" is refused, because something has to follow it.
    return tail->size() > 1 && tail->front() == '?' && all_allowed(tail->substr(1));
  }
  for (std::string_view prefix : {std::string_view("https://"), std::string_view("https://www.")}) {
    if (auto tail = after(url, prefix, kWebHost)) {
      if (tail->empty()) return true;
      // The character right after the host must be a slash. This refuses a longer host name that
      // merely begins with the same text, as well as a port number.
      if (tail->front() == '/' && all_allowed(*tail)) return true;
    }
  }
  return false;
}

Result<void> open_link(const std::string& url) {
  // The check comes before the system call, so a refused address never reaches the system's
  // opener.
  if (!is_allowed_link(url)) return fail("This link is not allowed");
  if (!platform::open_in_system(url)) return fail("Cannot open the link");
  return {};
}

void register_shell_commands(Dispatcher& d) {
  d.bind("app_version", [] { return std::string(kAppVersion); });
  d.bind("notification_target", [] { return prompts::take_notification_target(); });
  d.bind("load_state",
         [](store::PreferencesStore& prefs) -> Result<Json> {
           VELMAR_TRY(entries, store::load_state(prefs));
           return load_state_answer(*entries);
         },
         Preferences{});
  d.bind(
      "startup_database_status",
      [](const health::StartupStatus& status) {
        // Works on a copy of the stored status, so the confinement flag is looked up for each
        // answer and not kept.
        auto answer = status.answer();
        // False where bubblewrap cannot run: agent runs start unconfined.
        answer["agentsConfined"] = engine::agents_confined();
        return answer;
      },
      Status{});
  d.bind("open_link", &open_link, Arg<std::string>{"url"});
  d.bind("retire_web_data",
         [](gtk::AppHandle& app) {
           return window::retire_web_data(window::web_data_folders(app.app_data_dir(), app.app_cache_dir()));
         },
         App{});
  d.bind("note_window_memory", &append_window_memory_note, Arg<std::uint64_t>{"heapMb"},
         Arg<std::uint64_t>{"limitMb"}, Arg<std::uint64_t>{"runs"}, Arg<std::uint64_t>{"runTextKb"},
         Arg<std::uint64_t>{"elements"});
}

}  // namespace velmar::app
