// The permission data and the gate every page call passes.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatcher/command_table.h"
#include "app/window/application_config.h"
#include "app/window/command_permissions.h"
#include "platform/gtk/permissions.h"

namespace {

using namespace velmar::app::window;
using velmar::gtk::Json;

// Builds the whole application context and keeps only its permission table, so the tests below
// judge the table that build_application_context resolves and not one written by hand.
velmar::gtk::ResolvedPermissions resolved() {
  return build_application_context(embedded_assets()).permissions;
}

TEST(CommandPermissions, FourPermissionsListEachDispatcherCommandOnce) {
  const auto set = app_permission_set();
  // This must stop the test: the loop below indexes ids, which has four entries, by position, so a
  // fifth permission would read past its end.
  ASSERT_EQ(set.permissions.size(), 4u);
  // Alphabetical, because the loop compares by position: the container has to hand out its ids in
  // this order.
  const std::vector<std::string> ids{"allow-load-state", "allow-project-tools", "allow-save-entry", "allow-workspace"};
  std::size_t i = 0;
  for (const auto& [id, permission] : set.permissions) {
    EXPECT_EQ(id, ids[i++]);
    EXPECT_TRUE(permission.commands_denied.empty());
  }
  EXPECT_EQ(set.permissions.at("allow-load-state").commands_allowed, std::vector<std::string>{"load_state"});
  EXPECT_EQ(set.permissions.at("allow-save-entry").commands_allowed, std::vector<std::string>{"save_entry"});
  EXPECT_EQ(set.permissions.at("allow-project-tools").commands_allowed.size(), 3u);
  const auto& workspace = set.permissions.at("allow-workspace").commands_allowed;
  // With one command each for loading and saving and three project tools, 86 makes up the 91 names
  // counted below: 1 + 1 + 3 + 86. A new workspace command changes both numbers.
  ASSERT_EQ(workspace.size(), 86u);
  EXPECT_EQ(workspace.front(), "startup_database_status");
  EXPECT_EQ(workspace.back(), "retire_web_data");

  const auto names = app_command_names();
  EXPECT_EQ(names.size(), 91u);
  // A set drops repeats: if one of the 91 names stood twice, the size here would be 90 while the
  // count above still held.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 91u) << "a name is listed twice";
}

// The permissions and the dispatcher must name the same commands, or a
// command is refused before the dispatcher sees it.
TEST(CommandPermissions, AgreeWithTheDispatcherTable) {
  std::set<std::string_view> dispatcher;
  for (const auto& info : velmar::app::command_table()) dispatcher.insert(info.name);
  EXPECT_EQ(dispatcher.size(), 91u);
  const auto names = app_command_names();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), dispatcher);
}

TEST(CommandPermissions, TheResolvedTableHasExactly97KeysForWindowMain) {
  const auto permissions = resolved();
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_TRUE(permissions.check_app_commands);
  // 91 application commands plus the six event and window keys below are 97. With the size fixed
  // and each of those names found, there is no room for another key.
  ASSERT_EQ(permissions.allowed.size(), 97u);
  for (std::string_view name : app_command_names()) EXPECT_TRUE(permissions.allowed.contains(std::string(name))) << name;
  for (const char* key : {"event:listen", "event:unlisten", "event:emit", "event:emit_to", "window:close",
                          "window:destroy"}) {
    EXPECT_TRUE(permissions.allowed.contains(key)) << key;
  }
  for (const auto& [key, grants] : permissions.allowed) {
    // Stops here on an empty list, since the first grant is read next. A single grant also means
    // no second one can widen who may call.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
    EXPECT_EQ(grants[0].content, velmar::gtk::ContentRule::local_only) << key;
  }
}

TEST(CommandPermissions, ResolutionRefusesAPermissionNoSetHolds) {
  auto sets = application_permission_sets();
  auto capability = main_capability();
  capability.permissions.push_back("window:allow-everything");
  EXPECT_FALSE(velmar::gtk::resolve_permissions(sets, {capability}).has_value());
  // Starts again from a fresh capability; otherwise the bad name added above would still be in it
  // and this refusal would prove nothing about the second one.
  capability = main_capability();
  capability.permissions.push_back("allow-nothing");
  EXPECT_FALSE(velmar::gtk::resolve_permissions(sets, {capability}).has_value());
}

// Each refused row departs from an admitted call in one thing only, its name, its window or its
// address, so a failure points at the check that let it through. The admitted rows show that path,
// query and fragment do not count, as in /chats/1?x=1#y.
TEST(CommandGate, OnlyOwnContentInWindowMainMayInvokeListedNames) {
  const auto permissions = resolved();
  struct Case {
    const char* name;
    const char* window;
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"app_version", "main", "velmar://localhost/index.html", true},
      {"storage_space", "main", "velmar://localhost/", true},
      {"load_state", "main", "velmar://localhost/chats/1?x=1#y", true},
      {"event:listen", "main", "velmar://localhost/", true},
      {"window:destroy", "main", "velmar://localhost/", true},
      // Other content in the same window.
      {"app_version", "main", "http://127.0.0.1:8080/", false},
      {"app_version", "main", "http://localhost/", false},
      {"app_version", "main", "https://velmar.app/", false},
      {"app_version", "main", "velmar://evil/", false},
      {"app_version", "main", "velmar://localhost.evil.com/", false},
      {"app_version", "main", "velmar://user@localhost/", false},
      {"app_version", "main", "velmar://localhost:8080/", false},
      {"app_version", "main", "about:blank", false},
      {"app_version", "main", "", false},
      {"event:listen", "main", "http://127.0.0.1:8080/", false},
      // Other windows.
      {"app_version", "settings", "velmar://localhost/", false},
      {"app_version", "mainx", "velmar://localhost/", false},
      {"app_version", "", "velmar://localhost/", false},
      // Names outside the table, framework commands not granted, prefixed forms.
      {"not_a_command", "main", "velmar://localhost/", false},
      {"App_Version", "main", "velmar://localhost/", false},
      {"__app__:app_version", "main", "velmar://localhost/", false},
      {"window:set_title", "main", "velmar://localhost/", false},
      {"window:minimize", "main", "velmar://localhost/", false},
      {"dialog:open", "main", "velmar://localhost/", false},
      {"notification:notify", "main", "velmar://localhost/", false},
      {"updater:install", "main", "velmar://localhost/", false},
      {"listen", "main", "velmar://localhost/", false},
  };
  for (const Case& c : cases) {
    auto admitted = velmar::gtk::admit_command_call(permissions, Json{{"name", c.name}, {"args", Json::object()}},
                                                    c.window, c.uri);
    EXPECT_EQ(admitted.has_value(), c.allowed) << c.name << " from " << c.window << " at " << c.uri;
    if (!c.allowed && !admitted) {
      // The reply is the same whichever check refused: app_version from window settings and
      // app_version at about:blank both give "Command app_version is not allowed".
      EXPECT_EQ(admitted.error().message, "Command " + std::string(c.name) + " is not allowed");
    }
  }
}

TEST(CommandGate, MalformedCallsAreRefused) {
  const auto permissions = resolved();
  // In turn: messages that are no object, a name that is missing, not text or empty, and arguments
  // that are missing or not an object.
  const Json malformed[] = {
      Json(),
      Json("app_version"),
      Json::array({"app_version", {}}),
      Json(42),
      Json::object(),
      Json{{"name", 5}, {"args", Json::object()}},
      Json{{"name", ""}, {"args", Json::object()}},
      Json{{"name", nullptr}, {"args", Json::object()}},
      Json{{"name", "app_version"}},
      Json{{"name", "app_version"}, {"args", Json::array()}},
      Json{{"name", "app_version"}, {"args", "x"}},
      Json{{"name", "app_version"}, {"args", nullptr}},
  };
  // Window and address are the admitted ones, so the shape of the message alone has to cause the
  // refusal.
  for (const Json& message : malformed) {
    EXPECT_FALSE(velmar::gtk::admit_command_call(permissions, message, "main", "velmar://localhost/").has_value())
        << message.dump();
  }
  auto ok = velmar::gtk::admit_command_call(
      permissions, Json{{"name", "save_entry"}, {"args", {{"key", "k"}, {"value", 1}}}}, "main", "velmar://localhost/");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->name, "save_entry");
  EXPECT_EQ(ok->args, (Json{{"key", "k"}, {"value", 1}}));
}

// A star stands for a run of characters and the pattern must cover the whole label: a*b*c takes
// axxbyyc as a, xx, b, yy, c, but axxbyy leaves nothing for the final c.
TEST(CommandGate, LabelPatterns) {
  using velmar::gtk::label_matches;
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_TRUE(label_matches("*", "anything"));
  EXPECT_TRUE(label_matches("pane-*", "pane-7"));
  EXPECT_FALSE(label_matches("pane-*", "main"));
  EXPECT_TRUE(label_matches("a*b*c", "axxbyyc"));
  EXPECT_FALSE(label_matches("a*b*c", "axxbyy"));
}

}  // namespace
