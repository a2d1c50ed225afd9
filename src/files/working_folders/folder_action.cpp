/*
 * Dispatches the window's working-folder commands under the workspace lock, which the store
 * functions it calls rely on. Preview and apply go on to the common-folder code, with apply first
 * making sure that no task is active; open and terminal resolve a project's folder, which may
 * create it, and hand it to the platform. Browse sends the address through normalise_web_address
 * first, so the browser gets the rebuilt text and not what was typed.
 */
#include "files/working_folders/folder_action.h"

#include <sys/stat.h>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "files/working_folders/common_folder.h"
#include "files/working_folders/project_folders.h"
#include "platform/system_open.h"
#include "store/entities.h"

namespace velmar::files {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kEnterAddress = "Enter a web address like https://example.com";
constexpr std::string_view kOnlyWeb = "Only http(s) web addresses can be opened";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;  // international names pass as typed
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '[' || c == ']' ||
         c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
         c == ',' || c == ';' || c == '=' || c == '%';
}

Result<json> open_work_folder(store::WorkspaceStore& store, const fs::path& root, const json& payload, bool terminal) {
  const std::string project = json_text_if(payload, "projectId").value_or("");
  VELMAR_TRY(folder, resolve_project_work_folder(store, project, root));
  const std::string text = utf8_lossy(folder->native());
  if (text.find('"') != std::string::npos) return fail("Unsupported folder name");
  // The opener gets the native bytes, while the answer carries the text with invalid UTF-8
  // replaced.
  auto started = terminal ? platform::open_terminal_in(*folder) : platform::open_in_system(folder->native());
  if (!started) return fail("Cannot open the folder");
  return json{{"path", text}};
}

}  // namespace

Result<std::string> normalise_web_address(std::string_view text) {
  // Leading and trailing blanks are dropped as a browser's address bar does.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // A space passes here: in the host it is refused later, in the tail it is escaped.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail(std::string(kEnterAddress));
  const size_t colon = text.find(':');
  // An address typed without a scheme, such as "example.com", has no colon and gets the hint; an
  // empty text stops there too, before text[0] is read.
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return fail(std::string(kEnterAddress));
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return fail(std::string(kEnterAddress));
  }
  const std::string scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (scheme != "http" && scheme != "https") {
    // "localhost:8080" reads as the scheme "localhost" in a browser too.
    return fail(std::string(kOnlyWeb));
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // A backslash ends the host just as a slash does, as in browsers; otherwise "a.com\x" would be
  // taken whole as a host and refused.
  const size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) {
    if (authority.front() == '@') return fail(std::string(kEnterAddress));
    return fail(std::string(kOnlyWeb));  // a user name or password
  }
  std::string_view host = authority;
  std::string port;
  if (const size_t p = authority.rfind(':'); p != std::string_view::npos && authority.find(']', p) == std::string_view::npos) {
    host = authority.substr(0, p);
    for (char c : authority.substr(p + 1)) {
      if (c < '0' || c > '9') return fail(std::string(kEnterAddress));
      port += c;
    }
    while (port.size() > 1 && port.front() == '0') port.erase(0, 1);
    // Leading zeros are gone by now, so the length test also keeps stoul from overflowing. 65535
    // passes, 65536 does not, and a bare "host:" counts as no port.
    if (port.size() > 5 || (!port.empty() && std::stoul(port) > 65535)) return fail(std::string(kEnterAddress));
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  }
  if (host.empty()) return fail(std::string(kEnterAddress));
  for (char c : host)
    if (!is_host_char(c)) return fail(std::string(kEnterAddress));
  std::string out = scheme + "://" + ascii_lower(host);
  if (!port.empty()) out += ":" + port;
  std::string path(tail);
  for (char& c : path)
    if (c == '\\') c = '/';
  // A tail that starts with a query or fragment needs the slash: "?q=1" becomes "/?q=1".
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  // Characters a browser escapes in the path and query.
  std::string escaped;
  // "%" is not escaped, so escapes already typed stay as they are; a double quote, byte 0x22,
  // becomes "%22" from its two halves.
  for (char c : path) {
    if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c == '|' || c == '^') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
      escaped += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      escaped += c;
    }
  }
  return out + escaped;
}

Result<json> run_workspace_folder_action(store::SharedWorkspaceStore& shared, const fs::path& root,
                                         std::string_view action, const json& payload,
                                         const ActiveWork& active_work) {
  VELMAR_TRY(locked, store::lock_workspace(shared));
  store::WorkspaceStore& store = locked->store();
  // Runs before the action is looked at, so every action fails when the program's folder cannot be
  // identified.
  VELMAR_TRY(install, application_directory());
  if (action == "status") {
    VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, kWorkspaceFolderId));
    // Looked up anew for each call: a stored folder that was deleted since is still reported as
    // selected, with available false.
    bool available = false;
    if (record->has_value()) {
      const json* path = json_member(**record, "path");
      struct stat st {};
      available = path && path->is_string() && ::stat(path->get_ref<const std::string&>().c_str(), &st) == 0 &&
                  S_ISDIR(st.st_mode);
    }
    return json{{"selected", record->has_value() ? **record : json(nullptr)},
                {"available", available},
                {"installDirectory", path_display_text(*install)},
                {"privateDataDirectory", path_display_text(root)},
                {"agentFileEditingAvailable", false}};
  }
  if (action == "preview") {
    auto path = json_text_if(payload, "path");
    if (!path) return fail("Choose a working folder");
    return preview_shared_folder(store, root, *install, *path);
  }
  if (action == "apply") {
    // An unset callback is refused and not taken as idle, since changing the folder under a
    // running task is what this test prevents.
    if (!active_work) return fail("Task manager unavailable");
    VELMAR_TRY(busy, active_work());
    if (*busy) return fail("Finish or cancel active tasks before changing the working folder");
    auto path = json_text_if(payload, "path");
    if (!path) return fail("Choose a working folder");
    auto digest = json_text_if(payload, "digest");
    if (!digest) return fail("Preview first");
    // Only the JSON value true confirms; a missing member, 1 or "true" counts as false and
    // apply_shared_folder refuses it.
    const json* confirmed = json_member(payload, "confirmed");
    return apply_shared_folder(store, root, *install, *path, *digest,
                               confirmed && confirmed->is_boolean() && confirmed->get<bool>());
  }
  if (action == "later") {
    // Stored under its own id, so the folder record is left as it was.
    if (auto written = store::write_entity(store, store::EntityKind::settings,
                                           json{{"id", "workspace-folder-onboarding"}, {"deferred", true}});
        !written)
      return std::unexpected(written.error());
    return json(true);
  }
  if (action == "open") return open_work_folder(store, root, payload, false);
  if (action == "terminal") return open_work_folder(store, root, payload, true);
  if (action == "browse") {
    VELMAR_TRY(address, normalise_web_address(json_text_if(payload, "url").value_or("")));
    if (auto opened = platform::open_web_address(*address); !opened) {
      // This one message is passed on unchanged; other failures get the general web-address text.
      if (opened.error().message == "Cannot open the browser") return std::unexpected(opened.error());
      return fail(std::string(kOnlyWeb));
    }
    return json{{"url", *address}};
  }
  return fail("Unsupported working-folder action");
}

}  // namespace velmar::files
