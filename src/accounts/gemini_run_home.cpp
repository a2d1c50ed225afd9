#include "accounts/gemini_run_home.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "base/json_limits.h"
#include "accounts/agent_command.h"
#include "accounts/account_records.h"
#include "accounts/text_utils.h"

namespace velmar::accounts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The account's own settings.json, or an empty object when it is missing,
// too large or no JSON object.
json read_account_gemini_settings(const fs::path& account_home) {
  constexpr std::uintmax_t kMaxSettingsBytes = 1024 * 1024;
  const fs::path file = account_home / ".gemini" / "settings.json";
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxSettingsBytes) return json::object();
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return json::object();
  json parsed = parse_outside_json(text);
  return parsed.is_object() ? parsed : json::object();
}

}  // namespace

Result<fs::path> gemini_home_dir(const fs::path& root, const json& account, const platform::Environment& env) {
  if (text_field(account, "profile") == "default") {
    if (auto it = env.find("GEMINI_CLI_HOME"); it != env.end() && !it->second.empty()) return fs::path(it->second);
    if (auto it = env.find("HOME"); it != env.end() && !it->second.empty()) return fs::path(it->second);
    return fail("Cannot locate the Gemini CLI home");
  }
  const std::string id = text_field(account, "id");
  if (!is_plain_id(id, 120)) return fail("Invalid account id");
  return root / "profiles" / id;
}

void merge_gemini_settings(json& target, const json& overlay) {
  if (!target.is_object() || !overlay.is_object()) {
    target = overlay;
    return;
  }
  for (const auto& [key, value] : overlay.items()) {
    if (key == "customOverrides") {
      json merged = json::array();
      if (auto it = target.find(key); it != target.end() && it->is_array())
        for (const json& item : *it) merged.push_back(item);
      if (value.is_array())
        for (const json& item : value) merged.push_back(item);
      target[key] = std::move(merged);
    } else if (auto it = target.find(key); it != target.end() && it->is_object() && value.is_object()) {
      merge_gemini_settings(*it, value);
    } else {
      target[key] = value;
    }
  }
}

Result<fs::path> prepare_gemini_run_home(const fs::path& root, const fs::path& account_home, std::string_view run_name,
                                         const json& overlay, const GeminiRunAuth& auth) {
  const fs::path base = root / "gemini-run-homes";
  const fs::path home = base / std::string(run_name);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!ensure_private_folder(base) || !ensure_private_folder(home) || !ensure_private_folder(home / ".gemini")) {
    return fail("Cannot prepare the Gemini CLI run folder");
  }
  // The account's settings carry into the run; the run's own tool servers
  // replace the account's unless the user asked for their own setup.
  json settings = read_account_gemini_settings(account_home);
  merge_gemini_settings(settings, overlay);
  if (!auth.personal_setup) {
    auto servers = overlay.is_object() ? overlay.find("mcpServers") : overlay.end();
    settings["mcpServers"] = overlay.is_object() && servers != overlay.end() ? *servers : json::object();
    settings.erase("hooks");
  }
  // The sign-in the run will use decides the auth type: a stored key is
  // passed as GEMINI_API_KEY, otherwise the account's Google sign-in. A
  // missing or other type makes the program refuse to start.
  const json::json_pointer selected("/security/auth/selectedType");
  const bool google = fs::is_regular_file(account_home / ".gemini" / "oauth_creds.json", ec);
  if (auth.api_key)
    merge_gemini_settings(settings, {{"security", {{"auth", {{"selectedType", "gemini-api-key"}}}}}});
  else if (google && !settings.contains(selected))
    merge_gemini_settings(settings, {{"security", {{"auth", {{"selectedType", "oauth-personal"}}}}}});
  // The run signs in with the account's own files, not copies, so a token
  // the program refreshes during the run stays the account's. Hard links
  // keep them inside the run home itself: a confined run is given the run
  // home, and a symbolic link would depend on what else of the account's
  // home its sandbox happens to show. A file that cannot be linked stops the
  // run here rather than letting it start signed out. The account's own
  // link in place of a file is followed, so the run gets the file itself.
  // The tool servers' sign-in tokens go along, so the user's own servers
  // that sign in stay signed in during the run.
  for (const char* name : {"oauth_creds.json", "google_accounts.json", "installation_id", "user_id", "mcp-oauth-tokens.json"}) {
    const fs::path source = account_home / ".gemini" / name;
    if (!fs::is_regular_file(source, ec)) continue;
    const fs::path target = home / ".gemini" / name;
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return fail("Cannot prepare the Gemini sign-in for this run");
  }
  {
    std::ofstream out(home / ".gemini" / "settings.json", std::ios::binary | std::ios::trunc);
    out << settings.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!out) return fail("Cannot prepare the Gemini CLI run folder");
  }
  return home;
}

}  // namespace velmar::accounts
