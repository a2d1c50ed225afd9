/*
 * Sends records through write_entity_from_ui and compares the outcome, a success mark or the exact
 * refusal text, with an expected string. Most tests are tables of payloads run one by one through
 * a shared helper that takes the workspace lock for each write. Rows stored directly beforehand
 * supply what a payload may refer to, such as agents, accounts and channels, or an earlier state
 * that the write must respect. Where the stored effect matters, the row is read back afterwards.
 * The last test calls merge_account_metadata on plain values, without a workspace.
 */
#include <gtest/gtest.h>

#include "workspace/entity_writes.h"
#include "support/workspace_fixture.h"

namespace velmar::imports::testing {
namespace {

class EntityWrites : public WorkspaceFixture {
 protected:
  // Flattens a write to one string so that tables can compare it directly: "<ok>" for success,
  // otherwise the refusal text. The lock is a local of this call and ends with it, so tests can
  // use put(), record() and ok() between writes.
  std::string write(const std::string& kind, json value) {
    auto locked = store::lock_workspace(services_->store);
    // A lock that cannot be taken is reported through the same string, so it appears as a mismatch
    // in the calling test instead of a dereference of an empty result.
    if (!locked) return locked.error().message;
    auto r = write_entity_from_ui(locked->store(), {{"kind", kind}, {"value", std::move(value)}});
    return r ? "<ok>" : r.error().message;
  }
  // Starts from an agent with just an id and a name, then lays extra over it. update() overwrites
  // keys that already exist, so {"name", 5} replaces the good name, and an empty extra leaves the
  // base as it is.
  static json agent(json extra = json::object()) {
    json a = {{"id", "ag"}, {"name", "Agent"}};
    a.update(extra);
    return a;
  }
};

// Every case writes the same id, "ag", into one workspace, so a later case runs against whatever
// the accepted cases before it stored.
TEST_F(EntityWrites, AgentRules) {
  // Juniors and advisorId must name an existing agent other than the one being written: "ag" is
  // refused for both, and "other" passes because of this row.
  put("agents", {{"id", "other"}, {"name", "Other"}});
  // The account's method decides which models fit it: "gpt-5" is refused here and "claude-opus"
  // passes. With the account id "missing" there is nothing to compare against, and "gpt-5" is
  // accepted.
  put("accounts", {{"id", "claude"}, {"method", "claude-code"}});
  put("settings", {{"id", "publish-channel:1"}, {"kind", "publish-channel"}});
  const std::string kName = "Provide a name up to 120 characters";
  const std::string kAlways = "Always-allowed tools must be tool names (letters, digits, _ and single -)";
  const std::string four_byte(4, '\0');
  std::string forty_emoji;
  // Each emoji is one character but four UTF-8 bytes, so the name is 40 characters and 160 bytes.
  // Its refusal shows that the limit of 120 is counted in bytes, whatever the message says about
  // characters.
  for (int i = 0; i < 40; ++i) forty_emoji += "\xF0\x9F\x98\x80";
  // The repeated channel exists, so the refusal of this list cannot come from an unknown id; a
  // list with that channel once is accepted.
  std::vector<std::string> eleven(11, "publish-channel:1");
  // Has the same body as the PNG case that is accepted, so the media type alone decides the
  // refusal.
  std::string data_svg = "data:image/svg+xml;base64,AAAA";

  struct Case {
    json extra;
    std::string expected;
  };
  // Limits are tested on both sides where it matters, as with names of 120 and 121 bytes. The name
  // made of E3 80 80, a space and a tab is an ideographic space plus ASCII blanks, and counts as
  // empty. In lists one bad entry refuses the whole write: "Bash" passes beside valid tool names
  // but not beside "Bash(*)" or the number 3. An avatar of plain "data" is accepted, because only
  // the longer data: form is held to the picture types.
  const std::vector<Case> cases = {
      {{{"name", std::string(120, 'n')}}, "<ok>"},
      {{{"name", std::string(121, 'n')}}, kName},
      {{{"name", forty_emoji}}, kName},
      {{{"name", "\xE3\x80\x80 \t"}}, kName},
      {{{"name", 5}}, kName},
      {{{"permission", "full"}}, "<ok>"},
      {{{"effort", "ultra"}}, "<ok>"},
      {{{"effort", ""}}, "<ok>"},
      {{{"effort", "huge"}}, "Effort must be low, medium, high, xhigh or max"},
      {{{"velmarSkills", {"bug-fix"}}}, "<ok>"},
      {{{"velmarSkills", {"hack"}}}, "Choose skills from the Velmar skill list"},
      {{{"accountId", "claude"}, {"model", "gpt-5"}},
       "The selected model belongs to another provider. Choose this account's model or its official CLI default."},
      {{{"accountId", "claude"}, {"model", "claude-opus"}}, "<ok>"},
      {{{"accountId", "missing"}, {"model", "gpt-5"}}, "<ok>"},
      {{{"promotionKit", "yes"}}, "Marketing kit selection must be on or off"},
      {{{"historyAccess", "everything"}}, "History access must be project, all or off"},
      {{{"juniors", {"a", "b", "c", "d"}}}, "An agent can have at most 3 juniors"},
      {{{"juniors", {"ag"}}}, "Juniors must be other existing agents"},
      {{{"juniors", {"other"}}}, "<ok>"},
      {{{"testCommand", "make\ntest"}}, "The check command must be one line up to 300 characters"},
      {{{"testCommand", std::string(300, 'x')}}, "<ok>"},
      {{{"publishChannels", eleven}}, "Publishing channels must be existing channels"},
      {{{"publishChannels", {"publish-channel:2"}}}, "Publishing channels must be existing channels"},
      {{{"publishChannels", {"publish-channel:1"}}}, "<ok>"},
      {{{"fallbackAccounts", {"claude", "nobody"}}}, "Fallback accounts must be up to 4 existing accounts"},
      {{{"advisorId", "ag"}}, "The advisor must be another existing agent"},
      {{{"advisorId", "other"}}, "<ok>"},
      {{{"tools", {{"web", true}, {"shell", "yes"}}}}, "Unknown tool switch"},
      {{{"tools", json::object()}}, "<ok>"},
      {{{"plugins", "one"}}, "Choose up to 100 plugins by name"},
      {{{"plugins", nullptr}}, "<ok>"},
      {{{"avatar", "fox"}}, "<ok>"},
      {{{"avatar", "data"}}, "<ok>"},
      {{{"avatar", data_svg}}, "Use a catalog avatar or PNG/JPEG/WebP/GIF up to 4 MiB"},
      {{{"avatar", "data:image/png;base64,AAAA"}}, "<ok>"},
      {{{"alwaysAllow", {"--dangerously-skip-permissions"}}}, kAlways},
      {{{"alwaysAllow", {"Bash", "Bash(*)"}}}, kAlways},
      {{{"alwaysAllow", {"Bash", 3}}}, kAlways},
      {{{"alwaysAllow", "Bash"}}, kAlways},
      {{{"alwaysAllow", {"Bash", "mcp__velmar_history__search_history", "web-fetch"}}}, "<ok>"},
      {{{"alwaysAllow", json::array()}}, "<ok>"},
  };
  // The payload in the failure text is cut at 100 characters because some cases carry hundreds of
  // filler characters.
  for (const Case& c : cases) EXPECT_EQ(write("agents", agent(c.extra)), c.expected) << c.extra.dump().substr(0, 100);
}

// The flag belongs to the write that raises the permission to full, not to the full level itself.
TEST_F(EntityWrites, PersonalSetupIsSetOnlyOnEscalation) {
  // The earlier level has to be in the store, since the write compares it with the new one: work
  // to full is an escalation.
  put("agents", {{"id", "ag"}, {"name", "Agent"}, {"permission", "work"}});
  ASSERT_EQ(write("agents", agent({{"permission", "full"}})), "<ok>");
  EXPECT_EQ((*record("agents", "ag"))["personalSetup"], false);
  ASSERT_EQ(write("agents", agent({{"permission", "full"}})), "<ok>");
  // This write goes from full to full and its payload has no personalSetup. The flag from the
  // first write is gone as well, so a save does not carry that field over from the stored record.
  EXPECT_FALSE(record("agents", "ag")->contains("personalSetup"));
}

// The order matters: the first write stores project "p", which the last memory note needs in order
// to pass the existing-project check.
TEST_F(EntityWrites, ProjectIconAndMemory) {
  EXPECT_EQ(write("projects", {{"id", "p"}, {"name", "P"}, {"icon", std::string(40, 'i')}}), "<ok>");
  // A short icon that is not a data URL may have 40 characters; at 41 it is refused with the
  // picture message. The data URL on the next write passes even with an empty body.
  EXPECT_EQ(write("projects", {{"id", "p"}, {"name", "P"}, {"icon", std::string(41, 'i')}}),
            "The project icon must be a PNG, JPEG, GIF or WebP picture up to 1 MB");
  EXPECT_EQ(write("projects", {{"id", "p"}, {"name", "P"}, {"icon", "data:image/png;base64,"}}), "<ok>");
  EXPECT_EQ(write("memory", {{"id", "m"}, {"text", std::string(40000, 'x')}}), "<ok>");
  EXPECT_EQ(write("memory", {{"id", "m"}, {"text", std::string(40001, 'x')}}), "A note needs 1–40000 characters");
  EXPECT_EQ(write("memory", {{"id", "m"}, {"text", "n"}, {"projectId", "none"}}), "Choose an existing project for this note");
  // An empty sources array counts as no sources, so having the key present is not enough for a
  // generated note.
  EXPECT_EQ(write("memory", {{"id", "m"}, {"text", "n"}, {"generated", true}, {"sources", json::array()}}),
            "Generated memory requires source references");
  EXPECT_EQ(write("memory", {{"id", "m"}, {"text", "n"}, {"projectId", "p"}}), "<ok>");
}

// Status and models in the payload are claims by the window and are ignored. The stored values
// survive as long as the binding, the fields that say what the account connects to, stays the
// same.
TEST_F(EntityWrites, AccountMetadataIsKeptUntilTheBindingChanges) {
  json sent = {{"id", "cx"}, {"alias", "Codex"}, {"method", "codex"}, {"provider", "openai"}, {"profile", "isolated"},
               {"status", "connected"}, {"models", {"forged"}}};
  ASSERT_EQ(write("accounts", sent), "<ok>");
  // The account is new, so it starts as not-configured although the payload said connected.
  EXPECT_EQ((*record("accounts", "cx"))["status"], "not-configured");
  // Writes the state of a checked connection straight into the store. Starting from the stored
  // record keeps the fields that the first write put there, so the next save finds the same
  // binding.
  put("accounts", [&] {
    json stored = *record("accounts", "cx");
    stored["status"] = "connected";
    stored["models"] = {"gpt-5"};
    return stored;
  }());
  ASSERT_EQ(write("accounts", sent), "<ok>");
  // The stored list wins over "forged" from the same payload.
  EXPECT_EQ((*record("accounts", "cx"))["models"], json({"gpt-5"}));
  EXPECT_EQ((*record("accounts", "cx"))["status"], "connected");
  // The stored record has no endpoint, so adding one changes the binding. The earlier check no
  // longer applies, and status falls back with a diagnostic that asks for a new one.
  sent["endpoint"] = "https://elsewhere.example";
  ASSERT_EQ(write("accounts", sent), "<ok>");
  EXPECT_EQ((*record("accounts", "cx"))["status"], "not-configured");
  EXPECT_EQ((*record("accounts", "cx"))["diagnostics"], "Configuration changed. Check connection.");

  // Only one account may hold the default profile. Saving "c1" twice passes because the holder
  // does not conflict with itself, while the same payload as "c2" is refused. The "cx" account
  // above is isolated and does not count.
  json holder = {{"id", "c1"}, {"alias", "One"}, {"method", "codex"}, {"provider", "openai"}, {"profile", "default"}};
  ASSERT_EQ(write("accounts", holder), "<ok>");
  EXPECT_EQ(write("accounts", holder), "<ok>");
  holder["id"] = "c2";
  EXPECT_EQ(write("accounts", holder),
            "The default CLI identity is already assigned to another account. Use an isolated profile for a separate "
            "login.");
}

// The word "saved" in the token field means "keep the stored token". It is also what the snapshot
// shows in place of the real one, so the window can send a record back unchanged.
TEST_F(EntityWrites, ServiceTokenIsKeptAndNeverAnswered) {
  json link = {{"id", "kivomail-link"}, {"url", "https://mail.example.com"}, {"token", "saved"}};
  EXPECT_EQ(write("settings", link), "Enter the KivoBot read token");
  // With no stored token the placeholder has nothing to stand for. The write must be refused
  // without leaving a row, or "saved" itself would become the token.
  EXPECT_FALSE(record("settings", "kivomail-link").has_value());
  link["token"] = "first-token-123";
  EXPECT_EQ(write("settings", link), "<ok>");
  link["token"] = "saved";
  link["url"] = "https://mail2.example.com";
  EXPECT_EQ(write("settings", link), "<ok>");
  // The address changed and the token field held the placeholder, yet the stored token is still
  // the real one.
  EXPECT_EQ((*record("settings", "kivomail-link"))["token"], "first-token-123");
  const json snapshot = ok("bootstrap", json::object());
  for (const json& r : snapshot["settings"])
    if (r.value("id", "") == "kivomail-link") {
      EXPECT_EQ(r["token"], "saved") << "the token reached the window";
    }
  link["url"] = "https://user:pw@mail.example.com";
  EXPECT_EQ(write("settings", link), "The Kivomail address must start with https://");
  EXPECT_EQ(write("settings", {{"id", "kivomail-ideas"}, {"url", "http://x.example"}, {"token", "12345678"}}),
            "Use an HTTPS address without embedded credentials, query parameters or fragments");
}

// The settings gate: what other screens own, and the families the window
// never writes.
// The routing settings the window saves: what routing would pass over is refused.
TEST_F(EntityWrites, RoutingSettings) {
  // A role holds "account:model", split at the first colon, so "local:llama3:8b" means account
  // "local" with model "llama3:8b". An empty model, as in "claude:", is accepted, while a missing
  // colon, an empty account or an unknown account is refused. A null role is accepted too.
  put("accounts", {{"id", "claude"}, {"method", "claude-code"}});
  put("accounts", {{"id", "local"}, {"method", "ollama"}});
  const std::string kAccount = "Choose an account";
  struct Case {
    json value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"mode", "economy"}, {"roles", {{"planning", "claude:claude-opus"}, {"review", "local:llama3:8b"}}}}, "<ok>"},
      {{{"roles", {{"fallback", "claude:"}, {"implementation", nullptr}}}}, "<ok>"},
      {{{"mode", "cheap"}}, "Routing mode must be balanced, economy or quality"},
      {{{"mode", 3}}, "Routing mode must be balanced, economy or quality"},
      {{{"roles", {{"writing", "claude:"}}}}, "Unknown routing role"},
      {{{"roles", "claude:"}}, "Unknown routing role"},
      {{{"roles", {{"planning", "claude"}}}}, kAccount},
      {{{"roles", {{"planning", ":claude-opus"}}}}, kAccount},
      {{{"roles", {{"planning", "gone:x"}}}}, kAccount},
      {{{"roles", {{"planning", 5}}}}, kAccount},
      {{{"roles", {{"review", "claude:gpt-5"}}}},
       "The selected model belongs to another provider. Choose this account's model or its official CLI default."},
      {{{"roles", {{"review", "claude:--help"}}}}, "Model names cannot begin with a dash or contain control characters"},
  };
  for (const Case& c : cases) {
    // The id is added here, so the table shows just the fields under test. A copy is needed
    // because the case is const.
    json value = c.value;
    value["id"] = "routing";
    EXPECT_EQ(write("settings", value), c.expected) << value.dump();
  }
}

// Most entries are refused by their id or its prefix, some by their kind under a neutral id such
// as "x" or "w". The backup entry fails on its values: 0 hours is below the minimum of 1. The two
// accepted entries show that the gate does not close settings as a whole.
TEST_F(EntityWrites, SettingsGate) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"id", "api-key:acc"}}, "Use the connection form for API keys"},
      {{{"id", "x"}, {"kind", "environment-binding"}}, "Use the reviewed environment workflow for skill and instruction bindings"},
      {{{"id", "workspace-folder-onboarding"}}, "Use the working-folder preview and confirmation workflow"},
      {{{"id", "w"}, {"kind", "shared-workspace-folder"}}, "Use the working-folder preview and confirmation workflow"},
      {{{"id", "account-observation:a"}}, "Account observations are managed by the official metadata refresh"},
      {{{"id", "tool-install:1"}}, "Program installation requires its own reviewed preview and confirmation"},
      {{{"id", "team-run:1"}}, "Team executions require their own scope preview and confirmation"},
      {{{"id", "account-limit:a"}}, "Account limits come from the provider"},
      {{{"id", "schedule:1"}}, "Use the schedule workflow"},
      {{{"id", "workflow-run:1"}}, "Use the Workflows screen"},
      {{{"id", "project-card-proposal:1"}}, "Use the project card"},
      // Listed as a proposal by its kind, whatever its id.
      {{{"id", "note:1"}, {"kind", "project-card-proposal"}}, "Use the project card"},
      {{{"id", "schedule-proposal:1"}}, "Use the confirmation card in the chat"},
      {{{"id", "watch-pages:1"}}, "Watched pages are kept by the app"},
      {{{"id", "journal:"}}, "Use the journal window"},
      {{{"id", "todos"}}, "Use the Tasks window"},
      {{{"id", "vision-board:1"}}, "Use the Vision board window"},
      {{{"id", "files-root"}}, "Use the Files window"},
      {{{"id", "agent-plan:1"}}, "Use the plan window"},
      {{{"id", "publish-channel:1"}}, "Use the publishing workflow"},
      {{{"id", "promotion-account:1"}}, "Use the service authorization workflow"},
      {{{"id", "promotion-media:p"}}, "Use the media library permission setting"},
      {{{"id", "agent-folders"}}, "Use the folders for agents setting"},
      {{{"id", "connection-snapshot:1"}}, "Use the reviewed service connection workflow"},
      {{{"id", "skill-proposal:1"}, {"status", "approved"}}, "Skills are approved in the Proposals window or by a role pack"},
      {{{"id", "skill-verified:codex:x"}}, "This record is managed by the application"},
      {{{"id", "role-pack-operation:1"}}, "This record is managed by the application"},
      {{{"id", "cli-session:c"}}, "This record is managed by the application"},
      {{{"id", "mobile-devices"}}, "Use the phone access settings"},
      {{{"id", "mobile-access"}}, "Use the phone access settings"},
      {{{"id", "mobile-relay"}, {"secret", "s"}}, "Use the phone access settings"},
      {{{"id", "app-lock"}, {"enabled", false}}, "Use the app lock setting"},
      {{{"id", "agent-inbox:a"}}, "This record is managed by the application"},
      {{{"id", "migration:next"}}, "This record is managed by the application"},
      {{{"id", "local-preferences"}}, "This record is managed by the application"},
      {{{"id", "automatic-backups"}, {"enabled", true}, {"intervalHours", 0}, {"keep", 1}}, "Choose 1–168 hours and 1–100 copies"},
      {{{"id", "routing"}, {"mode", "balanced"}}, "<ok>"},
      {{{"id", "mcp-servers"}, {"servers", json::array()}}, "<ok>"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(write("settings", value), expected) << value.dump();
    // A refusal text alone does not prove that nothing was stored, so the row is looked up too.
    if (expected != "<ok>") {
      EXPECT_FALSE(record("settings", value["id"].get<std::string>()).has_value()) << value.dump();
    }
  }
}

// The stored endpoint is null and the sent record has none. The two count as equal, so the binding
// is unchanged and the stored status is kept over the forged one.
TEST(MergeAccountMetadata, MissingEqualsNull) {
  json stored = {{"id", "a"}, {"method", "codex"}, {"endpoint", nullptr}, {"status", "ok"}, {"checkScope", "sign-in"}};
  json sent = {{"id", "a"}, {"method", "codex"}, {"status", "forged"}, {"checkScope", "service"}};
  json merged = merge_account_metadata(stored, sent);
  EXPECT_EQ(merged["status"], "ok");
  EXPECT_EQ(merged["checkScope"], "sign-in");  // what a check verified is the engine's to say
  // Neither side has models. Indexing a non-const json adds a missing key as null, so an absent
  // key and a null one both pass here.
  EXPECT_EQ(merged["models"], nullptr);
  // Without a stored record there is nothing to keep, and the sent status is still not believed.
  EXPECT_EQ(merge_account_metadata(std::nullopt, sent)["status"], "not-configured");
}

}  // namespace
}  // namespace velmar::imports::testing
