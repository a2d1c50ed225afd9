// The phone's API through the server on 127.0.0.1 with a paired token, over
// a real workspace seeded with agents, projects, accounts, tasks, notes,
// to-dos and schedules.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "accounts/account_identity.h"
#include "phone/chat_routes.h"
#include "phone/pairing.h"
#include "phone/state_view.h"
#include "phone/uploads.h"
#include "phone_fixture.h"
#include "publishing/post_media.h"
#include "speech/speech_engine.h"
#include "store/conversations.h"

namespace velmar::phone::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'800'000'000;  // a Friday, 2027-01-15 08:00:00 UTC

// Each test talks to a live server with a phone already paired. Records are seeded straight into
// the store through write, chat_for and message; then get and post go through HTTP, so the checks
// see what a phone would see. Each store helper holds the workspace lock for its own call only,
// which leaves it free while the server answers.
class PhoneApi : public PhoneWorkspace {
 protected:
  void SetUp() override {
    PhoneWorkspace::SetUp();
    // The clock is shared by the whole process, so the copy is put back in TearDown before other
    // tests run.
    saved_clock_ = phone_clock();
    phone_clock().now = [] { return kNow; };
    // Uses UTC instead of the local zone, so the day, weekday and times in the snapshot do not
    // depend on the computer running the test.
    phone_clock().local = [](std::uint64_t secs) {
      std::time_t t = static_cast<std::time_t>(secs);
      std::tm out{};
      gmtime_r(&t, &out);
      return out;
    };
    // Replaces the speech engine. It keeps only the number of samples and the language, which the
    // dictation test reads once the answer has arrived.
    context_.transcribe = [this](const fs::path&, std::vector<float> samples, const std::string& language) -> Result<std::string> {
      heard_ = samples.size();
      language_ = language;
      return std::string("ahoj");
    };
    // Port 0 lets the system pick a free port; the real number is read back on the next line.
    ASSERT_TRUE(start_phone_page_server(context_, 0));
    port_ = *running_phone_port();
    EXPECT_TRUE(set_pending_pairing("ABCD2345"));
    // Pairs over HTTP as a phone would. The token has to be taken from this answer, because the
    // store keeps only its digest.
    auto answer = http_request(port_, "POST", "/api/pair", "", R"({"code":"ABCD2345","name":"Test phone"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    token_ = Json::parse(answer.body)["token"].get<std::string>();
  }
  void TearDown() override {
    phone_clock() = saved_clock_;
    PhoneWorkspace::TearDown();
  }

  // A failed ASSERT ends only this helper, not the test that called it, so the test runs on with
  // the record missing.
  void write(store::EntityKind kind, const Json& record) {
    auto locked = store::lock_workspace(context_.services.store);
    ASSERT_TRUE(locked);
    auto written = store::write_entity(locked->store(), kind, record);
    ASSERT_TRUE(written) << written.error().message;
  }
  // A failed read and a missing record both come back as nullopt.
  std::optional<Json> read(store::EntityKind kind, const std::string& id) {
    auto locked = store::lock_workspace(context_.services.store);
    auto found = store::read_entity(locked->store(), kind, id);
    return found ? *found : std::nullopt;
  }
  size_t count(store::EntityKind kind) {
    auto locked = store::lock_workspace(context_.services.store);
    return store::list_entities(locked->store(), kind)->size();
  }
  std::string chat_for(const std::string& account, const std::string& agent, const std::string& project = "") {
    auto locked = store::lock_workspace(context_.services.store);
    auto made = store::create_native_chat(locked->store(), account, agent, project);
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }
  void message(const std::string& chat, const std::string& role, const std::string& text, const Json& metadata = Json::object()) {
    auto locked = store::lock_workspace(context_.services.store);
    ASSERT_TRUE(store::append_chat_message(locked->store(), chat, role, text, metadata));
  }

  // body is a discarded JSON value when the answer is no JSON, since the parser is told not to
  // throw. raw keeps the bytes and headers for tests that look at those.
  struct Reply {
    int status;
    Json body;
    RawAnswer raw;
  };
  Reply get(const std::string& target) {
    auto answer = http_request(port_, "GET", target, token_);
    return {answer.status, Json::parse(answer.body, nullptr, false), answer};
  }
  Reply post(const std::string& target, const Json& body) { return post_raw(target, body.dump()); }
  // Sends the body exactly as given, which broken JSON and audio need. post comes through here
  // too.
  Reply post_raw(const std::string& target, const std::string& body, const std::string& headers = "") {
    auto answer = http_request(port_, "POST", target, token_, body, headers);
    return {answer.status, Json::parse(answer.body, nullptr, false), answer};
  }

  // The number between the model names is deliberate: only the two texts may be offered as
  // choices.
  Json codex_account(const std::string& id) {
    return {{"id", id},           {"alias", "Main " + id}, {"method", "codex"},   {"status", "connected"},
            {"provider", "openai"}, {"models", {"gpt-a", 5, "gpt-b"}}, {"profile", "isolated"}};
  }

  PhoneClock saved_clock_;
  std::uint16_t port_ = 0;
  std::string token_;
  size_t heard_ = 0;
  std::string language_;
};

// Numbers keep their kind at every depth: 1 and 1.0 differ, while a signed and an unsigned 1 are
// the same. The == of nlohmann::json would call 1 and 1.0 equal.
TEST(PhoneStrictEquality, IntegersAndFloatsNeverMeet) {
  EXPECT_FALSE(strict_json_equal(Json(1), Json(1.0)));
  EXPECT_TRUE(strict_json_equal(Json(1), Json(1u)));
  // The cast turns -1 into the largest 64-bit number. Both have the same bits, so a comparison
  // after a cast would call them equal.
  EXPECT_FALSE(strict_json_equal(Json(-1), Json(static_cast<std::uint64_t>(-1))));
  EXPECT_FALSE(strict_json_equal(Json::array({1}), Json::array({1.0})));
  EXPECT_FALSE(strict_json_equal(Json{{"a", 2}}, Json{{"a", 2.0}}));
  EXPECT_TRUE(strict_json_equal(Json{{"a", {1, "x", nullptr}}}, Json{{"a", {1u, "x", nullptr}}}));
  EXPECT_TRUE(strict_json_equal(Json(1.5), Json(1.5)));
  EXPECT_FALSE(strict_json_equal(Json("1"), Json(1)));
}

TEST_F(PhoneApi, StateSnapshotFromTheSeededWorkspace) {
  ::setenv("COMPUTERNAME", "Pracovna", 1);
  ::setenv("USER", "jana", 1);
  ::unsetenv("USERNAME");
  // The two spaces and the line break in the description shrink to single spaces in the project's
  // brief.
  write(store::EntityKind::projects, {{"id", "p1"}, {"name", "Web"}, {"description", "Our  new\nsite"}, {"icon", "data:image/png;base64,AA=="}});
  write(store::EntityKind::projects, {{"id", "p2"}, {"name", "Empty"}});
  Json account = codex_account("acc1");
  write(store::EntityKind::accounts, account);
  // The binding is the digest of the very account record just written, which ties the observation
  // to that account. One window resets in 60 seconds, the other did so a second ago.
  write(store::EntityKind::settings, {{"id", "account-observation:acc1"},
                                      {"binding", accounts::account_binding_digest(account)},
                                      {"limits", {{{"primary", {{"usedPercent", 37.5}, {"windowDurationMins", 300}, {"resetsAt", kNow + 60}}},
                                                   {"secondary", {{"usedPercent", 10}, {"windowDurationMins", 10080}, {"resetsAt", kNow - 1}}}}}}});
  // projects mixes a valid id, a number, an unknown id and the valid id again. The view drops the
  // number and the unknown id but keeps the repeat, so p1 is expected twice. In juniors the number
  // is dropped as well.
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"role", "writer"}, {"avatar", "v3-02-pixel"},
                                    {"projects", {"p1", 5, "none", "p1"}}, {"accountId", "acc1"}, {"permission", "Full"},
                                    {"juniors", {"a2", 3}}, {"model", "gpt-a"}});
  write(store::EntityKind::agents, {{"id", "a2"}, {"name", "Beta"}, {"avatar", "Karel"}, {"permission", "full"}, {"projects", {"p1"}}});
  write(store::EntityKind::agents, {{"id", "a3"}, {"name", 7}, {"avatar", "v3-99-nobody"}});
  // This time is in milliseconds while the tasks below use seconds. The snapshot brings both to
  // seconds, so kNow - 100 is expected for it. The summary is taken from the velmar-news block in
  // the output.
  write(store::EntityKind::tasks, {{"id", "t1"}, {"agentId", "a1"}, {"status", "completed"}, {"createdAt", (kNow - 100) * 1000},
                                   {"prompt", "Write the day"}, {"output", "```velmar-news\n{\"summary\":\"Day in brief\"}\n```"},
                                   {"generatedImages", {{{"name", "x"}}, {{"path", "/a/b.png"}}}}});
  write(store::EntityKind::tasks, {{"id", "t2"}, {"agentId", "a1"}, {"status", "waiting-approval"}, {"createdAt", kNow - 50},
                                   {"prompt", "Please   send\n the  mail"}});
  write(store::EntityKind::tasks, {{"id", "t3"}, {"agentId", "a2"}, {"status", "running"}, {"createdAt", kNow - 10},
                                   {"prompt", "Crunch"}, {"activity", {{{"text", "step  one"}}, {{"text", "step two"}}}}});
  // Though this is the newest task, its memorySummary keeps it out of the chats, approvals and
  // activity checked below.
  write(store::EntityKind::tasks, {{"id", "t4"}, {"agentId", "a2"}, {"status", "waiting-approval"}, {"createdAt", kNow},
                                   {"memorySummary", "x"}, {"prompt", "hidden"}});
  write(store::EntityKind::memory, {{"id", "m1"}, {"projectId", "p1"}, {"text", "Note one"}});
  // A note marked as generated does not appear among the project's notes.
  write(store::EntityKind::memory, {{"id", "m2"}, {"projectId", "p1"}, {"text", "Made by a run"}, {"generated", true}});
  // The second item was done 49 hours ago and has already left the list, so one is expected.
  write(store::EntityKind::settings, {{"id", "todos"}, {"items", {{{"id", "todo-1"}, {"title", "Call"}, {"status", "open"}, {"owner", "a1"}, {"projectId", "p1"}},
                                                                  {{"id", "todo-2"}, {"title", "Old"}, {"status", "done"}, {"doneAt", kNow - 49 * 3600}}}}});
  // The fixed clock stands on a Friday, which is day 5, so this schedule is for today. Of the
  // extra times, 07:30 repeats the main one and 9:15 lacks its leading zero, which leaves 07:30
  // and 18:00.
  write(store::EntityKind::settings, {{"id", "schedule:s1"}, {"kind", "schedule"}, {"name", "Morning"}, {"agentId", "a1"},
                                      {"days", {5}}, {"enabled", true}, {"time", "07:30"}, {"moreTimes", {"18:00", "07:30", "9:15"}}});
  // Neither 5.0 nor "5" is the integer 5, so this schedule matches no day.
  write(store::EntityKind::settings, {{"id", "schedule:s2"}, {"kind", "schedule"}, {"name", "Never today"}, {"days", {5.0, "5"}}});

  auto reply = get("/api/state");
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  const Json& state = reply.body;
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  // Json keeps object keys sorted, so the expected list is alphabetical. It is also complete: a
  // new key in the snapshot has to be added here.
  EXPECT_EQ(keys, (std::vector<std::string>{"activity", "agents", "approvals", "avatars", "chats", "connection", "limits", "me",
                                            "posts", "projects", "promotion", "results", "running", "today", "todos"}));
  EXPECT_EQ(reply.raw.body.find(": "), std::string::npos);  // compact
  EXPECT_EQ(state["me"]["name"], "jana");
  EXPECT_EQ(state["connection"], (Json{{"computer", "Pracovna"}, {"online", true}, {"version", "0.2.98"}}));

  const Json& alfa = state["agents"][0];
  EXPECT_EQ(alfa["avatar"], "/avatars/02-pixel-animated.svg");
  EXPECT_EQ(alfa["accent"], "#a6ed62");
  // Comes from t2, which waits for approval; the completed t1 does not matter here.
  EXPECT_EQ(alfa["status"], "waiting");
  EXPECT_EQ(alfa["project"], "p1");
  EXPECT_EQ(alfa["projectName"], "Web");
  EXPECT_EQ(alfa["account"], "Main acc1");
  EXPECT_EQ(alfa["projects"], (Json{{{"id", "p1"}, {"name", "Web"}}, {{"id", "p1"}, {"name", "Web"}}}));
  EXPECT_EQ(alfa["juniors"], Json::array({"a2"}));
  // The stored permission is "Full" with a capital. Only the exact "full" of the second agent
  // counts as full access, so this one falls back to asking.
  EXPECT_EQ(alfa["mode"], "Ptát se");
  const Json& beta = state["agents"][1];
  EXPECT_EQ(beta["avatar"], "/avatars/agent-corvin.jpg");
  EXPECT_EQ(beta["status"], "busy");  // the hidden summary task waits, but counts for nothing
  EXPECT_EQ(beta["mode"], "Full auto");
  EXPECT_EQ(beta["account"], "Automaticky");
  // The file name is built from the id alone, even with a number far beyond the 60 avatars that
  // the snapshot lists.
  EXPECT_EQ(state["agents"][2]["avatar"], "/avatars/99-nobody-animated.svg");
  EXPECT_EQ(state["agents"][2]["accent"], "#7aa2e8");
  EXPECT_EQ(state["agents"][2]["status"], "free");

  // One entry for each agent that has a visible task, the most recent first: t3 is 10 seconds old
  // and t2 is 50. The third agent has no task and no entry.
  ASSERT_EQ(state["chats"].size(), 2u);
  EXPECT_EQ(state["chats"][0], (Json{{"agentId", "a2"}, {"at", kNow - 10}, {"preview", "Crunch"}, {"live", "step two"}}));
  EXPECT_EQ(state["chats"][1]["preview"], "Please send the mail");
  EXPECT_EQ(state["approvals"], (Json{{{"agentId", "a1"}, {"id", "t2"}, {"need", "Potřebuje tvoje schválení"}, {"prompt", "Please send the mail"}}}));
  EXPECT_EQ(state["running"], (Json{{{"agentId", "a2"}, {"id", "t3"}, {"last", "step two"}, {"prompt", "Crunch"}, {"status", "running"}}}));
  // Newest first across all agents, so t3 leads and t1, the oldest, is last. Its stored status
  // "completed" is shown as "done".
  ASSERT_EQ(state["activity"].size(), 3u);
  EXPECT_EQ(state["activity"][0]["id"], "t3");
  EXPECT_EQ(state["activity"][2], (Json{{"agentId", "a1"}, {"at", kNow - 100}, {"id", "t1"}, {"status", "done"}, {"text", "Write the day"}}));
  ASSERT_EQ(state["results"].size(), 1u);
  EXPECT_EQ(state["results"][0]["summary"], "Day in brief");
  EXPECT_EQ(state["results"][0]["image"], nullptr);  // the first picture has no path

  const Json& web = state["projects"][0];
  EXPECT_EQ(web["icon"], "/api/project-icon?project=p1");
  EXPECT_EQ(web["brief"], "Our new site");
  EXPECT_EQ(web["agents"], Json::array({"a1", "a2"}));
  EXPECT_EQ(web["notes"], Json::array({"Note one"}));
  // The text speaks of the agent that waits, although lastAt on the next line belongs to the other
  // agent's newer task t3.
  EXPECT_EQ(web["last"], "Alfa čeká na vás");
  EXPECT_EQ(web["lastAt"], kNow - 10);
  // A project without tasks gets an empty text and 0 here, not null.
  EXPECT_EQ(state["projects"][1]["last"], "");
  EXPECT_EQ(state["projects"][1]["lastAt"], 0);

  EXPECT_EQ(state["avatars"].size(), 60u);
  EXPECT_EQ(state["avatars"][0], (Json{{"accent", "#53e0cc"}, {"id", "01-tiko"}}));
  ASSERT_EQ(state["limits"].size(), 1u);
  // 100 - 37.5 leaves 62.5, which is rounded up to 63, and 300 minutes are labelled as 5 hours.
  // The second window is missing because its reset time has passed.
  EXPECT_EQ(state["limits"][0]["windows"], (Json{{{"label", "5 hodin"}, {"left", 63.0}, {"resetsAt", kNow + 60}}}));
  ASSERT_EQ(state["todos"].size(), 1u);
  // The stored owner is an agent id. The view puts the agent's name here and keeps the id in
  // ownerId.
  EXPECT_EQ(state["todos"][0]["owner"], "Alfa");
  EXPECT_EQ(state["todos"][0]["ownerId"], "a1");
  EXPECT_EQ(state["todos"][0]["project"], "Web");
  EXPECT_EQ(state["today"]["date"], "2027-01-15");
  ASSERT_EQ(state["today"]["schedules"].size(), 1u);
  EXPECT_EQ(state["today"]["schedules"][0]["times"], Json::array({"07:30", "18:00"}));
  EXPECT_EQ(state["today"]["schedules"][0]["paused"], false);
  EXPECT_EQ(state["posts"], Json::array());
  ::unsetenv("COMPUTERNAME");
}

TEST_F(PhoneApi, TheSnapshotIsBuiltAgainOnlyAfterAWriteOrAnotherSecond) {
  write(store::EntityKind::projects, {{"id", "p1"}, {"name", "Web"}});
  auto first = get("/api/state");
  ASSERT_EQ(first.status, 200) << first.raw.body;
  EXPECT_EQ(get("/api/state").raw.body, first.raw.body);
  // The clock stands still in this test: only the write can change it.
  write(store::EntityKind::projects, {{"id", "p2"}, {"name", "Shop"}});
  auto after = get("/api/state");
  ASSERT_EQ(after.status, 200);
  // Compared with the first answer instead of a fixed number, so projects that a fresh workspace
  // may already hold make no difference.
  EXPECT_EQ(after.body["projects"].size(), first.body["projects"].size() + 1);
}

TEST(PhoneItemViews, LimitsCutOffsAndLabels) {
  std::vector<Json> tasks;
  // Five more than the limit passed on the next line, so the list has to be cut to 40.
  for (int i = 0; i < 45; ++i) tasks.push_back({{"id", i}, {"status", "queued"}, {"prompt", "x"}});
  EXPECT_EQ(activity_items(task_refs(tasks), 40).size(), 40u);
  // The time passed below, 1000, is itself excluded: the task created at 1000 is out and the one
  // at 1001 is in. The third is late enough but has only white space as its output, so it is no
  // result either.
  std::vector<Json> done = {{{"id", "at"}, {"status", "completed"}, {"createdAt", 1000}, {"output", "a"}},
                            {{"id", "after"}, {"status", "completed"}, {"createdAt", 1001}, {"output", "```velmar-news {\"summary\":\"  \"}"}},
                            {{"id", "blank"}, {"status", "completed"}, {"createdAt", 2000}, {"output", "  \n"}}};
  Json results = result_items(task_refs(done), 1000, 6);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["id"], "after");
  // The summary in the block is blank, so the output itself is shown instead, with its two spaces
  // drawn into one.
  EXPECT_EQ(results[0]["summary"], "```velmar-news {\"summary\":\" \"}");
  // A run without steps has null as its last step. A run whose last step is not an object has an
  // empty text.
  std::vector<Json> active = {{{"status", "running"}, {"activity", Json::array()}}, {{"status", "queued"}, {"activity", {"bare"}}}};
  Json running = running_items(task_refs(active));
  EXPECT_EQ(running[0]["last"], nullptr);
  EXPECT_EQ(running[1]["last"], "");
  // The first entry with a picture's file ending is used, so the text file and the number are
  // passed over. The ending is matched in either case, and the path is escaped whole: / becomes
  // %2F and the space %20.
  Json posts = draft_post_items({{{"id", "p"}, {"media", {"/a/notes.txt", 4, "/a/B C.JPG"}}}});
  EXPECT_EQ(posts[0]["image"], "/api/image?path=%2Fa%2FB%20C.JPG");
}

TEST_F(PhoneApi, ChatViewShowsTheAgentsOwnChat) {
  write(store::EntityKind::accounts, codex_account("acc1"));
  write(store::EntityKind::projects, {{"id", "p1"}, {"name", "Web"}});
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"projects", {"p1"}}, {"accountId", "acc1"}});
  write(store::EntityKind::agents, {{"id", "a2"}, {"name", "Beta"}, {"projects", {"p1"}}});
  std::string chat = chat_for("acc1", "a1", "p1");
  std::string other = chat_for("acc1", "a2", "p1");
  // With the long message below the chat holds 42 messages. The view shows the last 40, so it
  // begins with message 3.
  for (int i = 1; i <= 41; ++i) message(chat, i % 2 ? "user" : "assistant", "message " + std::to_string(i));
  // One character over what the view shows of a message, so the text is cut to 20,000. Attachments
  // of kind "file" become docs, with null for a missing name. The other two, one of which has no
  // kind at all, become images.
  message(chat, "user", std::string(20'001, 'x'),
          {{"attachments", {{{"kind", "file"}, {"name", "a.pdf"}, {"path", "/x/a.pdf"}}, {{"kind", "image"}, {"path", "/x/y z.png"}},
                            {{"path", "/x/w.png"}}, {{"kind", "file"}}}}});
  write(store::EntityKind::tasks, {{"id", "q2"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "queued"}, {"createdAt", 1'700'000'000}, {"prompt", "second"}});
  // This time is in milliseconds and stands for 1,600,000,000 seconds, so it sorts before q2.
  // Compared as plain numbers it would come last. The undated q0 goes to the front of the queue.
  write(store::EntityKind::tasks, {{"id", "q1"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "queued"}, {"createdAt", 1'600'000'000'000}, {"prompt", "first"}});
  write(store::EntityKind::tasks, {{"id", "q0"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "queued"}, {"prompt", "undated"}});
  // The latest of the dated tasks in this chat. Its error is shown on one line, with the breaks
  // and spaces drawn into one space.
  write(store::EntityKind::tasks, {{"id", "f1"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "failed"}, {"createdAt", 1'750'000'000},
                                   {"error", "line one\n\n   line two"}});
  write(store::EntityKind::tasks, {{"id", "r1"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "running"}, {"createdAt", 1'700'000'001},
                                   {"reviewOf", "f1"}});

  // Another agent's chat id answers the agent's own chat.
  auto reply = get("/api/chat?agent=a1&conversation=" + other);
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  const Json& view = reply.body;
  EXPECT_EQ(view["conversationId"], chat);
  EXPECT_EQ(view["project"], "Web");
  ASSERT_EQ(view["messages"].size(), 40u);
  EXPECT_EQ(view["messages"][0]["text"], "message 3");
  const Json& last = view["messages"][39];
  EXPECT_EQ(last["text"].get<std::string>().size(), 20'000u);
  EXPECT_EQ(last["docs"], (Json{"a.pdf", nullptr}));
  EXPECT_EQ(last["images"], (Json{"/api/image?path=%2Fx%2Fy%20z.png", "/api/image?path=%2Fx%2Fw.png"}));
  EXPECT_EQ(view["run"], nullptr);  // the review's run never shows
  std::vector<std::string> queue;
  for (const auto& item : view["queue"]) queue.push_back(item["id"]);
  EXPECT_EQ(queue, (std::vector<std::string>{"q0", "q1", "q2"}));
  EXPECT_EQ(view["failed"], "line one line two");
  EXPECT_EQ(view["waiting"], nullptr);

  // An unknown agent gets an empty chat with the same keys instead of an error text.
  auto none = get("/api/chat?agent=a9");
  EXPECT_EQ(none.body, (Json{{"conversationId", nullptr}, {"messages", Json::array()}, {"queue", Json::array()}}));
  auto list = get("/api/conversations?agent=a1");
  ASSERT_EQ(list.status, 200) << list.raw.body;
  // The second agent's chat shares the account and the project but must not be listed here.
  ASSERT_EQ(list.body["conversations"].size(), 1u);
  EXPECT_EQ(list.body["conversations"][0]["id"], chat);
  EXPECT_EQ(list.body["conversations"][0]["project"], "Web");
}

// An answer carries the steps of the run that wrote it; a long run shows its
// last 30 with the full count, and a message without its task has none.
TEST_F(PhoneApi, ChatAnswersCarryTheirRunsSteps) {
  write(store::EntityKind::accounts, codex_account("acc1"));
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"accountId", "acc1"}});
  std::string chat = chat_for("acc1", "a1", "");
  // Steps in the wrong form are not dropped: they keep their place with empty texts, so the count
  // of 3 still agrees with the run.
  Json few = Json::array({{{"kind", "terminal"}, {"text", "ls   -la\n"}}, {{"text", 7}}, "not an object"});
  Json many = Json::array();
  // Of 35 steps the last 30 are shown, so the first one visible is file 6, while stepCount stays
  // at 35.
  for (int i = 1; i <= 35; ++i) many.push_back({{"kind", "read"}, {"text", "file " + std::to_string(i)}});
  write(store::EntityKind::tasks, {{"id", "t1"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "completed"}, {"activity", few}});
  write(store::EntityKind::tasks, {{"id", "t2"}, {"agentId", "a1"}, {"conversationId", chat}, {"status", "completed"}, {"activity", many}});
  // Names the same task as the answer after it, yet shows no steps: they go with the assistant's
  // message only.
  message(chat, "user", "hi", {{"taskId", "t1"}});
  message(chat, "assistant", "first", {{"taskId", "t1"}});
  message(chat, "assistant", "second", {{"taskId", "t2"}});
  message(chat, "assistant", "orphan", {{"taskId", "gone"}});

  auto reply = get("/api/chat?agent=a1");
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  const Json& messages = reply.body["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["steps"], Json::array());
  EXPECT_EQ(messages[0]["stepCount"], 0);
  EXPECT_EQ(messages[1]["steps"], Json::parse(R"([{"kind":"terminal","text":"ls -la"},{"kind":"","text":""},{"kind":"","text":""}])"));
  EXPECT_EQ(messages[1]["stepCount"], 3);
  ASSERT_EQ(messages[2]["steps"].size(), 30u);
  EXPECT_EQ(messages[2]["steps"][0]["text"], "file 6");
  EXPECT_EQ(messages[2]["steps"][29]["text"], "file 35");
  EXPECT_EQ(messages[2]["stepCount"], 35);
  EXPECT_EQ(messages[3]["steps"], Json::array());
  // Keys stay in byte order on the wire.
  EXPECT_NE(reply.raw.body.find(R"("role":"assistant","stepCount":3,"steps":[)"), std::string::npos) << reply.raw.body;
}

TEST_F(PhoneApi, ModelChoicesAreCheckedSavedAndCleared) {
  write(store::EntityKind::accounts, codex_account("acc1"));
  // Has no models field, only extraModels, in which two of the three entries are incomplete or not
  // objects.
  write(store::EntityKind::accounts, {{"id", "cc"}, {"alias", "Claude"}, {"method", "claude-code"}, {"status", "connected"},
                                      {"extraModels", {{{"id", "x"}}, {{"name", "y"}}, "z"}}});
  // Connected, but not of a kind the phone offers: the list below has only two accounts, and
  // choosing this one is refused like an account that is not connected.
  write(store::EntityKind::accounts, {{"id", "api"}, {"method", "api"}, {"status", "connected"}});
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"accountId", "acc1"}, {"model", "gpt-a"}});
  write(store::EntityKind::agents, {{"id", "a2"}, {"name", "Beta"}});
  std::string chat = chat_for("acc1", "a1");
  std::string other = chat_for("acc1", "a2");

  auto choices = get("/api/choices?agent=a1&conversation=" + chat);
  ASSERT_EQ(choices.status, 200) << choices.raw.body;
  ASSERT_EQ(choices.body["accounts"].size(), 2u);
  EXPECT_EQ(choices.body["accounts"][0]["models"], (Json{{{"id", "gpt-a"}, {"label", "gpt-a"}}, {{"id", "gpt-b"}, {"label", "gpt-b"}}}));
  EXPECT_EQ(choices.body["accounts"][1]["models"].size(), 5u);
  EXPECT_EQ(choices.body["agent"], (Json{{"accountId", "acc1"}, {"effort", nullptr}, {"model", "gpt-a"}}));
  EXPECT_EQ(choices.body["chosen"], nullptr);

  struct Case {
    Json body;
    std::string error;
  };
  // Each body breaks one rule only: another agent's chat, an account that is not offered, a model
  // the account lacks, and an unknown effort.
  const Case refused[] = {
      {{{"agentId", "a1"}, {"conversationId", other}, {"accountId", "acc1"}}, "Chat nenalezen."},
      {{{"agentId", "a1"}, {"conversationId", chat}, {"accountId", "api"}}, "Vyberte připojený účet."},
      {{{"agentId", "a1"}, {"conversationId", chat}, {"accountId", "acc1"}, {"model", "gpt-z"}}, "Tento model účet nenabízí."},
      {{{"agentId", "a1"}, {"conversationId", chat}, {"accountId", "acc1"}, {"effort", "ultra"}}, "Tuto úroveň účet nepodporuje."},
  };
  for (const auto& c : refused) {
    auto answer = post("/api/choice", c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], c.error) << c.body.dump();
  }
  auto saved = post("/api/choice", {{"agentId", "a1"}, {"conversationId", chat}, {"accountId", "acc1"}, {"effort", "xhigh"}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  // The model was not sent and is stored as an empty text, not as null.
  EXPECT_EQ(saved.body["chosen"], (Json{{"accountId", "acc1"}, {"effort", "xhigh"}, {"model", ""}}));
  EXPECT_EQ(get("/api/choices?agent=a1&conversation=" + chat).body["chosen"], saved.body["chosen"]);
  // A choice is shown only to the agent the chat belongs to. The second agent asks for the same
  // chat and gets none.
  EXPECT_EQ(get("/api/choices?agent=a2&conversation=" + chat).body["chosen"], nullptr);
  auto cleared = post("/api/choice", {{"agentId", "a1"}, {"conversationId", chat}, {"clear", true}});
  EXPECT_EQ(cleared.body, (Json{{"chosen", nullptr}}));
  EXPECT_EQ(get("/api/choices?agent=a9").body["error"], "Agent nenalezen.");

  // A new chat starts without a choice, in the agent's first project.
  auto made = post("/api/new-chat", {{"agentId", "a1"}});
  ASSERT_EQ(made.status, 200) << made.raw.body;
  EXPECT_NE(made.body["conversationId"], chat);
  EXPECT_EQ(post("/api/new-chat", {{"agentId", ""}}).body["error"], "Agent nenalezen.");
}

TEST_F(PhoneApi, SendRefusesFilesOutsideTheUploadsAndBadTextsWritingNothing) {
  write(store::EntityKind::accounts, codex_account("acc1"));
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"accountId", "acc1"}});
  fs::path uploads = dir_ / "attachments" / "mobile";
  fs::create_directories(uploads / "u1");
  // The name begins like that of the uploads folder, so a plain comparison of path beginnings
  // would let files from here pass.
  fs::create_directories(dir_ / "attachments" / "mobile-other");
  velmar::testing::write_file(dir_ / "attachments" / "mobile-other" / "x.txt", "x");
  velmar::testing::write_file(dir_ / "secret.txt", "x");
  // The link lies inside the uploads but leads out of them. It can only be caught if the path is
  // resolved before it is compared.
  fs::create_symlink(dir_ / "secret.txt", uploads / "u1" / "link.txt");
  struct Case {
    Json body;
    std::string error;
  };
  const std::string db = (dir_ / "workspace.sqlite3").string();
  // Existing files outside the uploads get one refusal, whatever way leads to them: directly, by a
  // link, by a similar folder name or by "..". An entry that is not text is treated like a file
  // that is gone. The last long text is 8,001 letters of two bytes each, 16,002 bytes in all, so
  // this limit is measured in bytes.
  const Case cases[] = {
      {{{"agentId", "a1"}, {"text", "hi"}, {"files", {db}}}, "Tento soubor nejde přiložit."},
      {{{"agentId", "a1"}, {"text", "hi"}, {"files", {(uploads / "u1" / "link.txt").string()}}}, "Tento soubor nejde přiložit."},
      {{{"agentId", "a1"}, {"text", "hi"}, {"files", {(dir_ / "attachments" / "mobile-other" / "x.txt").string()}}}, "Tento soubor nejde přiložit."},
      {{{"agentId", "a1"}, {"text", "hi"}, {"files", {(uploads / ".." / ".." / "secret.txt").string()}}}, "Tento soubor nejde přiložit."},
      {{{"agentId", "a1"}, {"text", "hi"}, {"files", {42}}}, "Přiložený soubor už na počítači není."},
      {{{"agentId", "a1"}, {"text", "hi"}, {"files", {(uploads / "gone.txt").string()}}}, "Přiložený soubor už na počítači není."},
      {{{"agentId", "a1"}, {"text", "   "}}, "Napiš 1 až 16 000 znaků."},
      {{{"agentId", "a1"}, {"text", std::string(16'001, 'a')}}, "Napiš 1 až 16 000 znaků."},
      {{{"agentId", "a1"}, {"text", [] { std::string t; for (int i = 0; i < 8'001; ++i) t += "č"; return t; }()}}, "Napiš 1 až 16 000 znaků."},
      {{{"agentId", "nobody"}, {"text", "hi"}}, "Agent nenalezen."},
  };
  for (const auto& c : cases) {
    auto answer = post("/api/send", c.body);
    EXPECT_EQ(answer.status, 400) << c.body.dump().substr(0, 200);
    EXPECT_EQ(answer.body["error"], c.error) << c.body.dump().substr(0, 200);
  }
  // The refusals must come before anything is stored, so not a single task may exist.
  EXPECT_EQ(count(store::EntityKind::tasks), 0u);
  // A successful send removes the folder of the upload it took. A refused one has to leave
  // everything in place.
  EXPECT_TRUE(fs::is_symlink(uploads / "u1" / "link.txt"));
}

// The chat's own choice picks the account, model and effort of a phone
// message while its account is connected; otherwise the agent's own apply.
TEST_F(PhoneApi, SendFollowsTheChatChoiceWhileItsAccountIsConnected) {
  write(store::EntityKind::accounts, codex_account("acc1"));
  write(store::EntityKind::accounts, codex_account("acc2"));
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"accountId", "acc1"}, {"model", "gpt-a"}});
  write(store::EntityKind::agents, {{"id", "a2"}, {"name", "Beta"}, {"accountId", "acc1"}});
  std::string chat = chat_for("acc1", "a1");
  std::string other = chat_for("acc1", "a2");
  auto saved = post("/api/choice", {{"agentId", "a1"}, {"conversationId", chat}, {"accountId", "acc2"}, {"model", "gpt-b"}, {"effort", "high"}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;

  // Another agent's chat id: the message goes to the agent's own chat.
  auto chosen = post("/api/send", {{"agentId", "a1"}, {"conversationId", other}, {"text", "one"}});
  ASSERT_EQ(chosen.status, 200) << chosen.raw.body;
  EXPECT_EQ(chosen.body["conversationId"], chat);
  // Read from the store, because it is the stored task that says which account, model and effort
  // the run gets.
  auto first = read(store::EntityKind::tasks, chosen.body["id"]);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["accountId"], "acc2");
  EXPECT_EQ((*first)["model"], "gpt-b");
  EXPECT_EQ((*first)["effort"], "high");

  // The same record with only its status changed, so nothing but the lost connection can explain
  // the different outcome below.
  Json gone = codex_account("acc2");
  gone["status"] = "disconnected";
  write(store::EntityKind::accounts, gone);
  auto own = post("/api/send", {{"agentId", "a1"}, {"conversationId", chat}, {"text", "two"}});
  ASSERT_EQ(own.status, 200) << own.raw.body;
  auto second = read(store::EntityKind::tasks, own.body["id"]);
  EXPECT_EQ((*second)["accountId"], "acc1");
  EXPECT_EQ((*second)["model"], "gpt-a");
  // The field may be missing, not a text, or empty. Each of these means that the "high" of the
  // chat's choice was not carried over.
  EXPECT_FALSE(second->contains("effort") && (*second)["effort"].is_string() && !(*second)["effort"].get<std::string>().empty());
}

TEST_F(PhoneApi, ProjectsAgentsTodosAndPostsWithTheirChecks) {
  write(store::EntityKind::projects, {{"id", "p1"}, {"name", "Web"}});
  write(store::EntityKind::accounts, {{"id", "off"}, {"status", "disconnected"}});
  // 10,000 levels of nesting. Such a body has to end in the ordinary refusal for a missing name,
  // not in an exhausted stack.
  std::string nested(10'000, '[');
  nested += std::string(10'000, ']');
  struct Case {
    std::string route;
    std::string body;
    std::string error;
  };
  // A body that cannot be read gets the same answer as one without the required field. Project
  // names are compared without their case, so "WEB" collides with "Web", while the permission
  // "Full" is refused because of its capital.
  const Case refused[] = {
      {"/api/project", R"({"name":")" + std::string(10'000, 'n') + R"("})", "Napište název projektu, nejvýš 120 znaků."},
      {"/api/project", nested, "Napište název projektu, nejvýš 120 znaků."},
      {"/api/project", R"({"name":"  \n "})", "Napište název projektu, nejvýš 120 znaků."},
      {"/api/project", R"({"name":"WEB"})", "Projekt s tímto názvem už existuje."},
      {"/api/agent", R"({"name":"A","projectId":"p9"})", "Vyberte existující projekt."},
      {"/api/agent", R"({"name":"A"})", "Vyberte existující projekt."},
      {"/api/agent", R"({"name":"A","projectId":"p1","permission":"Full"})", "Oprávnění musí být jen číst, ptát se, nebo Full auto."},
      {"/api/agent", R"({"name":"A","projectId":"p1","accountId":"nope"})", "Vyberte existující účet."},
      {"/api/agent", nested, "Napište jméno agenta, nejvýš 120 znaků."},
      {"/api/todo", "not json", "Give the task a name"},
      {"/api/todo", R"({"title":"T","due":"tomorrow"})", "Use a due day like 2026-11-20"},
      {"/api/post", R"({"postId":"none","approve":true})", "This post is no longer waiting"},
      {"/api/post", "not json", "This post is no longer waiting"},
  };
  for (const auto& c : refused) {
    auto answer = post_raw(c.route, c.body);
    EXPECT_EQ(answer.status, 400) << c.route;
    EXPECT_EQ(answer.body["error"], c.error) << c.route << " " << c.body.substr(0, 60);
  }
  // Only the project seeded above is there: no refused request left a record.
  EXPECT_EQ(count(store::EntityKind::projects), 1u);
  EXPECT_EQ(count(store::EntityKind::agents), 0u);

  std::string name120;
  // Each of these letters takes two bytes, so 240 bytes pass: this limit counts characters. The
  // spaces around the name are removed before it is measured.
  for (int i = 0; i < 120; ++i) name120 += "ž";
  auto project = post("/api/project", {{"name", "  " + name120 + " "}, {"description", std::string(2500, 'd')}});
  ASSERT_EQ(project.status, 200) << project.raw.body;
  auto stored = read(store::EntityKind::projects, project.body["id"]);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["name"], name120);
  // A long description is cut from 2,500 to 2,000 characters, where a long name is refused.
  EXPECT_EQ((*stored)["description"].get<std::string>().size(), 2000u);
  EXPECT_EQ(project.body["id"].get<std::string>().size(), 36u);

  // Runs of spaces in the name shrink to one. The account only has to exist, so a disconnected one
  // is accepted. The avatar comes without its "v3-" prefix and gets it on storing, and a missing
  // permission becomes "ask".
  auto agent = post("/api/agent", {{"name", " Nový   agent "}, {"projectId", "p1"}, {"accountId", "off"}, {"avatar", "02-pixel"}});
  ASSERT_EQ(agent.status, 200) << agent.raw.body;
  auto record = read(store::EntityKind::agents, agent.body["id"]);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["name"], "Nový agent");
  EXPECT_EQ((*record)["avatar"], "v3-02-pixel");
  EXPECT_EQ((*record)["permission"], "ask");
  EXPECT_EQ((*record)["accountId"], "off");
  // "auto" is stored as an empty account id. An avatar that already has the prefix does not get a
  // second one.
  auto plain = post("/api/agent", {{"name", "B"}, {"projectId", "p1"}, {"accountId", "auto"}, {"avatar", "v3-01-tiko"}});
  auto second = read(store::EntityKind::agents, plain.body["id"]);
  EXPECT_EQ((*second)["avatar"], "v3-01-tiko");
  EXPECT_EQ((*second)["accountId"], "");

  auto todo = post("/api/todo", {{"title", "Buy milk"}, {"due", "2027-01-20"}, {"owner", "a1"}});
  ASSERT_EQ(todo.status, 200) << todo.raw.body;
  // The owner "a1" sent with the request is not kept: the item goes to the user.
  EXPECT_EQ(todo.body["owner"], "user");
  auto ticked = post("/api/todo", {{"id", todo.body["id"]}, {"status", "done"}});
  EXPECT_EQ(ticked.body["status"], "done");

  // Posts: approved with the digest of their media as they are, once; rejected; too many files refused.
  velmar::testing::write_file(dir_ / "post.png", "picture bytes");
  const std::string picture = (dir_ / "post.png").string();
  // The number in media is no path and is passed over, so the digest expected below is that of the
  // picture alone.
  write(store::EntityKind::attachments, {{"id", "post-1"}, {"kind", "post"}, {"status", "draft"}, {"media", {picture, 7}}});
  write(store::EntityKind::attachments, {{"id", "post-2"}, {"kind", "post"}, {"status", "draft"}, {"media", Json::array()}});
  write(store::EntityKind::attachments,
        {{"id", "post-3"}, {"kind", "post"}, {"status", "draft"}, {"media", {picture, picture, picture, picture, picture}}});
  auto approved = post("/api/post", {{"postId", "post-1"}, {"approve", true}});
  ASSERT_EQ(approved.status, 200) << approved.raw.body;
  EXPECT_EQ(approved.body["status"], "approved");
  EXPECT_EQ(approved.body["mediaDigest"], *publishing::compute_post_media_digest({picture}));
  EXPECT_EQ(post("/api/post", {{"postId", "post-1"}, {"approve", true}}).body["error"], "This post is no longer waiting");
  // Only the boolean true approves. The text "true" is taken as a no and rejects the post.
  EXPECT_EQ(post("/api/post", {{"postId", "post-2"}, {"approve", "true"}}).body["status"], "rejected");
  EXPECT_EQ(post("/api/post", {{"postId", "post-3"}, {"approve", true}}).body["error"], "A post can include at most four media files");
  // The refusal leaves the post a draft, so it can still be decided on later.
  EXPECT_EQ((*read(store::EntityKind::attachments, "post-3"))["status"], "draft");
  // An unknown id without a title gets the same answer as a new item that has no name.
  EXPECT_EQ(post("/api/todo", {{"id", "todo-gone"}, {"status", "done"}}).body["error"], "Give the task a name");
}

TEST(PhoneUploadNames, CleanedAsStored) {
  // The name is decoded first and only then cut to the part after the last slash or backslash, so
  // encoded separators cannot lead out of the folder. A plus means a space unless written as %2B,
  // and a broken escape stays as it is. Control characters and those in <>:|?*" are dropped, as
  // are dots and spaces at both ends; an empty result means there is no usable name.
  const std::pair<std::string, std::string> cases[] = {
      {"..%2F..%2Fnotes.txt", "notes.txt"}, {"..", ""},           {"...", ""},
      {"   ", ""},                          {"a+b.txt", "a b.txt"}, {"a%2Bb.txt", "a+b.txt"},
      {"%E2%82%AC.txt", "€.txt"},          {"100%.txt", "100%.txt"}, {"%zz.txt", "%zz.txt"},
      {"re:port?.pdf", "report.pdf"},       {" .x. ", "x"},         {"<>:|?*\"", ""},
      {"a\\b\\c.txt", "c.txt"},             {"dir/", ""},           {"%00a%7F.txt", "a.txt"},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(clean_upload_name(raw), cleaned) << raw;
  EXPECT_EQ(clean_upload_name(std::string(130, 'x')), std::string(120, 'x'));
  EXPECT_EQ(clean_upload_name(std::string(10'000, 'y')).size(), 120u);
}

// compressBound gives the most room that may be needed. compress writes the real length back into
// size, and the buffer is then cut to it.
std::string zlib_packed(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  out.resize(size);
  return out;
}

// Builds a dictation body: the number of samples in four bytes, lowest first, then the packed
// sample bytes. The count is passed separately so that a test can declare a number that does not
// fit the data. A count of 2 becomes 02 00 00 00.
std::string s16dz(std::uint32_t count, const std::string& planes) {
  std::string body(4, '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((count >> (8 * i)) & 0xff);
  return body + zlib_packed(planes);
}

TEST(PhoneDictation, BodiesDecodeWithinTheirBounds) {
  // Deltas 1 and -2: samples 1 and -1.
  auto two = decode_dictation(s16dz(2, std::string("\x01\xfe\x00\xff", 4)), SampleFormat::s16_delta_packed);
  ASSERT_TRUE(two);
  // The low bytes of both deltas come first, 01 fe, then their high bytes, 00 ff. That gives
  // 0x0001 and 0xfffe, or 1 and -2. Added up they are 1 and then -1, and dividing by 32768 brings
  // them into the range of a float sample.
  EXPECT_EQ(*two, (std::vector<float>{1.0f / 32768, -1.0f / 32768}));
  EXPECT_TRUE(decode_dictation(s16dz(0, ""), SampleFormat::s16_delta_packed));
  EXPECT_EQ(decode_dictation(s16dz(0, ""), SampleFormat::s16_delta_packed)->size(), 0u);
  // The unpacked data must be exactly two bytes for each declared sample. One sample needs 2
  // bytes, so both 0 and 3 are refused.
  EXPECT_FALSE(decode_dictation(s16dz(1, ""), SampleFormat::s16_delta_packed));
  EXPECT_FALSE(decode_dictation(s16dz(1, "abc"), SampleFormat::s16_delta_packed));  // 2N + 1
  // Shorter than the four bytes of the count.
  EXPECT_FALSE(decode_dictation("abc", SampleFormat::s16_delta_packed));
  // One more than 10,485,760 samples, which at two bytes each make exactly 20 MiB.
  EXPECT_FALSE(decode_dictation(s16dz(10'485'761, ""), SampleFormat::s16_delta_packed));
  std::string cut = s16dz(2, std::string("\x01\xfe\x00\xff", 4));
  // The last bytes of a zlib stream are its checksum. Without them the stream is incomplete, even
  // if all the samples could be unpacked.
  EXPECT_FALSE(decode_dictation(cut.substr(0, cut.size() - 2), SampleFormat::s16_delta_packed));
  // A bomb: 4 declared samples, 64 MiB of zeros packed into a few kB.
  std::string bomb = s16dz(4, std::string(64u << 20, '\0'));
  // Guards the test itself: the packed body has to be small, or the next check would say nothing
  // about data that grows on unpacking.
  EXPECT_LT(bomb.size(), 200'000u);
  // Four samples allow 8 bytes, so anything unpacked beyond that is already reason enough to
  // refuse.
  EXPECT_FALSE(decode_dictation(bomb, SampleFormat::s16_delta_packed));
  // The bytes 00 80 are 0x8000, or -32768, which gives exactly -1.0. The third byte is half a
  // sample and is dropped.
  auto odd = decode_dictation(std::string("\x00\x80\x01", 3), SampleFormat::s16);
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_EQ(odd->front(), -1.0f);
  // Seven bytes hold one whole float of four bytes; the other three are dropped.
  EXPECT_EQ(decode_dictation(std::string(7, '\0'), SampleFormat::f32)->size(), 1u);
}

// An upload held open: its head and part of its body are sent, the rest waits.
struct HeldUpload {
  // finish_upload closes this descriptor but leaves its number here, so a held upload may be
  // finished only once.
  int fd = -1;
  std::uint64_t length = 0;
};

HeldUpload start_upload(std::uint16_t port, const std::string& token, const std::string& name, std::uint64_t length,
                        const std::string& route = "/api/upload") {
  HeldUpload held{connect_loopback(port), length};
  // Only the head goes out here, with the declared length but none of the body. The server thus
  // has a request it cannot finish yet, which keeps a work slot taken. The declared length need
  // not be what is sent later, and tests use that for bodies that are too long or cut short.
  std::string head = "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                     "\r\nX-File-Name: " + name + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  send_all(held.fd, head);
  return held;
}

// Sends the rest of the body (zeros) and reads the answer.
RawAnswer finish_upload(HeldUpload& held, std::uint64_t send) {
  // One block of 1 MiB, all letters z, is sent again and again, so even a body at the upload limit
  // never has to be in memory here as a whole.
  std::string chunk(1 << 20, 'z');
  while (send > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(send, chunk.size()));
    send_all(held.fd, std::string_view(chunk).substr(0, n));
    send -= n;
  }
  ::shutdown(held.fd, SHUT_WR);
  // The shutdown above closes only the sending side. The server sees the end of the body, even a
  // short one, and its answer can still be read.
  auto answer = parse_answer(read_until_closed(held.fd));
  ::close(held.fd);
  return answer;
}

// Waits up to 3000 times 5 ms, about 15 seconds. The server takes and gives back its slots in its
// own time, so without this wait a test could send its next request before the one before it has
// got its slot. A failed ASSERT ends only this function, not the test.
void wait_for_slots(std::uint32_t in_use) {
  for (int i = 0; i < 3000 && phone_work_slots_in_use() != in_use; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(phone_work_slots_in_use(), in_use);
}

TEST_F(PhoneApi, DictationThroughTheServer) {
  // The explicit length keeps the zero byte, at which a plain C string would end.
  const std::string planes("\x01\xfe\x00\xff", 4);
  auto no_model = post_raw("/api/transcribe", s16dz(2, planes), "X-Velmar-Audio: s16dz\r\n");
  EXPECT_EQ(no_model.status, 400);
  EXPECT_EQ(no_model.body["error"], std::string(kNoSpeechModel));
  // There is still no speech model at this point, yet the damage is reported: the recording is
  // decoded before the model is missed.
  auto damaged = post_raw("/api/transcribe", s16dz(1, ""), "X-Velmar-Audio: s16dz\r\n");
  EXPECT_EQ(damaged.body["error"], std::string(kRecordingDamaged));

  auto model = speech::speech_model_path(context_.app_data_dir);
  ASSERT_TRUE(model);
  fs::create_directories(model->parent_path());
  // The content does not matter, because the fixture has replaced the transcription. Only the
  // presence of the file is needed to get that far.
  velmar::testing::write_file(*model, "not a real model");
  auto heard = post_raw("/api/transcribe", s16dz(2, planes), "X-Velmar-Audio: s16dz\r\nX-Velmar-Lang: en\r\n");
  ASSERT_EQ(heard.status, 200) << heard.raw.body;
  EXPECT_EQ(heard.body, (Json{{"text", "ahoj"}}));
  EXPECT_EQ(heard_, 2u);
  EXPECT_EQ(language_, "en");
  // One dictation at a time, even with a work slot free; an upload still fits.
  HeldUpload held = start_upload(port_, token_, "-", 4, "/api/transcribe");
  // Makes sure that the held dictation really has its place before the second one is sent.
  wait_for_slots(1);
  auto second = post_raw("/api/transcribe", "abcd");
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.body["error"], std::string(kDictationBusy));
  auto upload = http_request(port_, "POST", "/api/upload", token_, "abc", "X-File-Name: c.txt\r\n");
  EXPECT_EQ(upload.status, 200) << upload.body;
  // Four bytes complete the held request. It ends as a normal dictation and frees its slot, which
  // the next line waits for.
  EXPECT_EQ(finish_upload(held, 4).status, 200);
  wait_for_slots(0);

  // The header value is matched with its case, so "S16" is not s16. The seven bytes are read as
  // floats and give one sample, where s16 would give three. "en-US" is not "en" either, so the
  // language falls back to "cs".
  auto floats = post_raw("/api/transcribe", std::string(7, '\0'), "X-Velmar-Audio: S16\r\nX-Velmar-Lang: en-US\r\n");
  ASSERT_EQ(floats.status, 200);
  EXPECT_EQ(heard_, 1u);
  EXPECT_EQ(language_, "cs");
}

TEST_F(PhoneApi, UploadsStreamToTheirOwnFolderWithinTheirLimitsAndSlots) {
  fs::path uploads = dir_ / "attachments" / "mobile";
  auto first = start_upload(port_, token_, "..%2F..%2Fnotes.txt", 5);
  // Ends up with the same clean name as the first upload. Both have to be kept, so each needs a
  // folder of its own.
  auto second = start_upload(port_, token_, "notes.txt", 5);
  wait_for_slots(2);
  auto third = http_request(port_, "POST", "/api/upload", token_, "abc", "X-File-Name: c.txt\r\n");
  // There are two work slots and both are held, so the third upload is turned away at once instead
  // of waiting.
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(Json::parse(third.body)["error"], std::string(kUploadsBusy));
  auto dictation = http_request(port_, "POST", "/api/transcribe", token_, "abc");
  // (a dictation also needs the one dictation slot: see below)
  EXPECT_EQ(dictation.status, 429);
  EXPECT_EQ(Json::parse(dictation.body)["error"], std::string(kDictationBusy));

  auto a = finish_upload(first, 5);
  // One slot has to be free again, or the next dictation could be refused as busy and not for its
  // length.
  wait_for_slots(1);
  // A dictation declared over 20 MiB is refused before any of it is read.
  auto too_long = start_upload(port_, token_, "-", kDictationLimit + 1, "/api/transcribe");
  auto long_answer = finish_upload(too_long, 0);
  EXPECT_EQ(long_answer.status, 400);
  EXPECT_EQ(Json::parse(long_answer.body)["error"], std::string(kRecordingTooLong));
  ASSERT_EQ(a.status, 200) << a.body;
  auto b = finish_upload(second, 5);
  ASSERT_EQ(b.status, 200) << b.body;
  Json stored_a = Json::parse(a.body), stored_b = Json::parse(b.body);
  EXPECT_EQ(stored_a["name"], "notes.txt");
  EXPECT_NE(stored_a["path"], stored_b["path"]);
  // The file lies exactly one folder below the uploads, although its name as sent tried to climb
  // two levels up.
  EXPECT_EQ(fs::path(stored_a["path"].get<std::string>()).parent_path().parent_path(), uploads);
  EXPECT_EQ(velmar::testing::read_file(stored_a["path"].get<std::string>()), "zzzzz");
  wait_for_slots(0);

  auto nameless = http_request(port_, "POST", "/api/upload", token_, "abc");
  // Without the X-File-Name header there is no name to store the file under, so the upload is
  // refused.
  EXPECT_EQ(Json::parse(nameless.body)["error"], std::string(kNameless));
  auto unpaired = http_request(port_, "POST", "/api/upload", "", "abc", "X-File-Name: c.txt\r\n");
  EXPECT_EQ(unpaired.status, 401);

  // One byte over the limit leaves nothing behind; exactly the limit is stored.
  auto over = start_upload(port_, token_, "big.bin", kUploadLimit + 1);
  auto refused = finish_upload(over, kUploadLimit + 1);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(Json::parse(refused.body)["error"], std::string(kUploadTooLarge));
  // The folders are counted only after the request has given its slot back, not while it may still
  // be at work.
  wait_for_slots(0);
  size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(uploads)) folders += entry.is_directory();
  // The two folders are those of the first two uploads. None of the refused requests above has
  // added one.
  EXPECT_EQ(folders, 2u);
  auto exact = start_upload(port_, token_, "big.bin", kUploadLimit);
  auto kept = finish_upload(exact, kUploadLimit);
  ASSERT_EQ(kept.status, 200) << kept.body;
  fs::path big = Json::parse(kept.body)["path"].get<std::string>();
  EXPECT_EQ(fs::file_size(big), kUploadLimit);
  // Frees the disk space and brings the count of folders back to two for the check further down.
  fs::remove_all(big.parent_path());
  // A body cut short by the phone leaves nothing either.
  auto cut = start_upload(port_, token_, "cut.bin", 100);
  // 11 of the 100 declared bytes, after which the sending side is closed.
  send_all(cut.fd, "only a part");
  ::shutdown(cut.fd, SHUT_WR);
  auto cut_answer = parse_answer(read_until_closed(cut.fd));
  ::close(cut.fd);
  EXPECT_EQ(Json::parse(cut_answer.body)["error"], std::string(kUploadNotRead));
  wait_for_slots(0);
  folders = 0;
  for (const auto& entry : fs::directory_iterator(uploads)) folders += entry.is_directory();
  EXPECT_EQ(folders, 2u);

  // The send takes an upload and removes its folder, never the uploads folder.
  write(store::EntityKind::accounts, codex_account("acc1"));
  write(store::EntityKind::agents, {{"id", "a1"}, {"name", "Alfa"}, {"accountId", "acc1"}});
  // An empty text is accepted because a file comes with it; a default prompt then takes its place.
  auto sent = post("/api/send", {{"agentId", "a1"}, {"text", ""}, {"files", {stored_a["path"]}}});
  ASSERT_EQ(sent.status, 200) << sent.raw.body;
  EXPECT_EQ(sent.body["prompt"], std::string(kDefaultAttachmentPrompt));
  EXPECT_FALSE(fs::exists(fs::path(stored_a["path"].get<std::string>()).parent_path()));
  EXPECT_TRUE(fs::exists(uploads));
  // Names the uploads folder itself as the attachment. The answer is left unchecked, since all
  // that matters is that the folder is still there afterwards.
  auto self = post("/api/send", {{"agentId", "a1"}, {"text", "x"}, {"files", {uploads.string()}}});
  (void)self;
  EXPECT_TRUE(fs::exists(uploads));
}

TEST_F(PhoneApi, PicturesOnlyWhereTheWorkspaceShowsThem) {
  const std::string png_base64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  fs::path picture = dir_ / "run" / "pic.png";
  fs::create_directories(picture.parent_path());
  velmar::testing::write_file(picture, *base64_decode(png_base64));
  velmar::testing::write_file(dir_ / "run" / "other.png", *base64_decode(png_base64));
  // Only pic.png is listed among the generated images. other.png lies in the same working folder
  // and outside.png is merely mentioned in the output outside it, and neither of them is served.
  write(store::EntityKind::tasks, {{"id", "t1"}, {"status", "completed"}, {"generatedImages", {{{"path", picture.string()}}}},
                                   {"output", "see " + (dir_ / "outside.png").string()}, {"workingFolderCanonical", (dir_ / "run").string()}});
  write(store::EntityKind::agents, {{"id", "a1"}, {"avatar", "data:image/png;base64," + png_base64}});
  write(store::EntityKind::agents, {{"id", "a2"}, {"avatar", "v3-01-tiko"}});
  // This icon has neither a type nor any data and is answered as an empty picture. The next one
  // has incomplete base64 and is refused.
  write(store::EntityKind::projects, {{"id", "p1"}, {"name", "P"}, {"icon", "data:;base64,"}});
  write(store::EntityKind::projects, {{"id", "p2"}, {"name", "Q"}, {"icon", "data:image/png;base64,AA="}});

  auto shown = get("/api/image?path=" + percent_encode_component("file://" + picture.string()));
  EXPECT_EQ(shown.status, 200) << shown.raw.body;
  auto image = http_request(port_, "GET", "/api/image?path=" + percent_encode_component(picture.string()), token_);
  ASSERT_EQ(image.status, 200) << image.body;
  // Either type is allowed, so the test does not depend on whether the picture is converted before
  // it is served.
  EXPECT_TRUE(image.header("content-type") == "image/jpeg" || image.header("content-type") == "image/png");
  EXPECT_EQ(image.header("cache-control"), "private, max-age=3600");
  EXPECT_EQ(image.header("content-security-policy"), std::string(kPicturePolicy));
  // other.png exists and outside.png was never written, yet both get the same status and text, so
  // the answer does not tell whether a file is there.
  for (const std::string& path : {(dir_ / "run" / "other.png").string(), (dir_ / "outside.png").string(), std::string("/etc/passwd")}) {
    auto refused = get("/api/image?path=" + percent_encode_component(path));
    EXPECT_EQ(refused.status, 404) << path;
    EXPECT_EQ(refused.body["error"], "Obrázek není k dispozici.");
  }
  auto avatar = http_request(port_, "GET", "/api/avatar?agent=a1", token_);
  EXPECT_EQ(avatar.status, 200);
  EXPECT_EQ(avatar.header("content-type"), "image/png");
  // The avatar is returned byte for byte as it was stored, with the type named in its data URL.
  EXPECT_EQ(avatar.body, *base64_decode(png_base64));
  // This agent's avatar is only an id, not a data URL, so there are no picture bytes to return.
  EXPECT_EQ(get("/api/avatar?agent=a2").body["error"], "Avatar není k dispozici.");
  auto empty = http_request(port_, "GET", "/api/project-icon?project=p1", token_);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(get("/api/project-icon?project=p2").body["error"], "Ikona není k dispozici.");
}

}  // namespace
}  // namespace velmar::phone::testing
