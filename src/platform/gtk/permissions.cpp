#include "platform/gtk/permissions.h"

#include <glib.h>

#include <utility>

namespace velmar::gtk {
namespace {

Permission allow(std::string identifier, std::vector<std::string> commands) {
  return Permission{std::move(identifier), std::move(commands), {}};
}

PermissionSet make_set(std::string name, std::vector<Permission> permissions,
                       std::optional<PermissionGroup> default_group = std::nullopt) {
  PermissionSet set{std::move(name), {}, std::move(default_group), {}};
  for (Permission& permission : permissions) {
    std::string id = permission.identifier;
    set.permissions.emplace(std::move(id), std::move(permission));
  }
  return set;
}

void add_grants(ResolvedPermissions& out, const std::string& set_name, const Permission& permission,
                const Capability& capability) {
  const CommandGrant grant{capability.windows, capability.webviews, capability.content};
  auto key_of = [&](const std::string& command) {
    return set_name == kAppPermissionSetName ? command : set_name + ":" + command;
  };
  for (const std::string& command : permission.commands_allowed) out.allowed[key_of(command)].push_back(grant);
  for (const std::string& command : permission.commands_denied) out.denied[key_of(command)].push_back(grant);
}

bool grant_matches(const CommandGrant& grant, const Invoker& invoker) {
  if (grant.content == ContentRule::local_only && !invoker.local_content) return false;
  for (const std::string& pattern : grant.windows) {
    if (label_matches(pattern, invoker.window_label)) return true;
  }
  for (const std::string& pattern : grant.webviews) {
    if (label_matches(pattern, invoker.webview_label)) return true;
  }
  return false;
}

}  // namespace

PermissionSets framework_permission_sets() {
  PermissionSets sets;
  auto add = [&](PermissionSet set) {
    std::string name = set.name;
    sets.emplace(std::move(name), std::move(set));
  };
  add(make_set("event",
               {allow("allow-listen", {"listen"}), allow("allow-unlisten", {"unlisten"}),
                allow("allow-emit", {"emit"}), allow("allow-emit-to", {"emit_to"})},
               PermissionGroup{"default", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}}));
  add(make_set("window", {allow("allow-close", {"close"}), allow("allow-destroy", {"destroy"}),
                          allow("allow-set-title", {"set_title"}), allow("allow-minimize", {"minimize"})}));
  add(make_set("dialog", {allow("allow-open", {"open"}), allow("allow-save", {"save"}),
                          allow("allow-message", {"message"})}));
  add(make_set("notification", {allow("allow-notify", {"notify"})}));
  add(make_set("updater", {allow("allow-check", {"check"}), allow("allow-install", {"install"})}));
  return sets;
}

Result<ResolvedPermissions> resolve_permissions(const PermissionSets& sets,
                                                const std::vector<Capability>& capabilities) {
  ResolvedPermissions out;
  for (const Capability& capability : capabilities) {
    for (const std::string& reference : capability.permissions) {
      const auto colon = reference.find(':');
      const std::string set_name =
          colon == std::string::npos ? std::string(kAppPermissionSetName) : reference.substr(0, colon);
      const std::string id = colon == std::string::npos ? reference : reference.substr(colon + 1);
      auto set = sets.find(set_name);
      if (set == sets.end()) return fail("Unknown permission " + reference);
      std::vector<std::string> ids;
      if (auto p = set->second.permissions.find(id); p != set->second.permissions.end()) {
        ids.push_back(id);
      } else if (set->second.default_group && set->second.default_group->identifier == id) {
        ids = set->second.default_group->permissions;
      } else if (auto g = set->second.groups.find(id); g != set->second.groups.end()) {
        ids = g->second.permissions;
      } else {
        return fail("Unknown permission " + reference);
      }
      for (const std::string& member : ids) {
        auto p = set->second.permissions.find(member);
        if (p == set->second.permissions.end()) return fail("Unknown permission " + set_name + ":" + member);
        add_grants(out, set_name, p->second, capability);
      }
    }
  }
  return out;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with "*" only; iterative with one backtrack point.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool command_allowed(const ResolvedPermissions& permissions, std::string_view key, const Invoker& invoker) {
  const std::string k(key);
  if (auto denied = permissions.denied.find(k); denied != permissions.denied.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (grant_matches(grant, invoker)) return false;
    }
  }
  auto allowed = permissions.allowed.find(k);
  if (allowed == permissions.allowed.end()) return false;
  for (const CommandGrant& grant : allowed->second) {
    if (grant_matches(grant, invoker)) return true;
  }
  return false;
}

bool is_application_origin(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme != nullptr && std::string_view(scheme) == "velmar" && host != nullptr &&
                  std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1 &&
                  g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

std::string refusal_message(std::string_view command) {
  return "Command " + std::string(command) + " is not allowed";
}

Result<CommandCall> parse_command_call(const nlohmann::json& message) {
  if (!message.is_object()) return fail("Invalid command call");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return fail("Invalid command call");
  }
  const std::string& text = name->get_ref<const std::string&>();
  auto args = message.find("args");
  if (args == message.end() || !args->is_object()) return fail("Invalid arguments for command " + text);
  return CommandCall{text, *args};
}

Result<CommandCall> admit_command_call(const ResolvedPermissions& permissions,
                                       const nlohmann::json& message, std::string_view window_label,
                                       std::string_view page_uri) {
  auto call = parse_command_call(message);
  if (!call) return call;
  // The web view is labelled like its window: one web view per window.
  const Invoker invoker{window_label, window_label, is_application_origin(page_uri)};
  if (!command_allowed(permissions, call->name, invoker)) return fail(refusal_message(call->name));
  return call;
}

}  // namespace velmar::gtk
