/*
 * Exercises account checks from the stored record to the stored result. A test puts an account
 * into a temporary workspace, sets up what the check will meet, calls check_account and compares
 * the answer with the record. HTTP accounts meet a loopback server with a fixed reply; command
 * line accounts meet fixture programs steered by a scenario file named in the environment, or
 * small scripts written on the spot. A service or program that fails is still a successful call
 * whose status tells the failure, while an unknown account, a profile changed meanwhile and a
 * cancel are errors. Tests of the identity and status helpers stand beside them.
 */
#include "accounts/account_check.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/account_commands.h"
#include "accounts/account_identity.h"
#include "accounts/account_records.h"
#include "accounts/official_status.h"
#include "store/entities.h"

namespace velmar::accounts {
namespace {

using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::ScopedEnv;
using testing::StubReply;
using testing::StubRequest;
using testing::TestWorkspace;
using testing::put_account;
using testing::stored_account;

// The record starts as "not-configured" with one known model, so a test can see whether a check
// changed the status and whether it replaced or kept the model list.
json api_account(const std::string& id, const std::string& provider, const LoopbackHttpServer& server) {
  return {{"id", id},         {"alias", "Stand-in " + id}, {"method", "api"},
          {"provider", provider}, {"endpoint", server.base() + "/v1"}, {"status", "not-configured"},
          {"models", {"kept-model"}}, {"capabilities", json::array()}};
}

TEST(CheckAccount, ApiAccountStoresModelsIdentityAndLastSuccess) {
  TestWorkspace ws;
  LoopbackHttpServer server([](const StubRequest&) {
    // The second id carries a "models/" prefix, which the stored list must not have: the expected
    // names are "gpt-a" and "gpt-b".
    return StubReply{200, R"({"data":[{"id":"gpt-a"},{"id":"models/gpt-b"}]})"};
  });
  put_account(ws, api_account("one", "local", server));
  ASSERT_TRUE(save_api_key(ws.services(), "one", "sk-test-key"));

  auto answer = check_account(ws.services(), "one");
  ASSERT_TRUE(answer) << answer.error().message;
  const json stored = stored_account(ws, "one");
  // The answer is the stored record in its window form, so what the user sees and what is on disk
  // cannot drift apart. The true stands for the key saved above.
  EXPECT_EQ(*answer, account_for_window(stored, true));
  EXPECT_EQ((*answer)["hasApiKey"], true);
  EXPECT_EQ(stored["status"], "connected");
  EXPECT_EQ(stored["checkScope"], "service");
  EXPECT_EQ(stored["models"], json({"gpt-a", "gpt-b"}));
  EXPECT_EQ(stored["capabilities"], json({"chat"}));
  EXPECT_EQ(stored["diagnostics"], "Connected. Answers in chat only.");
  EXPECT_TRUE(stored["lastSuccess"].is_number_unsigned());
  // The group is expected for the endpoint with a slash at its end, although the account was
  // stored without one: both spellings must name the same service.
  EXPECT_EQ(stored["verifiedIdentityGroup"], api_key_identity_group(server.base() + "/v1/", "sk-test-key"));
  // The digest is computed again from the record that already holds it, so it must not depend on
  // its own member.
  EXPECT_EQ(stored["verifiedIdentityBinding"], account_binding_digest(stored));
  EXPECT_TRUE(stored["duplicateOf"].is_null());
  // Searching the whole serialised record catches the key in whatever member it might turn up.
  EXPECT_EQ(stored.dump().find("sk-test-key"), std::string::npos);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-test-key");
}

// The table separates three outcomes: a service that answers but lists no models is connected, a
// refused key is disconnected, and so is a broken answer. In each row the model list stays as it
// was, even for an empty "data" array.
TEST(CheckAccount, ApiAnswersMapToStatusAndDiagnostics) {
  struct Case {
    int status;
    std::string body;
    std::string want_status, want_diagnostics;
    json want_models;
    json want_capabilities;
  };
  const std::vector<Case> cases = {
      {404, "", "connected", "Connected. This service does not list its models, so enter the model name.",
       {"kept-model"}, {"chat"}},
      {405, "", "connected", "Connected. This service does not list its models, so enter the model name.",
       {"kept-model"}, {"chat"}},
      {403, "", "disconnected", "The service refused this key", {"kept-model"}, json::array()},
      {401, "", "disconnected", "The service refused this key", {"kept-model"}, json::array()},
      {500, "", "disconnected", "The service answered 500", {"kept-model"}, json::array()},
      {200, "not json", "disconnected", "Invalid answer from the service", {"kept-model"}, json::array()},
      {200, R"({"data":[]})", "connected", "Connected. Answers in chat only.", {"kept-model"}, {"chat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    TestWorkspace ws;
    // The handler reads the case by reference, which holds because the server is destroyed at the
    // end of the same loop round.
    LoopbackHttpServer server([&](const StubRequest&) { return StubReply{c.status, c.body}; });
    put_account(ws, api_account("a", "local", server));
    ASSERT_TRUE(save_api_key(ws.services(), "a", "sk-key"));
    auto answer = check_account(ws.services(), "a");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], c.want_status);
    EXPECT_EQ((*answer)["diagnostics"], c.want_diagnostics);
    EXPECT_EQ((*answer)["models"], c.want_models);
    EXPECT_EQ((*answer)["capabilities"], c.want_capabilities);
    // Presence is tested before the index, since indexing a non-const JSON object with a missing
    // key would insert a null. Absent and null both count as no success.
    EXPECT_EQ(answer->contains("lastSuccess") && !(*answer)["lastSuccess"].is_null(), c.want_status == "connected");
  }
}

// Whether a key is required depends on the provider: "local" is contacted without one, "custom" is
// stopped before any request.
TEST(CheckAccount, KeylessApiAccounts) {
  TestWorkspace ws;
  LoopbackHttpServer server([](const StubRequest&) { return StubReply{200, R"({"data":[{"id":"m"}]})"}; });
  put_account(ws, api_account("local", "local", server));
  json custom = api_account("custom", "custom", server);
  custom["endpoint"] = "https://127.0.0.1:1/v1";  // never contacted
  put_account(ws, custom);

  auto local = check_account(ws.services(), "local");
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ((*local)["status"], "connected");
  // Without a key there is nothing to tell one user of the service from another, so no identity is
  // recorded and the account cannot be taken for a duplicate.
  EXPECT_TRUE((*local)["verifiedIdentityGroup"].is_null());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.count("authorization"), 0u);

  auto keyless = check_account(ws.services(), "custom");
  ASSERT_TRUE(keyless);
  EXPECT_EQ((*keyless)["status"], "disconnected");
  EXPECT_EQ((*keyless)["diagnostics"], "Enter the API key");
  EXPECT_EQ(server.requests().size(), 1u);  // nothing was sent without a key
}

TEST(CheckAccount, UnreachableServiceIsStoredNotRaised) {
  TestWorkspace ws;
  // Starting a server and letting it go yields a port number on which nothing listens any more, so
  // the connection is refused quickly instead of timing out.
  int port = 0;
  {
    LoopbackHttpServer gone([](const StubRequest&) { return StubReply{}; });
    port = gone.port();
  }
  put_account(ws, {{"id", "u"}, {"method", "api"}, {"provider", "local"},
                   {"endpoint", "http://127.0.0.1:" + std::to_string(port) + "/v1"}});
  auto answer = check_account(ws.services(), "u");
  // The call itself succeeds: the unreachable service is a result to be stored and shown, not an
  // error of the check.
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["status"], "disconnected");
  EXPECT_EQ((*answer)["diagnostics"], "The service is unreachable");
}

// The check started with one key and ends with another in place. Its result belongs to the old
// key, so it must be thrown away and not written over the account.
TEST(CheckAccount, KeySavedDuringTheCheckWins) {
  TestWorkspace ws;
  const AccountServices& services = ws.services();
  // The handler runs in the middle of the check, so the save would hang here if the check kept a
  // lock that saving needs. EXPECT is used because ASSERT cannot return from a function with a
  // return value.
  LoopbackHttpServer server([&](const StubRequest&) {
    // The user saves another key while the model list is on its way.
    EXPECT_TRUE(save_api_key(services, "k", "sk-new-key"));
    return StubReply{200, R"({"data":[{"id":"m"}]})"};
  });
  put_account(ws, api_account("k", "local", server));
  ASSERT_TRUE(save_api_key(services, "k", "sk-old-key"));
  auto answer = check_account(services, "k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "Account profile changed during its connection check. Check the new profile separately.");
  // The status from before the check is still there, so the model list that arrived for the old
  // key left no trace.
  EXPECT_EQ(stored_account(ws, "k")["status"], "not-configured");
}

// The same rule as for a changed key, this time for the record: the check works on a copy read
// earlier, and writing that copy back would undo the user's new endpoint.
TEST(CheckAccount, EndpointChangedDuringTheCheckWins) {
  TestWorkspace ws;
  LoopbackHttpServer server([&](const StubRequest&) {
    // The record is read afresh and changed in one member, so the endpoint is the only difference
    // the check can notice.
    json moved = stored_account(ws, "e");
    moved["endpoint"] = "http://127.0.0.1:1/v1";
    put_account(ws, moved);
    return StubReply{200, R"({"data":[]})"};
  });
  put_account(ws, api_account("e", "local", server));
  auto answer = check_account(ws.services(), "e");
  ASSERT_FALSE(answer);
  EXPECT_EQ(stored_account(ws, "e")["endpoint"], "http://127.0.0.1:1/v1");
}

// Two accounts with the same endpoint and key belong to one identity group. The one checked first
// keeps the connection; the later one points to it and offers no capabilities.
TEST(CheckAccount, SecondAccountWithTheSameKeyIsADuplicate) {
  TestWorkspace ws;
  LoopbackHttpServer server([](const StubRequest&) { return StubReply{200, R"({"data":[{"id":"m"}]})"}; });
  put_account(ws, api_account("first", "local", server));
  put_account(ws, api_account("second", "local", server));
  ASSERT_TRUE(save_api_key(ws.services(), "first", "sk-shared"));
  ASSERT_TRUE(save_api_key(ws.services(), "second", "sk-shared"));
  ASSERT_TRUE(check_account(ws.services(), "first"));
  auto second = check_account(ws.services(), "second");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["status"], "not-configured");
  EXPECT_EQ((*second)["duplicateOf"], "first");
  EXPECT_EQ((*second)["capabilities"], json::array());
  // The message names the other account by its alias, while duplicateOf holds its id.
  EXPECT_EQ((*second)["diagnostics"],
            "This provider account is already connected as Stand-in first. Use that connection or sign in with a "
            "different account.");
  // The service did answer, yet a duplicate is not a success, so no time of success may be stored.
  EXPECT_FALSE(second->contains("lastSuccess"));
  // Checking the first again keeps it connected: it came first.
  EXPECT_EQ((*check_account(ws.services(), "first"))["status"], "connected");
}

TEST(CheckAccount, OllamaTags) {
  TestWorkspace ws;
  // Of these four entries only two are objects with a name; the one without a name and the bare
  // text are skipped without failing the list. The handler reads this variable, so each new value
  // below changes the next reply.
  std::string body = R"({"models":[{"name":"llama3"},{"size":1},"x",{"name":"qwen"}]})";
  LoopbackHttpServer server([&](const StubRequest&) { return StubReply{200, body}; });
  put_account(ws, {{"id", "o"}, {"method", "ollama"}, {"provider", "ollama"}, {"endpoint", server.base()},
                   {"models", {"old"}}});
  auto answer = check_account(ws.services(), "o");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["status"], "connected");
  EXPECT_EQ((*answer)["models"], json({"llama3", "qwen"}));
  EXPECT_EQ((*answer)["capabilities"], json({"chat", "stream", "cancel"}));
  EXPECT_EQ((*answer)["diagnostics"], "Ollama model discovery succeeded on loopback");
  EXPECT_EQ(server.requests().at(0).path, "/api/tags");

  body = R"({"models":[]})";
  // Here an empty list is a real answer and replaces the stored names, unlike the API accounts
  // above, which keep theirs.
  EXPECT_EQ((*check_account(ws.services(), "o"))["models"], json::array());
  // An answer without a "models" member is no catalog at all, which is a failed check and not an
  // empty list.
  body = R"({"other":1})";
  auto none = check_account(ws.services(), "o");
  EXPECT_EQ((*none)["status"], "disconnected");
  EXPECT_EQ((*none)["diagnostics"], "No model catalog");
  EXPECT_EQ((*none)["models"], json::array());  // a failed check keeps the stored list
}

// Covers methods that contact no model service here. Three of them get a stored status; only the
// id without a record is an error.
TEST(CheckAccount, DeferredUnsupportedAndMissing) {
  TestWorkspace ws;
  put_account(ws, {{"id", "t"}, {"method", "tavren"}, {"provider", "tavren"}, {"models", {"x"}}});
  put_account(ws, {{"id", "nomethod"}, {"provider", "openai"}});
  put_account(ws, {{"id", "acp"}, {"method", "acp"}, {"provider", "acp"}});

  auto tavren = check_account(ws.services(), "t");
  ASSERT_TRUE(tavren);
  EXPECT_EQ((*tavren)["status"], "deferred");
  EXPECT_EQ((*tavren)["models"], json({"x"}));  // models are copied only for methods that list them
  EXPECT_EQ((*tavren)["capabilities"], json::array());
  EXPECT_FALSE(tavren->contains("lastSuccess"));

  // A record without a method is handled like one with an unknown method, so an incomplete record
  // cannot break the check.
  auto nomethod = check_account(ws.services(), "nomethod");
  ASSERT_TRUE(nomethod);
  EXPECT_EQ((*nomethod)["status"], "disconnected");
  EXPECT_EQ((*nomethod)["diagnostics"], "Unsupported account method");

  auto acp = check_account(ws.services(), "acp");
  ASSERT_TRUE(acp);
  EXPECT_EQ((*acp)["status"], "disconnected");

  auto missing = check_account(ws.services(), "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Account not found");
}

// Two checks of the same account are started together from two threads. They must queue, because
// each reads the record, waits for the service and writes it back.
TEST(CheckAccount, ChecksOfOneAccountRunOneAfterTheOther) {
  TestWorkspace ws;
  std::atomic<int> inside{0}, most{0};
  LoopbackHttpServer server([&](const StubRequest&) {
    // The first counter holds the requests being answered now, the second the highest value seen.
    // Overlapping checks would raise it to 2; the pause of 150 ms gives an overlap time to show.
    most = std::max(most.load(), ++inside);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --inside;
    return StubReply{200, R"({"data":[]})"};
  });
  put_account(ws, api_account("s", "local", server));
  std::thread other([&] { EXPECT_TRUE(check_account(ws.services(), "s")); });
  EXPECT_TRUE(check_account(ws.services(), "s"));
  other.join();
  EXPECT_EQ(most.load(), 1);
  // Both checks send their own request: the one that waited is not answered from the result of the
  // other.
  EXPECT_EQ(server.requests().size(), 2u);
}

// ---- Official agent programs -------------------------------------------------

class OfficialCheck : public ::testing::Test {
 protected:
  // Writing the text again under the same path changes what the program does on its next start.
  // Replacing the environment guard first ends the old one, which keeps the restored value right.
  void scenario(const std::string& text) {
    velmar::testing::write_file(dir_.path() / "scenario", text);
    scenario_env_.emplace("FAKE_AGENT_SCENARIO", (dir_.path() / "scenario").string());
  }
  // Stores the record and also returns it, so a test can change a member and store it again. It
  // sets no status, which the cancel test relies on to see that nothing was written.
  json account(const std::string& id, const std::string& method, const std::string& program) {
    json record = {{"id", id}, {"alias", id}, {"method", method},
                   {"provider", method == "codex" ? "openai" : "anthropic"}, {"profile", "isolated"},
                   {"executable", (testing::agents_fixture_dir() / program).string()}, {"models", {"kept"}}};
    put_account(ws_, record);
    return record;
  }

  TestWorkspace ws_;
  // Members are built in this order and torn down in reverse. The folder has to come before the
  // log variable that uses its path, and it is removed only after the variables are restored.
  velmar::testing::TempDir dir_{"velmar-check"};
  ScopedEnv lib_{"FAKE_AGENTS_DIR", testing::agents_fixture_dir().string()};
  ScopedEnv log_{"FAKE_AGENT_LOG", (dir_.path() / "log").string()};
  // Empty until scenario() is called, so a test that writes its own program runs without a
  // scenario.
  std::optional<ScopedEnv> scenario_env_;
};

// For this program the exit status alone decides: 0 is signed in, 1 is not. Only the sign-in was
// examined, so the scope is "sign-in" and the text says that the service was not contacted.
TEST_F(OfficialCheck, CodexExitStatusDecides) {
  account("cx", "codex", "codex");
  scenario("out Logged in using ChatGPT\nexit 0\n");
  auto in = check_account(ws_.services(), "cx");
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ((*in)["status"], "connected");
  EXPECT_EQ((*in)["capabilities"], json({"chat", "cancel"}));
  EXPECT_EQ((*in)["models"], json({"kept"}));  // the status command knows no models
  EXPECT_EQ((*in)["checkScope"], "sign-in");  // no model service was reached
  EXPECT_NE((*in)["diagnostics"].get<std::string>().find("not contacted"), std::string::npos);
  EXPECT_TRUE((*in)["lastSuccess"].is_number());
  EXPECT_NE(velmar::testing::read_file(dir_.path() / "log").find("codex login status"), std::string::npos);

  scenario("out Not logged in\nexit 1\n");
  auto out = check_account(ws_.services(), "cx");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["status"], "not-configured");
  EXPECT_EQ((*out)["capabilities"], json::array());
  EXPECT_EQ((*out)["diagnostics"], "Sign in to this account profile using the official CLI.");
  // The first check stored a scope in the same record; a check that ends signed out has to remove
  // it again.
  EXPECT_FALSE(out->contains("checkScope"));
}

TEST_F(OfficialCheck, ClaudeStatusAnswer) {
  account("cl", "claude-code", "claude");
  // The raw literal would keep a backslash and an n as they are, so the line break comes from the
  // ordinary literal joined to it. The answer says signed out although the exit status is 0, and
  // the answer wins.
  scenario(R"(out {"loggedIn":false,"email":"a@b.c"})" "\nexit 0\n");
  EXPECT_EQ((*check_account(ws_.services(), "cl"))["status"], "not-configured");

  // Text that is not JSON leaves only the exit status to go by: 0 means connected, but there is no
  // identity to store.
  scenario("out signed in somehow\nexit 0\n");
  auto text = check_account(ws_.services(), "cl");
  EXPECT_EQ((*text)["status"], "connected");
  EXPECT_TRUE((*text)["verifiedIdentityGroup"].is_null());
  EXPECT_FALSE(text->contains("identityEmail"));

  scenario(R"(out {"loggedIn":true,"email":"  Me@Example.org ","orgId":"org-1"})" "\nexit 0\n");
  auto json_answer = check_account(ws_.services(), "cl");
  ASSERT_TRUE(json_answer);
  EXPECT_EQ((*json_answer)["status"], "connected");
  // The address is shown trimmed but with its capitals kept. The group is computed from the raw
  // answer, spaces included, and must still match.
  EXPECT_EQ((*json_answer)["identityEmail"], "Me@Example.org");
  EXPECT_EQ((*json_answer)["verifiedIdentityGroup"],
            claude_identity_group(json{{"email", "  Me@Example.org "}, {"orgId", "org-1"}}));
  EXPECT_NE(velmar::testing::read_file(dir_.path() / "log").find("claude auth status"), std::string::npos);
}

// A key from Claude Code's own settings is a sign-in: runs on the user's own
// setup read those settings. The sign-in wins over a status command that
// exits 1 beside it, but not over an explicit "loggedIn": false.
TEST_F(OfficialCheck, ClaudeKeyFromItsSettingsIsSignedIn) {
  json record = account("own", "claude-code", "claude");
  // The helper stored an isolated profile; the record is stored a second time because this rule
  // concerns runs on the user's own setup.
  record["profile"] = "default";
  put_account(ws_, record);
  struct Case {
    const char* answer;
    int exit;
    const char* status;
  };
  for (const Case& c : {Case{R"({"loggedIn":true,"apiKeySource":"apiKeyHelper"})", 0, "connected"},
                        Case{R"({"apiKeySource":"ANTHROPIC_API_KEY"})", 1, "connected"},
                        Case{R"({"loggedIn":false,"apiKeySource":"apiKeyHelper"})", 0, "not-configured"}}) {
    scenario(std::string("out ") + c.answer + "\nexit " + std::to_string(c.exit) + "\n");
    auto answer = check_account(ws_.services(), "own");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], c.status) << c.answer;
    // Both sides are compared as string views, since comparing two character pointers would
    // compare their positions and not the text.
    if (std::string_view(c.status) == "connected") {
      EXPECT_EQ((*answer)["checkScope"], "sign-in");
      EXPECT_NE((*answer)["diagnostics"].get<std::string>().find("your own setup"), std::string::npos);
    }
  }
}

TEST_F(OfficialCheck, MissingProgramIsStored) {
  json record = account("gone", "codex", "codex");
  // Nothing is ever written to this path, so the program cannot be started. The wording of the
  // diagnostics is left open; it only has to be there.
  record["executable"] = (dir_.path() / "codex").string();
  put_account(ws_, record);
  auto answer = check_account(ws_.services(), "gone");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["status"], "disconnected");
  EXPECT_FALSE((*answer)["diagnostics"].get<std::string>().empty());
}

// A status program that never ends must not block the account for good. The check gives up after a
// time limit and also ends what the program started, here a sleep of an hour.
TEST_F(OfficialCheck, HangingStatusCommandIsKilledWithItsGroup) {
  // A program of its own that leaves a grandchild in its process group.
  const auto program = dir_.path() / "bin" / "codex";
  std::filesystem::create_directories(program.parent_path());
  // The version question is answered at once, so the time limit is met by the status command
  // itself. The script notes the id of its background sleep before it waits for it, which lets the
  // test follow that process.
  velmar::testing::write_file(program, "#!/bin/bash\n[ \"$1\" = --version ] && { echo codex-cli 0.50.0; exit 0; }\n"
                                       "sleep 3600 &\necho $! > '" + (dir_.path() / "grandchild").string() +
                                       "'\nwait\n");
  // A freshly written file is not executable by default, and the check would then report a start
  // failure instead of a timeout.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  json record = account("slow", "codex", "codex");
  record["executable"] = program.string();
  put_account(ws_, record);

  const auto start = std::chrono::steady_clock::now();
  auto answer = check_account(ws_.services(), "slow");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["status"], "disconnected");
  EXPECT_EQ((*answer)["diagnostics"], "CLI status timed out");
  // The lower bound shows that the check really waited and did not fail early; the upper bound
  // shows that it did not wait for the sleeping process.
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(25));
  const std::string pid_text = velmar::testing::read_file(dir_.path() / "grandchild");
  // The conversion below throws on empty text, so a script that never wrote its id has to stop the
  // test here.
  ASSERT_FALSE(pid_text.empty());
  // Killed with its group; on a busy machine its end takes a moment to show.
  EXPECT_TRUE(velmar::testing::process_ends(std::stoi(pid_text)));
}

// Cancel from the window ends the status program of either official CLI
// with what it started in its group, and the record stays as it was.
TEST_F(OfficialCheck, CancelEndsTheStatusProgramAndItsGroup) {
  for (const std::string method : {"codex", "claude-code"}) {
    SCOPED_TRACE(method);
    // Each method has its own folder, so the second round cannot find the process id left behind
    // by the first.
    const auto program = dir_.path() / method / (method == "codex" ? "codex" : "claude");
    const auto grandchild = dir_.path() / method / "grandchild";
    std::filesystem::create_directories(program.parent_path());
    velmar::testing::write_file(program, "#!/bin/bash\n[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\n" +
                                             velmar::testing::hanging_script_lines(grandchild));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    json record = account("stop-" + method, method, "codex");
    record["executable"] = program.string();
    put_account(ws_, record);

    // The launch policy forces a thread of its own. A deferred call would start only at get(), and
    // the wait for the process id would then be in vain.
    auto check = std::async(std::launch::async, [&] { return check_account(ws_.services(), "stop-" + method); });
    // Waiting for the file makes sure that the cancel meets a running program and not a check that
    // is still starting.
    const int pid = velmar::testing::wait_for_pid_file(grandchild);
    ASSERT_NE(pid, 0) << "the status program never started";
    EXPECT_TRUE(velmar::testing::process_running(pid));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(cancel_account_check("stop-" + method), json({{"cancelled", true}}));
    auto outcome = check.get();
    // Ten seconds is less than the 14 the timeout test above waits at least, so the end must come
    // from the cancel and not from the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, kCheckCancelled);
    EXPECT_TRUE(velmar::testing::process_ends(pid));
    const json stored = stored_account(ws_, "stop-" + method);
    // The helper stored no status, so finding one here would mean that the cancelled check had
    // written its result.
    EXPECT_FALSE(stored.contains("status")) << stored.dump();
    EXPECT_EQ(stored["models"], json({"kept"}));
  }
}

// Pins the readers on odd input. Only a real JSON false means signed out: no answer at all and the
// text "false" both count as signed in, which leaves the decision to the exit status.
TEST(OfficialStatusReaders, AnswersAndGroups) {
  EXPECT_TRUE(claude_status_signed_in(std::nullopt));
  EXPECT_TRUE(claude_status_signed_in(json{{"loggedIn", "false"}}));
  EXPECT_FALSE(claude_status_signed_in(json{{"loggedIn", false}}));
  // Three outcomes are kept apart: no answer gives no value, an answer without the member gives
  // JSON null, and a member of the wrong type is handed on as it is. The number 5 is turned away
  // later, by record_identity_email.
  EXPECT_FALSE(status_answer_email(std::nullopt));
  EXPECT_TRUE(status_answer_email(json::array())->is_null());
  EXPECT_EQ(*status_answer_email(json{{"email", 5}}), 5);
  // Surrounding spaces and capitals do not matter for the group, so the same Google account is
  // recognised however the file spells it.
  EXPECT_EQ(gemini_google_identity_group(json{{"active", "  Me@Gmail.COM "}}),
            gemini_google_identity_group(json{{"active", "me@gmail.com"}}));
  EXPECT_TRUE(gemini_google_identity_group(json{{"active", "   "}}).is_null());
  // The same address with and without an organisation gives different groups, so one person's two
  // memberships are not reported as duplicates.
  EXPECT_NE(claude_identity_group(json{{"email", "a@b.c"}}), claude_identity_group(json{{"email", "a@b.c"}, {"orgId", "o"}}));
  EXPECT_TRUE(claude_identity_group(json{{"email", "  "}}).is_null());
  EXPECT_NE(api_key_identity_group("https://a/", "k"), api_key_identity_group("https://b/", "k"));
  // An empty key gives null and not a group; otherwise all accounts without a key on one service
  // would look like the same account.
  EXPECT_TRUE(api_key_identity_group("https://a/", "").is_null());
}

TEST(Identity, EmailIsRecordedOnlyWhenPlausible) {
  json account = {{"method", "codex"}, {"profile", "isolated"}};
  // The values fail for different reasons: no at sign, a tab inside, 256 characters in total, and
  // not being text. All go to the same record, so one accepted by mistake shows at once.
  for (const json& bad : {json("no-at-sign"), json("a@b\tc"), json(std::string(255, 'a') + "@"), json(5)}) {
    record_identity_email(account, bad);
    EXPECT_FALSE(account.contains("identityEmail")) << bad;
  }
  record_identity_email(account, " me@x.org ");
  EXPECT_EQ(account["identityEmail"], "me@x.org");
  // The settings under which the address was seen are kept beside it, with null for the executable
  // the record lacks. A later reader can tell whether the address still fits the account.
  EXPECT_EQ(account["identityEmailConfiguration"],
            json({{"method", "codex"}, {"profile", "isolated"}, {"executable", nullptr}}));
  json other = account;
  other["profile"] = "default";
  // Changing the profile alone changes the digest, so an identity verified for one profile is not
  // taken over for another.
  EXPECT_NE(account_binding_digest(account), account_binding_digest(other));
}

// Follows one account through three states: no credentials, credentials with a refused probe, and
// a probe that answers. The record names no executable, so the program is found through the search
// path set below.
TEST(GeminiCheck, CredentialFilesAndRefusedProbe) {
  TestWorkspace ws;
  velmar::testing::TempDir bin{"velmar-gemini-bin"};
  ScopedEnv path("PATH", testing::agents_fixture_dir().string() + ":/usr/bin:/bin");
  ScopedEnv lib("FAKE_AGENTS_DIR", testing::agents_fixture_dir().string());
  put_account(ws, {{"id", "g"}, {"method", "gemini-cli"}, {"provider", "google"}, {"profile", "isolated"},
                   {"models", {"kept"}}});
  auto none = check_account(ws.services(), "g");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ((*none)["status"], "not-configured");
  EXPECT_EQ((*none)["diagnostics"], "Sign in to Gemini CLI with Google, or enter an API key from Google AI Studio.");
  EXPECT_EQ((*none)["models"], json({"kept"}));

  const auto gemini = ws.root() / "profiles" / "g" / ".gemini";
  std::filesystem::create_directories(gemini);
  // An empty object is enough here: that the file exists moves the check from "not signed in" to
  // the probe.
  velmar::testing::write_file(gemini / "oauth_creds.json", "{}");
  velmar::testing::write_file(gemini / "google_accounts.json", R"({"active":" Me@Gmail.com "})");
  velmar::testing::write_file(bin.path() / "scenario", "err UNSUPPORTED_CLIENT\nexit 1\n");
  ScopedEnv scenario("FAKE_AGENT_SCENARIO", (bin.path() / "scenario").string());
  auto refused = check_account(ws.services(), "g");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["status"], "unavailable");
  // A refused client empties the model list, while the missing sign-in above left it alone. The
  // address is still recorded, as it comes from the accounts file and not from the probe.
  EXPECT_EQ((*refused)["models"], json::array());
  EXPECT_EQ((*refused)["identityEmail"], "Me@Gmail.com");

  // The variable still names this path, so rewriting the file is enough to change the next run.
  velmar::testing::write_file(bin.path() / "scenario", "out {\"response\":\"OK\"}\n");
  auto ok = check_account(ws.services(), "g");
  EXPECT_EQ((*ok)["status"], "connected");
  EXPECT_EQ((*ok)["diagnostics"], "Gemini CLI is signed in with a Google account.");
  EXPECT_EQ((*ok)["verifiedIdentityGroup"], gemini_google_identity_group(json{{"active", "me@gmail.com"}}));
}

// The processes of this user whose environment holds `marker`.
int processes_with_environment(const std::string& marker) {
  // On Linux this file shows the environment a process was started with. The test sets its
  // variable later in its own process, so it does not count itself, only programs started since.
  int found = 0;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty walk and a count
  // of 0 instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    if (velmar::testing::read_file(entry.path() / "environ").find(marker) != std::string::npos) ++found;
  }
  return found;
}

// The Google sign-in probe takes many seconds: a cancel ends the program at
// once, leaves the record as it was and stores nothing of the check.
TEST(GeminiCheck, CancelEndsTheProbeAndKeepsTheRecord) {
  TestWorkspace ws;
  velmar::testing::TempDir bin{"velmar-gemini-cancel"};
  ScopedEnv path("PATH", testing::agents_fixture_dir().string() + ":/usr/bin:/bin");
  ScopedEnv lib("FAKE_AGENTS_DIR", testing::agents_fixture_dir().string());
  // The record starts with a status and a text that a finished check would replace, so any write
  // by the cancelled check becomes visible.
  put_account(ws, {{"id", "g"}, {"method", "gemini-cli"}, {"provider", "google"}, {"profile", "isolated"},
                   {"status", "connected"}, {"diagnostics", "before"}});
  const auto gemini = ws.root() / "profiles" / "g" / ".gemini";
  std::filesystem::create_directories(gemini);
  velmar::testing::write_file(gemini / "oauth_creds.json", "{}");
  const auto started = bin.path() / "started";
  const auto scenario = bin.path() / "scenario";
  velmar::testing::write_file(scenario, "start " + started.string() + "\nhang\n");
  ScopedEnv scenario_env("FAKE_AGENT_SCENARIO", scenario.string());

  EXPECT_EQ(cancel_account_check("g"), json({{"cancelled", false}}));  // nothing runs yet
  auto check = std::async(std::launch::async, [&] { return check_account(ws.services(), "g"); });
  // One deadline serves both waits below, so together they take at most about 30 seconds before
  // the test fails.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(started)) << "the probe never started";
  // The script marks its start and then replaces itself with the long wait;
  // while it is in that exec its environment reads as empty.
  while (processes_with_environment(scenario.string()) != 1 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(processes_with_environment(scenario.string()), 1);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(cancel_account_check("g"), json({{"cancelled", true}}));
  auto outcome = check.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, kCheckCancelled);
  // This is asked once, without waiting: when the check returns, the program must already be gone.
  // The count of 1 before the cancel shows that the search does find it.
  EXPECT_EQ(processes_with_environment(scenario.string()), 0);
  const json stored = stored_account(ws, "g");
  EXPECT_EQ(stored["status"], "connected");
  EXPECT_EQ(stored["diagnostics"], "before");
  EXPECT_EQ(cancel_account_check("g"), json({{"cancelled", false}}));  // the check is gone
}

// A key is checked by listing its models, without starting the program or
// sending a prompt; a key the service refuses is told apart from a service
// that cannot be reached, and so is a Google sign-in whose probe met no
// network.
TEST(GeminiCheck, KeyWithoutAPromptAndUnreachableApartFromRefused) {
  TestWorkspace ws;
  velmar::testing::TempDir bin{"velmar-gemini-key"};
  ScopedEnv path("PATH", testing::agents_fixture_dir().string() + ":/usr/bin:/bin");
  ScopedEnv lib("FAKE_AGENTS_DIR", testing::agents_fixture_dir().string());
  ScopedEnv log("FAKE_AGENT_LOG", (bin.path() / "agent.log").string());
  // A value from the surrounding environment could lead the requests away from the loopback
  // server, so the variable is cleared for this test.
  ScopedEnv base("GOOGLE_GEMINI_BASE_URL", std::nullopt);
  put_account(ws, {{"id", "g"}, {"method", "gemini-cli"}, {"provider", "google"}, {"profile", "isolated"}});
  int closed_port = 0;
  {
    LoopbackHttpServer gone([](const StubRequest&) { return StubReply{}; });
    closed_port = gone.port();
  }
  const struct {
    const char* name;
    // Without a reply no server is started, and the address is built from the closed port found
    // above.
    std::optional<StubReply> reply;  // none: nothing listens
    const char* status;
    const char* diagnostics_start;
  } cases[] = {
      {"listed", StubReply{200, R"({"data":[{"id":"models/gemini-2.5-pro"}]})"}, "connected",
       "Gemini CLI uses your API key"},
      {"refused", StubReply{400, R"({"error":{"status":"INVALID_ARGUMENT","message":"API key not valid."}})"},
       "disconnected", "The service refused this key"},
      {"failing", StubReply{503, "{}"}, "unavailable", "The Gemini service answered 503"},
      {"unreachable", std::nullopt, "unavailable", "The Gemini service could not be reached"},
  };
  for (const auto& c : cases) {
    std::optional<LoopbackHttpServer> server;
    if (c.reply) server.emplace([&](const StubRequest&) { return *c.reply; });
    override_service_base_for_tests(
        "gemini", (server ? server->base() : "http://127.0.0.1:" + std::to_string(closed_port)) + "/v1beta/openai/");
    ASSERT_TRUE(save_api_key(ws.services(), "g", "gk-1"));
    auto checked = check_account(ws.services(), "g");
    // Reset before the assertion below, which would leave the test on failure and let the changed
    // address reach later tests.
    override_service_base_for_tests("gemini", "");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ((*checked)["status"], c.status) << c.name;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with the expected words.
    EXPECT_EQ((*checked)["diagnostics"].get<std::string>().rfind(c.diagnostics_start, 0), 0u)
        << c.name << ": " << (*checked)["diagnostics"];
    if (server) {
      EXPECT_EQ(server->requests().at(0).headers.at("authorization"), "Bearer gk-1") << c.name;
    }
    // The service lists "models/gemini-2.5-pro"; the prefix must be gone in the stored name.
    if (std::string(c.name) == "listed") {
      EXPECT_EQ((*checked)["models"], json({"gemini-2.5-pro"}));
    }
  }
  // The fixture program writes this log when it is started, as the tests above rely on. No file
  // after four checks shows that a key is tested by requests alone.
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "agent.log")) << velmar::testing::read_file(bin.path() / "agent.log");

  // A Google sign-in is tried through the program; no network is not a refusal.
  ASSERT_TRUE(save_api_key(ws.services(), "g", ""));
  const auto gemini = ws.root() / "profiles" / "g" / ".gemini";
  std::filesystem::create_directories(gemini);
  // The empty key saved above removes the key, so this file now makes the account a Google sign-in
  // and sends the check through the program.
  velmar::testing::write_file(gemini / "oauth_creds.json", "{}");
  ScopedEnv scenario("FAKE_AGENT_SCENARIO", (bin.path() / "scenario").string());
  // Both runs end with exit status 1, so only the error text can tell them apart: a host name that
  // cannot be resolved is "unavailable", a denied permission is "disconnected".
  const struct {
    const char* lines;
    const char* status;
  } google[] = {
      {"err Error: getaddrinfo ENOTFOUND cloudcode-pa.googleapis.com\nexit 1\n", "unavailable"},
      {"err {\"error\":{\"message\":\"Permission denied on this project\"}}\nexit 1\n", "disconnected"},
  };
  for (const auto& g : google) {
    velmar::testing::write_file(bin.path() / "scenario", g.lines);
    auto checked = check_account(ws.services(), "g");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ((*checked)["status"], g.status) << g.lines << (*checked)["diagnostics"];
  }
}

}  // namespace
}  // namespace velmar::accounts
