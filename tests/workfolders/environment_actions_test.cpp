/*
 * Tests how run_environment_action validates a payload, picks an operation and handles disabling,
 * against a store seeded afresh for each test. A stub stands in for the real operation and fails
 * with the operation's name, so refusals and routing can both be compared as plain error text. The
 * disable action is checked through the stored records instead, since it finishes without the
 * stub's result.
 */
#include "workfolders/environment_actions.h"

#include <gtest/gtest.h>

#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::workfolders {
namespace {
using nlohmann::json;

// Names the operation the action chose, so the table shows the routing.
Result<json> operation_name(store::WorkspaceStore&, const EnvironmentRequest& request) {
  // Failing is what carries the name out: error() returns the message, so a routed preview reads
  // "op inspect_inventory_item".
  return fail("op " + request.operation);
}

class EnvironmentActions : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    handle_ = store::make_workspace_handle(open());
    auto guard = store::lock_workspace(handle_);
    ASSERT_TRUE(guard);
    // The codex and claude-code methods get past the account check; gemini-cli and api-key exist
    // to be refused by it.
    for (auto [id, method] : {std::pair{"claude", "claude-code"}, {"codex", "codex"}, {"gemini", "gemini-cli"},
                              {"key", "api-key"}}) {
      ASSERT_TRUE(store::write_entity(guard->store(), "accounts", json{{"id", id}, {"alias", id}, {"method", method}}));
    }
    auto put = [&](json record) { ASSERT_TRUE(store::write_entity(guard->store(), "settings", record)); };
    put({{"id", "environment-binding:b1"}, {"kind", "environment-binding"}, {"accountId", "claude"}, {"enabled", true}});
    put({{"id", "environment-binding:b2"}, {"kind", "environment-binding"}, {"accountId", "codex"}, {"enabled", true}});
    // This id has the binding prefix but another kind, while schedule:s1 below has the right kind
    // but another prefix. Both belong to claude, so a refusal can't be put down to the account.
    put({{"id", "environment-binding:n1"}, {"kind", "native-skill"}, {"accountId", "claude"}, {"enabled", true}});
    put({{"id", "schedule:s1"}, {"kind", "environment-binding"}, {"accountId", "claude"}});
  }
  std::string error(const std::string& action, const json& payload) {
    auto r = run_environment_action(handle_, action, payload, operation_name);
    // No row expects "<ok>", so an action that unexpectedly succeeds fails its row.
    return r ? "<ok>" : r.error().message;
  }
  json setting(const std::string& id) {
    auto guard = store::lock_workspace(handle_);
    // Both layers are dereferenced unchecked, so pass only ids that SetUp has written.
    return **store::read_entity(guard->store(), "settings", id);
  }
  store::WorkspaceStoreHandle handle_;
};

// Each payload gets just far enough to hit the expected check. For example, codex with no
// directory gives "Choose directory", and adding directory and path moves refresh on to
// "Unsupported environment action".
TEST_F(EnvironmentActions, ChecksComeInTheirOrder) {
  struct Case {
    std::string action;
    json payload;
    std::string message;
  } cases[] = {
      {"disable", json::object(), "Choose an account"},
      {"preview", {{"accountId", 7}}, "Choose an account"},
      {"preview", {{"accountId", "nobody"}}, "Account not found"},
      {"refresh", {{"accountId", "gemini"}}, "Choose an official CLI account"},
      {"disable", {{"accountId", "key"}, {"id", "environment-binding:b1"}}, "Choose an official CLI account"},
      {"disable", {{"accountId", "claude"}}, "Choose a binding"},
      {"disable", {{"accountId", "claude"}, {"id", "environment-binding:zz"}}, "Binding not found"},
      {"disable", {{"accountId", "claude"}, {"id", "schedule:s1"}}, "Binding belongs to another account"},
      {"disable", {{"accountId", "claude"}, {"id", "environment-binding:b2"}}, "Binding belongs to another account"},
      {"disable", {{"accountId", "claude"}, {"id", "environment-binding:n1"}}, "Binding belongs to another account"},
      {"refresh", {{"accountId", "codex"}}, "Choose directory"},
      {"apply", {{"accountId", "codex"}, {"directory", "d"}}, "Choose item"},
      {"refresh", {{"accountId", "codex"}, {"directory", "d"}, {"path", "p"}}, "Unsupported environment action"},
      {"apply", {{"accountId", "codex"}, {"directory", "d"}, {"path", "p"}}, "Preview first"},
      {"apply-native", {{"accountId", "codex"}, {"directory", "d"}, {"path", "p"}}, "Preview the package first"},
      {"preview", {{"accountId", "codex"}, {"directory", "d"}, {"path", "p"}}, "op inspect_inventory_item"},
      {"apply", {{"accountId", "codex"}, {"directory", "d"}, {"path", "p"}, {"digest", "x"}},
       "op assign_reviewed_binding"},
      {"preview-reuse-native", {{"accountId", "claude"}}, "op reuse_native_skill_package"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.action, c.payload), c.message) << c.action << " " << c.payload.dump();
  // The refused disables above must not have changed the records they named.
  EXPECT_EQ(setting("environment-binding:n1")["enabled"], true);
  EXPECT_EQ(setting("environment-binding:b2")["enabled"], true);
}

TEST_F(EnvironmentActions, DisableSwitchesOnlyTheAccountsOwnBindingOff) {
  const json payload = {{"accountId", "claude"}, {"id", "environment-binding:b1"}};
  // The second pass disables a binding that is already off and must still return true.
  for (int i = 0; i < 2; ++i) {
    auto r = run_environment_action(handle_, "disable", payload, operation_name);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, json(true));
  }
  EXPECT_EQ(setting("environment-binding:b1")["enabled"], false);
}

}  // namespace
}  // namespace velmar::workfolders
