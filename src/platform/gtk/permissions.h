#pragma once
// Command permissions: which commands the page may invoke, and from where.
// Permission sets hold named grants of commands; a capability picks grants
// for window labels and content; resolution flattens both into the table
// the bridge consults on every call.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::gtk {

// The reserved name of the application's own permission set. Its commands
// are keyed by their bare names; the framework's by "<set>:<command>".
inline constexpr std::string_view kAppPermissionSetName = "__app__";

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

struct PermissionGroup {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct PermissionSet {
  std::string name;
  std::map<std::string, Permission> permissions;  // by identifier, sorted
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionGroup> groups;
};

enum class ContentRule { local_only, remote_allowed };

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns ("*" matches any run)
  std::vector<std::string> webviews;  // label patterns
  ContentRule content = ContentRule::local_only;
  // "allow-x" names a permission of the application's own set; "set:allow-x"
  // one of another set; "set:default" that set's default group.
  std::vector<std::string> permissions;
};

struct CommandGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  ContentRule content = ContentRule::local_only;
};

struct ResolvedPermissions {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  // On because the application declares its own set: its commands are
  // checked like the framework's.
  bool check_app_commands = true;
};

using PermissionSets = std::map<std::string, PermissionSet>;

// The framework's own sets (events, window) and those of its plug-ins.
PermissionSets framework_permission_sets();

// Fails only on a capability that names a permission no set holds.
Result<ResolvedPermissions> resolve_permissions(const PermissionSets& sets,
                                                const std::vector<Capability>& capabilities);

bool label_matches(std::string_view pattern, std::string_view label);

struct Invoker {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_content = false;
};

bool command_allowed(const ResolvedPermissions& permissions, std::string_view key, const Invoker& invoker);

// True for velmar://localhost pages only (scheme, host and no port or user).
bool is_application_origin(std::string_view uri);

// The one refusal the framework answers for a call it will not pass on.
std::string refusal_message(std::string_view command);

struct CommandCall {
  std::string name;
  nlohmann::json args;
};

// {"name": text, "args": object}; anything else is refused.
Result<CommandCall> parse_command_call(const nlohmann::json& message);

// The whole gate of one call: decoded, allowed for this window and page,
// or refused with the framework's error naming the command.
Result<CommandCall> admit_command_call(const ResolvedPermissions& permissions,
                                       const nlohmann::json& message, std::string_view window_label,
                                       std::string_view page_uri);

}  // namespace velmar::gtk
