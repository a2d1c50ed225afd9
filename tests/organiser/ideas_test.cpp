#include <string>

#include "support/https_stand_in.h"
#include "organiser/ideas.h"
#include "organiser_fixture.h"
#include "store/workspace_lock.h"

namespace velmar::organiser::testing {
namespace {

const std::string kToken = "shared-token-123";

TEST(SharedIdeasSettings, AddressAndTokenChecks) {
  struct Case {
    std::string url;
    Json token;
    std::string error;
  } cases[] = {
      {"", kToken, "Enter the HTTPS KivoMail address"},
      {"not an address", kToken, "Enter the HTTPS KivoMail address"},
      {"http://mail.example", kToken, "Use an HTTPS address without embedded credentials, query parameters or fragments"},
      {"https://mail.example/?a=1", kToken, "Use an HTTPS address without embedded credentials, query parameters or fragments"},
      {"https://u:p@mail.example", kToken, "Use an HTTPS address without embedded credentials, query parameters or fragments"},
      {"https://mail.example/#x", kToken, "Use an HTTPS address without embedded credentials, query parameters or fragments"},
      {"https://mail.example", "7-bytes", "Enter the separate KIVOFLOW_SHARED_TASKS_TOKEN for shared ideas"},
      {"https://mail.example", repeat("t", 501), "Enter the separate KIVOFLOW_SHARED_TASKS_TOKEN for shared ideas"},
      {"https://mail.example", 12345678, "Enter the separate KIVOFLOW_SHARED_TASKS_TOKEN for shared ideas"},
      {"https://mail.example/base/", "8-bytes!", ""},
  };
  for (const Case& c : cases) {
    auto r = validate_shared_ideas_settings({{"url", c.url}, {"token", c.token}});
    if (c.error.empty()) EXPECT_TRUE(r) << c.url;
    else EXPECT_EQ(r ? std::string("accepted") : r.error().message, c.error) << c.url;
  }
}

TEST(SharedIdeasParse, StrictElements) {
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"tasks":{}})", "KivoMail did not return a shared tasks list"},
      {R"({})", "KivoMail did not return a shared tasks list"},
      {R"({"tasks":[{"id":"a b","title":"x","done":true}]})", "Invalid shared task identifier"},
      {R"({"tasks":[7]})", "Invalid shared task identifier"},
      {R"({"tasks":[{"id":"a","title":1,"done":true}]})", "Invalid shared task title"},
      {R"({"tasks":[{"id":"a","title":"x","done":"true"}]})", "Invalid shared task completion state"},
  };
  for (const Case& c : cases) {
    auto r = parse_shared_ideas_list(Json::parse(c.answer));
    EXPECT_EQ(r ? std::string("parsed") : r.error().message, c.error) << c.answer;
  }
  auto ok = parse_shared_ideas_list(Json::parse(
      R"({"tasks":[{"id":"i-1_x","title":"Idea","done":false,"createdAt":"2026-01-01","extra":1}]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0], (Json{{"id", "i-1_x"}, {"title", "Idea"}, {"done", false}, {"createdAt", "2026-01-01"}}));
}

class IdeasTest : public OrganiserTest {
 protected:
  void SetUp() override {
    OrganiserTest::SetUp();
    shared_ = store::make_workspace_handle(open());
  }
  void TearDown() override {
    shared_.reset();
    OrganiserTest::TearDown();
  }
  Result<Json> ideas(std::string_view action, const Json& payload = Json::object()) {
    return ideas_action(*shared_, action, payload, transport_);
  }
  void connect(const std::string& url) {
    auto guard = store::lock_workspace(shared_);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), "settings",
                                    Json{{"id", "kivomail-ideas"}, {"enabled", true}, {"url", url}, {"token", kToken}}));
  }
  store::WorkspaceStoreHandle shared_;
  SharedIdeasTransport transport_;
};

TEST_F(IdeasTest, LocalListChecksInOrder) {
  Json empty = *ideas("list");
  EXPECT_EQ(empty["status"], "local");
  EXPECT_EQ(empty["tasks"], Json::array());
  for (const std::string& bad : {std::string("    "), repeat("a", 2001)})
    EXPECT_EQ(ideas("add", {{"text", bad}}).error().message, "Write the idea in up to 2000 characters");
  Json added = *ideas("add", {{"text", "  " + repeat("a", 2000) + " "}});
  EXPECT_EQ(added["title"], repeat("a", 2000));
  EXPECT_EQ(added["done"], false);
  Json second = *ideas("add", {{"text", "second"}});
  EXPECT_EQ((*ideas("list"))["tasks"][0]["id"], second["id"]) << "new ideas go first";

  EXPECT_EQ(ideas("delete").error().message, "Confirm deleting this idea");
  EXPECT_EQ(ideas("delete", {{"confirmed", true}}).error().message, "Choose an idea");
  EXPECT_EQ(ideas("toggle", {{"id", "x"}}).error().message, "Choose a completion state");
  EXPECT_EQ(ideas("edit", {{"id", "gone"}, {"text", "t"}}).error().message, "This idea is no longer in the list");
  EXPECT_EQ(ideas("Add").error().message, "Unknown ideas action");
  EXPECT_EQ(*ideas("toggle", {{"id", second["id"]}, {"done", true}}), (Json{{"id", second["id"]}, {"done", true}}));
  EXPECT_EQ((*ideas("edit", {{"id", second["id"]}, {"text", " renamed "}}))["title"], "renamed");
  EXPECT_EQ((*ideas("delete", {{"id", second["id"]}, {"confirmed", true}}))["deleted"], true);
  EXPECT_EQ((*ideas("list"))["tasks"].size(), 1u);
  EXPECT_EQ(ideas("disconnect").error().message, "Confirm disconnecting shared ideas");
}

TEST_F(IdeasTest, SharedServiceOverLoopbackHttps) {
  HttpsStandIn server(dir_.path());
  ASSERT_TRUE(server.ok());
  transport_.ca_file = server.ca_file();
  connect(server.url() + "/");
  server.on([](const SeenRequest& r) -> CannedAnswer {
    if (r.method == "GET") return {200, R"({"tasks":[{"id":"s1","title":"Shared","done":false}]})"};
    if (r.method == "POST") return {201, R"({"task":{"id":"s2","title":"New","done":false}})"};
    if (r.method == "PATCH") return {200, R"({"task":{"id":"s1","title":"Shared","done":true}})"};
    return {405, "{}"};
  });
  Json listed = *ideas("list");
  EXPECT_EQ(listed["status"], "connected");
  EXPECT_EQ(listed["tasks"][0]["id"], "s1");

  EXPECT_EQ(ideas("add", {{"text", "x"}}).error().message, "Confirm sending this idea to KivoMail");
  const std::string astral = repeat("\U0001F600", 1000);  // 2000 UTF-16 units
  EXPECT_EQ(ideas("add", {{"confirmed", true}, {"text", astral + "a"}, {"sourceId", "velmar-1"}}).error().message,
            "An idea needs 1\u20132000 characters");
  for (const char* source : {"velmar", "velmar_1", "other-12"})
    EXPECT_EQ(ideas("add", {{"confirmed", true}, {"text", "x"}, {"sourceId", source}}).error().message,
              "Missing stable Velmar request identity");
  auto added = ideas("add", {{"confirmed", true}, {"text", astral}, {"sourceId", "velmar-req-1"}});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ((*added)["id"], "s2");
  EXPECT_EQ(ideas("toggle", {{"confirmed", true}, {"id", "zz"}, {"done", true}}).error().message,
            "This idea is no longer in the shared list. Refresh before updating it.");
  EXPECT_EQ(*ideas("toggle", {{"confirmed", true}, {"id", "s1"}, {"done", true}}), (Json{{"id", "s1"}, {"done", true}}));

  auto seen = server.seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/api/shared-quick-tasks");
  EXPECT_EQ(seen[0].authorization, "Bearer " + kToken);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(Json::parse(seen[1].body), (Json{{"text", astral}, {"sourceId", "velmar-req-1"}}));
  EXPECT_EQ(seen.back().method, "PATCH");
  EXPECT_EQ(seen.back().path, "/api/shared-quick-tasks/s1");
  EXPECT_EQ(Json::parse(seen.back().body), (Json{{"done", true}}));

  // A connection without its own token uses the environment's, sent only as the Bearer credential.
  {
    auto guard = store::lock_workspace(shared_);
    ASSERT_TRUE(store::write_entity(guard->store(), "settings",
                                    Json{{"id", "kivomail-ideas"}, {"enabled", true}, {"url", server.url()}, {"token", ""}}));
  }
  ::setenv("KIVOFLOW_SHARED_TASKS_TOKEN", "token-from-environment", 1);
  server.on([](const SeenRequest&) { return CannedAnswer{200, R"({"tasks":[]})"}; });
  auto from_env = ideas("list");
  ::unsetenv("KIVOFLOW_SHARED_TASKS_TOKEN");
  ASSERT_TRUE(from_env) << from_env.error().message;
  EXPECT_EQ(server.seen().back().authorization, "Bearer token-from-environment");
  EXPECT_EQ(ideas("list").error().message, "Enter the separate KIVOFLOW_SHARED_TASKS_TOKEN for shared ideas");

  // Disconnecting forgets the token and goes back to the local list.
  EXPECT_EQ((*ideas("disconnect", {{"confirmed", true}}))["status"], "local");
  auto guard = store::lock_workspace(shared_);
  auto record = store::read_entity(guard->store(), "settings", "kivomail-ideas");
  EXPECT_EQ((**record)["token"], "");
}

TEST_F(IdeasTest, BadServiceAnswersBecomeMessages) {
  HttpsStandIn server(dir_.path());
  ASSERT_TRUE(server.ok());
  transport_.ca_file = server.ca_file();
  transport_.timeout_secs = 2;
  connect(server.url());
  // A list answer of exactly `size` bytes.
  auto sized = [](size_t size) {
    std::string head = R"({"tasks":[],"pad":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  struct Case {
    CannedAnswer answer;
    std::string error;  // "" when listed
  } cases[] = {
      {{401, "{}"}, "KivoMail rejected the shared ideas token; use KIVOFLOW_SHARED_TASKS_TOKEN, not the KivoBot read token"},
      {{500, "oops"}, "KivoMail shared ideas returned HTTP 500"},
      {{302, ""}, "KivoMail shared ideas returned HTTP 302"},
      {{200, "<html>garbage"}, "KivoMail shared ideas response is not valid JSON"},
      {{200, repeat("[", 100000)}, "KivoMail shared ideas response is not valid JSON"},
      {{200, sized(524288)}, ""},
      {{200, sized(524289)}, "Shared ideas response exceeded 512 KiB"},
      {{200, "{}", 4000}, "KivoMail shared ideas are unreachable"},
  };
  for (const Case& c : cases) {
    server.on([&](const SeenRequest&) { return c.answer; });
    auto r = ideas("list");
    EXPECT_EQ(r ? std::string("") : r.error().message, c.error) << c.answer.status << " " << c.answer.body.size();
    if (!r) {
      EXPECT_EQ(r.error().message.find(kToken), std::string::npos);
    }
  }
  // Without the test authority the stand-in's certificate is not trusted.
  transport_.ca_file.clear();
  EXPECT_EQ(ideas("list").error().message, "KivoMail shared ideas are unreachable");
  // The test authority from the environment, in every build type, for this
  // loopback address.
  server.on([](const SeenRequest&) { return CannedAnswer{200, R"({"tasks":[]})"}; });
  ::setenv(kTestIdeasAuthorityVariable, server.ca_file().c_str(), 1);
  auto trusted = ideas("list");
  ::unsetenv(kTestIdeasAuthorityVariable);
  EXPECT_TRUE(trusted) << trusted.error().message;
}

}  // namespace
}  // namespace velmar::organiser::testing
