/*
 * Turns the user's own Codex setup into command-line arguments for one run, narrowed to the
 * plugins the task selected. The setup is read and trimmed first, then missing plugins are
 * installed into the account's profile and the tool-server secrets are stored there, and only then
 * are the arguments listed. Plugins the profile itself switches on are overridden for the run by
 * further entries. Runs share two pieces of state: a lock that puts installs in sequence and a set
 * of failed installs kept for the life of the process.
 */
#include "runs/codex_plugins.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/process.h"
#include "platform/system_open.h"
#include "accounts/agent_command.h"
#include "accounts/codex_setup.h"
#include "accounts/discovery.h"
#include "prompts/text_util.h"
#include "requests/json_fields.h"
#include "requests/task_record.h"
#include "requests/user_setup.h"

namespace velmar::engine {
namespace {

namespace fs = std::filesystem;
namespace text = prompts::text;
using Json = nlohmann::json;

constexpr std::string_view kCuratedRemote = "@openai-curated-remote";
// The limit is for one plugin: three missing plugins can hold install_lock for about 270 seconds,
// while other runs wait.
constexpr std::chrono::seconds kInstallLimit{90};
constexpr size_t kConfigLimit = 1u << 20;

// Installs of all runs go one after another; a plugin that failed once for
// a profile is not tried again while the application runs.
std::mutex install_lock;
std::mutex failed_mutex;
std::set<std::string> failed_installs;

// "name@marketplace" with both parts plain names.
std::optional<std::pair<std::string, std::string>> split_plugin_id(const std::string& id) {
  const size_t at = id.find('@');
  if (at == std::string::npos) return std::nullopt;
  std::string name = id.substr(0, at), market = id.substr(at + 1);
  if (!accounts::is_setup_entry_name(name) || !accounts::is_setup_entry_name(market)) return std::nullopt;
  return std::pair{std::move(name), std::move(market)};
}

// Looks for a non-empty folder, so "a@b" is present when plugins/cache/b/a holds at least one
// entry. A missing or unreadable folder counts as absent.
bool has_cached_copy(const fs::path& profile, const std::string& id) {
  auto parts = split_plugin_id(id);
  if (!parts) return true;  // not a name we can look up (or install) safely
  std::error_code ec;
  fs::directory_iterator entries(profile / "plugins" / "cache" / parts->second / parts->first, ec);
  return !ec && entries != fs::directory_iterator();
}

// Tries each plugin that is neither cached nor known to fail, and only reports failures; the
// caller goes on either way.
void install_missing_plugins(const Json& account, const fs::path& profile, const accounts::UserCodexSetup& setup) {
  auto executable = accounts::resolve_account_executable(account);
  if (!executable) return;
  // Taken before the cache is looked at, so a run that waited here sees what the run before it
  // installed.
  std::lock_guard installing(install_lock);
  std::set<std::string> failed;
  {
    std::lock_guard lock(failed_mutex);
    failed = failed_installs;
  }
  // The install command gets the marketplaces, so it can find the plugin's source, but no other
  // plugins or tool servers.
  accounts::UserCodexSetup marketplaces_only;
  marketplaces_only.marketplaces = setup.marketplaces;
  std::vector<std::string> not_installed;
  for (const std::string& id : setup.plugins) {
    if (has_cached_copy(profile, id)) continue;
    // The profile is part of the key, so a failure in one account's profile does not stop another
    // account from trying.
    const std::string key = id + "|" + profile.string();
    if (failed.contains(key)) continue;
    platform::ProcessSpec spec;
    spec.program = executable->string();
    spec.args = {"plugin", "add", id};
    for (const std::string& entry : accounts::list_user_setup_entries(marketplaces_only)) {
      spec.args.insert(spec.args.end(), {"-c", entry});
    }
    platform::Environment env = platform::current_environment();
    // Points the install at the same profile in which has_cached_copy looks.
    env["CODEX_HOME"] = profile.string();
    spec.environment = std::move(env);
    spec.timeout = kInstallLimit;
    spec.output_limit = 0;
    auto ran = platform::run_process(spec);
    if (!ran || !ran->succeeded()) {
      std::lock_guard lock(failed_mutex);
      failed_installs.insert(key);
      not_installed.push_back(id);
    }
  }
  if (!not_installed.empty()) {
    std::string list;
    for (const std::string& id : not_installed) list += (list.empty() ? "" : ", ") + id;
    std::fprintf(stderr, "Codex plugins not installed for this run: %s\n", list.c_str());
  }
}

// Plugins the profile's own config.toml switches on that the task did not select.
std::vector<std::string> unselected_profile_plugins(const fs::path& profile, const std::vector<std::string>& selected) {
  std::vector<std::string> args;
  std::ifstream in(profile / "config.toml", std::ios::binary);
  if (!in) return args;
  // One byte more than the limit is asked for, so a file that is too large can be told from one of
  // exactly 1048576 bytes.
  std::string text(kConfigLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kConfigLimit) return args;  // not a profile configuration Codex wrote
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const std::exception&) {
    return args;
  }
  std::set<std::string> seen;
  for (const auto& [key, table] : accounts::toml_table_entries(document, "plugins")) {
    // An entry without a boolean "enabled" is passed over like a disabled one; only an explicit
    // true needs switching off.
    if (table["enabled"].value<bool>() != true || !split_plugin_id(key)) continue;
    if (std::find(selected.begin(), selected.end(), key) != selected.end()) continue;
    std::string entry = "plugins." + key + ".enabled=false";
    if (seen.insert(entry).second) args.insert(args.end(), {"-c", entry});
  }
  return args;
}

}  // namespace

// Builds the arguments in an order that matters: narrowing comes before the install, and the
// profile folder must exist before plugins and secrets go into it.
std::vector<std::string> codex_personal_setup_args(const fs::path& root, const Json& account, const Json& task) {
  const auto home = platform::home_dir();
  const std::string account_id = text::member_text(account, "id");
  if (!home || account_id.empty()) return {};
  const std::vector<std::string> selected =
      requests::string_items(requests::or_null(requests::TaskRecord::from_json(task).plugins));

  accounts::UserCodexSetup setup = accounts::read_user_codex_setup(*home / ".codex");
  auto narrowed = requests::collect_task_plugins(requests::read_codex_setup_in(*home), selected);
  if (narrowed) {
    // Trimming the setup here keeps an unselected plugin from being installed as well as from
    // being listed in the arguments.
    std::erase_if(setup.plugins, [&](const std::string& id) {
      return std::find(narrowed->plugins.begin(), narrowed->plugins.end(), id) == narrowed->plugins.end();
    });
    std::erase_if(setup.mcp_servers, [&](const auto& server) {
      return std::none_of(narrowed->tool_servers.begin(), narrowed->tool_servers.end(),
                          [&](const requests::CodexToolServer& kept) { return kept.name == server.first; });
    });
  }
  auto profile = accounts::ensure_profile_folder(root, account_id);
  if (!profile) return {};
  install_missing_plugins(account, *profile, setup);
  // Tool-server secrets never go on the command line: the run's own Codex
  // home (the profile) gets them.
  (void)accounts::write_user_setup_secrets(*profile, setup);

  std::vector<std::string> args;
  for (const std::string& entry : accounts::list_user_setup_entries(setup)) args.insert(args.end(), {"-c", entry});
  if (narrowed) {
    for (std::string& arg : unselected_profile_plugins(*profile, selected)) args.push_back(std::move(arg));
    const bool curated = std::any_of(selected.begin(), selected.end(), [](const std::string& id) {
      return id.size() >= 22 && id.ends_with(kCuratedRemote);
    });
    // Apps stay on when a selected plugin comes from the curated remote marketplace or when a tool
    // server is left in the setup.
    if (!curated && setup.mcp_servers.empty()) args.insert(args.end(), {"--disable", "apps"});
  }
  return args;
}

}  // namespace velmar::engine
