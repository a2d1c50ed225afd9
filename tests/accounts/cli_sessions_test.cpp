#include "accounts/cli_sessions.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/text_utils.h"
#include "store/conversations.h"
#include "store/entities.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using testing::TestWorkspace;

const json kAccount = {{"id", "cx"}, {"alias", "Codex"}, {"method", "codex"}, {"provider", "openai"}};

TEST(MayResumeCliSession, EveryConditionInTurn) {
  const json base = {{"conversationId", "c1"}, {"quick", false}, {"reviewOf", nullptr}, {"triedAccounts", json::array()}};
  EXPECT_TRUE(may_resume_cli_session(base, kAccount, false));
  struct Case {
    const char* name;
    std::function<void(json&, json&)> change;
  } refused[] = {
      {"tried accounts", [](json& o, json&) { o["triedAccounts"] = {"a"}; }},
      {"default profile", [](json&, json& a) { a["profile"] = "default"; }},
      {"api method", [](json&, json& a) { a["method"] = "api"; }},
      {"no conversation", [](json& o, json&) { o["conversationId"] = ""; }},
      {"memory summary", [](json& o, json&) { o["memorySummary"] = "s"; }},
      {"quick", [](json& o, json&) { o["quick"] = true; }},
      {"review", [](json& o, json&) { o["reviewOf"] = "t"; }},
      {"team stage", [](json& o, json&) { o["teamStage"] = 0; }},
      {"isolated run", [](json& o, json&) { o["isolated"] = true; }},
      {"no resume", [](json& o, json&) { o["noResume"] = true; }},
      {"continued", [](json& o, json&) { o["continued"] = true; }},
  };
  // An ACP account keeps its session under the same rules, through its own check.
  json acp_account = kAccount;
  acp_account["method"] = "acp";
  EXPECT_TRUE(may_resume_acp_session(base, acp_account));
  EXPECT_FALSE(may_resume_cli_session(base, acp_account, false));
  EXPECT_FALSE(may_resume_acp_session(base, kAccount));
  for (const auto& c : refused) {
    json options = base, account = kAccount;
    c.change(options, account);
    EXPECT_FALSE(may_resume_cli_session(options, account, false)) << c.name;
    json acp_options = base;
    account = acp_account;
    c.change(acp_options, account);
    EXPECT_FALSE(may_resume_acp_session(acp_options, account)) << c.name;
  }
  EXPECT_FALSE(may_resume_cli_session(base, kAccount, true));
}

TEST(CliSessionConfigDigest, StableOverToolOrderAndChangedByTheFolder) {
  json a = {{"toolsOff", {"b", 3, "a"}}, {"model", "gpt"}}, b = {{"toolsOff", {"a", "b"}}, {"model", "gpt"}};
  const auto da = cli_session_config_digest(a, kAccount, "/work/x");
  EXPECT_EQ(da, cli_session_config_digest(b, kAccount, "/work/x"));
  EXPECT_NE(da, cli_session_config_digest(b, kAccount, "/work/y"));
  EXPECT_EQ(da.size(), 64u);
  // The digest is over the 15 values as compact JSON.
  const std::string expected_text =
      R"(["cx","codex",null,"gpt",null,null,null,["a","b"],null,null,null,null,null,"/work/x",null])";
  EXPECT_EQ(da, sha256_hex(expected_text));
}

TEST(LineDigests, QualifyingLinesAndMerge) {
  const auto digests = line_digests("ab\r\n  abc  \n");
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0], sha256_hex("abc").substr(0, 12));
  EXPECT_EQ(line_digests("\xC3\xA9\xC3\xA9\xC3\xA9\nxyz\nxyz").size(), 3u);  // characters, not bytes

  EXPECT_EQ(merge_line_digests(json::array(), {"x", "x"}), json({"x"}));
  std::vector<std::string> stored;
  for (int i = 0; i < 7995; ++i) stored.push_back("s" + std::to_string(i));
  std::vector<std::string> fresh;
  for (int i = 0; i < 10; ++i) fresh.push_back("n" + std::to_string(i));
  const json merged = merge_line_digests(json(stored), fresh);
  ASSERT_EQ(merged.size(), 8000u);
  EXPECT_EQ(merged[0], "s5");
  EXPECT_EQ(merged.back(), "n9");
  EXPECT_EQ(merge_line_digests(json{{"not", "array"}}, {"a"}), json({"a"}));
}

std::string digest_of(std::string_view line) { return sha256_hex(line).substr(0, 12); }

// The preface a resumed session gets: the unseen instruction lines before
// the earlier-conversation marker, each once, as written.
TEST(EarlierContextPreface, KeepsOnlyUnseenLinesBeforeTheMarker) {
  const json question = {{"role", "user"}, {"content", "Next?"}};
  const std::string heading(kEarlierContextHeading);
  struct Case {
    const char* name;
    std::string prompt;
    json sent;
    std::string preface;  // empty: the new message alone
  };
  const std::vector<Case> cases = {
      {"no marker: every line", "Be brief.\nUse tools.", nullptr, "Be brief.\nUse tools."},
      {"marker first", std::string(kEarlierConversationMarker) + " old talk\nBe brief.", json::array(), ""},
      {"only before the marker", "Be brief.\n\nEARLIER IN THIS CONVERSATION: summary\nold line", json::array(),
       "Be brief."},
      {"everything sent", "Be brief.\nUse tools.", {digest_of("Be brief."), digest_of("Use tools.")}, ""},
      {"sent lines skipped, other items ignored", "Be brief.\nUse tools.", {digest_of("Be brief."), 7, nullptr},
       "Use tools."},
      {"short and blank lines", "ab\n\n   \n  ab  \nabc", json::array(), "abc"},
      {"a repeated line once", "Use tools.\nUse tools.\n  Use tools.  ", json::array(), "Use tools."},
      {"leading spaces kept", "   Be brief.", json::array(), "   Be brief."},
      {"CRLF endings", "Be brief.\r\nUse tools.\r\n", json::array(), "Be brief.\nUse tools."},
      {"sent lines not an array", "Be brief.", json{{"x", 1}}, "Be brief."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = build_earlier_context_preface(c.prompt, question, c.sent);
    if (c.preface.empty()) {
      EXPECT_EQ(out.messages, json::array({question}));
      EXPECT_TRUE(out.digests.empty());
      continue;
    }
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(out.messages[0], json({{"role", "system"}, {"content", heading + c.preface}}));
    EXPECT_EQ(out.messages[1], question);
    // One digest per kept line, from its trimmed text, in order.
    std::vector<std::string> expected;
    for (const auto& line : line_digests(c.preface)) expected.push_back(line);
    EXPECT_EQ(out.digests, expected);
  }
  EXPECT_EQ(build_earlier_context_preface("  Be brief.  ", question, nullptr).digests,
            std::vector<std::string>{digest_of("Be brief.")});
}

class CliSessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto guard = store::lock_workspace(ws_.services().store);
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::accounts, kAccount));
    auto chat = store::create_native_chat(guard->store(), "cx", "", "");
    ASSERT_TRUE(chat) << chat.error().message;
    conversation_ = *chat;
  }
  void append(const std::string& role, const json& metadata) {
    auto guard = store::lock_workspace(ws_.services().store);
    ASSERT_TRUE(store::append_chat_message(guard->store(), conversation_, role, "text", metadata));
  }
  void write_record(json record) {
    record["id"] = cli_session_record_id(conversation_);
    auto guard = store::lock_workspace(ws_.services().store);
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::settings, record));
  }
  template <typename F>
  auto locked(F&& f) {
    auto guard = store::lock_workspace(ws_.services().store);
    return f(guard->store());
  }

  TestWorkspace ws_;
  std::string conversation_;
};

TEST_F(CliSessionStore, ContinuingByAgeTurnsAndContext) {
  const std::uint64_t now = 1'000'000;
  auto continuing = [&](json fields) {
    write_record(std::move(fields));
    return locked([&](store::WorkspaceStore& s) { return cli_session_is_continuing(s, conversation_, now); });
  };
  EXPECT_FALSE(locked([&](store::WorkspaceStore& s) { return cli_session_is_continuing(s, conversation_, now); }));
  EXPECT_TRUE(continuing({{"at", now - 1799}, {"turns", 199}, {"contextTokens", 119'999}}));
  EXPECT_FALSE(continuing({{"at", now - 1800}}));
  EXPECT_FALSE(continuing({{"at", now - 1}, {"turns", 200}}));
  EXPECT_FALSE(continuing({{"at", now - 1}, {"contextTokens", 120'000}}));
  EXPECT_TRUE(continuing({{"at", now + 50}, {"turns", "many"}}));
  EXPECT_FALSE(continuing({{"at", "yesterday"}}));
}

TEST_F(CliSessionStore, ResumesOnlyAfterTheSessionsOwnAnswer) {
  const json task = {{"id", "t2"}};
  append("user", {{"taskId", "t1"}});
  append("assistant", {{"taskId", "t1"}});
  append("user", {{"taskId", "t2"}});
  auto has_answer = [&](std::string_view last) {
    return locked([&](store::WorkspaceStore& s) { return native_chat_has_task_answer(s, conversation_, task, last); });
  };
  EXPECT_TRUE(has_answer("t1"));
  EXPECT_FALSE(has_answer("t0"));
  EXPECT_FALSE(has_answer(""));
  append("assistant", {{"taskId", "t2"}, {"velmarNote", "note"}});
  append("user", {{"taskId", "t3"}});
  EXPECT_FALSE(locked([&](store::WorkspaceStore& s) {
    return native_chat_has_task_answer(s, conversation_, json{{"id", "t3"}}, "t2");
  }));

  // The whole contract, with the session's files present in the account profile.
  const json options = {{"conversationId", conversation_}};
  const std::string digest = cli_session_config_digest(options, kAccount, "/w");
  const std::string session = "0199a213-81c0-7800";
  write_record({{"sessionId", session}, {"method", "codex"}, {"account", {{"id", "cx"}}}, {"signature", digest},
                {"lastTaskId", "t1"}, {"at", 100}, {"turns", 1}, {"contextTokens", 10}});
  auto resumable = [&](std::string_view d) {
    return locked([&](store::WorkspaceStore& s) {
      return resumable_cli_session(s, ws_.root(), options, kAccount, task, d, 200).has_value();
    });
  };
  EXPECT_FALSE(resumable(digest));  // no session file yet
  const fs::path file = ws_.root() / ("profiles/cx/sessions/2026/12/31/rollout-" + session + ".jsonl");
  fs::create_directories(file.parent_path());
  velmar::testing::write_file(file, "{}\n");
  EXPECT_TRUE(resumable(digest));
  EXPECT_FALSE(resumable(std::string(64, '0')));

  locked([&](store::WorkspaceStore& s) {
    forget_cli_session(s, ws_.root(), conversation_);
    return 0;
  });
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(resumable(digest));
  auto gone = locked([&](store::WorkspaceStore& s) {
    return store::read_entity(s, store::EntityKind::settings, cli_session_record_id(conversation_));
  });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  // Forgetting again changes nothing.
  locked([&](store::WorkspaceStore& s) {
    forget_cli_session(s, ws_.root(), conversation_);
    return 0;
  });
}

TEST_F(CliSessionStore, WritingARecordCountsTurnsAndReplacesAnOldSession) {
  const fs::path old_file = ws_.root() / "profiles/cx/sessions/rollout-old-1.jsonl";
  fs::create_directories(old_file.parent_path());
  velmar::testing::write_file(old_file, "{}\n");
  CliSessionWrite first{.conversation_id = conversation_, .session_id = "old-1", .method = "codex", .account_id = "cx",
                        .signature = "sig", .last_task_id = "t1", .at = 10, .links_text = "links",
                        .line_digests = line_digests("hello there\nhello there\nbye now")};
  ASSERT_TRUE(locked([&](store::WorkspaceStore& s) { return write_cli_session_record(s, ws_.root(), first); }));
  CliSessionWrite again = first;
  again.resumed = true;
  again.last_task_id = "t2";
  again.line_digests = line_digests("new line");
  ASSERT_TRUE(locked([&](store::WorkspaceStore& s) { return write_cli_session_record(s, ws_.root(), again); }));
  auto record = locked([&](store::WorkspaceStore& s) {
    return store::read_entity(s, store::EntityKind::settings, cli_session_record_id(conversation_));
  });
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((**record)["turns"], 2);
  EXPECT_EQ((**record)["sentLines"].size(), 3u);
  EXPECT_EQ((**record)["linksHash"], sha256_hex("links"));
  EXPECT_EQ((**record)["kind"], "cli-session");
  EXPECT_TRUE(fs::exists(old_file));

  CliSessionWrite fresh = first;
  fresh.session_id = "new-2";
  ASSERT_TRUE(locked([&](store::WorkspaceStore& s) { return write_cli_session_record(s, ws_.root(), fresh); }));
  EXPECT_FALSE(fs::exists(old_file));  // the replaced session's files go
  fresh.session_id = "bad id";
  EXPECT_FALSE(locked([&](store::WorkspaceStore& s) { return write_cli_session_record(s, ws_.root(), fresh); }));
}

}  // namespace
}  // namespace velmar::accounts
