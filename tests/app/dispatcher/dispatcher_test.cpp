/*
 * Checks the dispatcher from its command table to the answer: which names it handles, which thread
 * a body runs on, how arguments and registered state are decoded, and that a handled call is
 * answered once. Tests that need a command without a body, or with one of their own, build a local
 * Dispatcher; those about the real bodies use main_dispatcher(). Most requests go through call(),
 * which gathers the return value, the first reply and the number of replies into an Answer. State
 * is looked up in the attached app at the time of a call, so a test can register it between two
 * calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "../setup/fake_app.h"
#include "app/dispatcher/dispatcher.h"
#include "app/dispatcher/install.h"
#include "app/window/command_permissions.h"
#include "health/startup_status.h"
#include "accounts/account_check.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
using namespace std::chrono_literals;
using velmar::testing::FakeApp;

// Calls the dispatcher like the framework does and waits for the one answer.
struct Answer {
  // What dispatch returned: false means the name is not in the table and no reply will come.
  bool handled = false;
  int replies = 0;
  // Stays empty when the name was not handled or no reply came within ten seconds.
  std::optional<Result<Json>> result;
};

Answer call(Dispatcher& d, const std::string& name, Json args = Json::object()) {
  // The promise and the counter are shared with the callback, since a reply that comes after the
  // timeout would otherwise write to locals that are gone.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  Answer a;
  a.handled = d.dispatch(name, std::move(args), [promise, count](Result<Json> r) {
    // Setting a promise twice throws, so only the first reply is stored, while later ones are
    // still counted.
    if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
  });
  if (a.handled && future.wait_for(10s) == std::future_status::ready) a.result = future.get();
  // A short pause gives a wrongly sent second reply the chance to be counted.
  std::this_thread::sleep_for(1ms);
  a.replies = count->load();
  return a;
}

// Success and a missing answer both give "<no error>", so a test that must tell them apart looks
// at result itself.
std::string error_of(const Answer& a) { return a.result && !*a.result ? a.result->error().message : "<no error>"; }

TEST(CommandTable, NinetyOneNamesSplitFourteenAndSeventySeven) {
  std::set<std::string_view> names;
  int main_thread = 0;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    // The comparison adds 1 or 0; with 14 found among 91, the other 77 are of another kind.
    main_thread += c.kind == CommandKind::main_thread;
  }
  EXPECT_EQ(command_table().size(), 91u);
  // The set drops duplicates, so an equal size proves that no name occurs twice.
  EXPECT_EQ(names.size(), 91u);
  EXPECT_EQ(main_thread, 14);
  // The window's permissions must list exactly the table's names.
  auto permitted = window::app_command_names();
  // Comparing whole sets catches both a table name without permission and a permission without a
  // table entry.
  EXPECT_EQ(std::set<std::string_view>(permitted.begin(), permitted.end()), names);
}

TEST(Dispatcher, NamesOutsideTheTableAreNotHandled) {
  Dispatcher& d = main_dispatcher();
  // Names match exactly: a different case or a trailing blank is enough to miss.
  for (const char* name : {"APP_VERSION", "app_version ", "App_version", "", "plugin:event|listen", "nope"}) {
    auto a = call(d, name);
    EXPECT_FALSE(a.handled) << name;
    EXPECT_EQ(a.replies, 0) << name;
  }
  // A body cannot add a name either: set_body returns false for one that is not in the table.
  EXPECT_FALSE(d.set_body("not_a_command", [](CommandContext&) -> Result<Json> { return Json(); }));
}

TEST(Dispatcher, CommandsOfUnbuiltSubsystemsAnswerOneClearError) {
  FakeApp app;
  Dispatcher d;
  d.attach(app);
  auto async = call(d, "create_run", {{"prompt", "x"}});
  ASSERT_TRUE(async.handled);
  EXPECT_EQ(error_of(async),
            "The command create_run is not available: Agent requests and task queue is not built in this version of "
            "Velmar");
  EXPECT_EQ(async.replies, 1);
  auto sync = call(d, "pending_feedback");
  EXPECT_NE(error_of(sync).find("Dashboard, news, statistics and support is not built"), std::string::npos);
}

TEST(Dispatcher, EveryCommandWithoutBodyAnswersNotBuiltOnce) {
  // No command answers success without a body, whichever way it runs.
  FakeApp app;
  // A fresh dispatcher has no bodies, so each table entry takes the not-built path.
  Dispatcher d;
  d.attach(app);
  for (const auto& c : command_table()) {
    auto a = call(d, std::string(c.name), Json::object());
    ASSERT_TRUE(a.handled) << c.name;
    EXPECT_EQ(a.replies, 1) << c.name;
    EXPECT_EQ(error_of(a), not_built_error(c)) << c.name;
    // The line above compares with the function that makes the text, so this one separately
    // ensures that the owner is really in it.
    EXPECT_NE(error_of(a).find(std::string(c.owner)), std::string::npos) << c.name;
  }
}

TEST(Dispatcher, TheShellsOwnCommandsAreRegistered) {
  Dispatcher& d = main_dispatcher();
  for (const char* name : {"app_version", "load_state", "note_window_memory", "open_link", "startup_database_status",
                           "save_entry", "open_web_link", "open_local", "reveal_file", "reveal_attachment"})
    EXPECT_TRUE(d.has_body(name)) << name;
}

// One hop from the table to a body: every registered command is bound in
// exactly one src/app/commands/<area>_commands.cpp, and nowhere else in src.
TEST(Dispatcher, EveryBodyIsBoundInItsAreasCommandsFile) {
  namespace fs = std::filesystem;
  // The sources are read at run time, so the test needs the source tree at the path it was
  // compiled with.
  const fs::path src = fs::path(VELMAR_SOURCE_DIR) / "src";
  std::map<fs::path, std::string> sources;
  for (const auto& entry : fs::recursive_directory_iterator(src))
    if (entry.path().extension() == ".cpp") sources[entry.path()] = velmar::testing::read_file(entry.path());
  // The match is purely textual: a binding counts only if its name is a literal of lower-case
  // letters and underscores right after the bracket, possibly on the next line, and a binding
  // quoted in a comment counts too. The raw string needs its own delimiter because the pattern
  // contains a bracket followed by a quote.
  const std::regex binding(R"re((?:bind|set_body|set_deferred_body)\(\s*"([a-z_]+)")re");
  std::map<std::string, std::vector<fs::path>> bound_in;
  for (const auto& [path, text] : sources)
    for (auto it = std::sregex_iterator(text.begin(), text.end(), binding); it != std::sregex_iterator(); ++it)
      bound_in[(*it)[1]].push_back(path);

  Dispatcher& d = main_dispatcher();
  size_t registered = 0;
  for (const auto& c : command_table()) {
    if (!d.has_body(c.name)) continue;
    ++registered;
    // A name the search did not find gets an empty list here, so the next check reports zero
    // places.
    const auto& places = bound_in[std::string(c.name)];
    // This must stop the test, because the lines below read the first place.
    ASSERT_EQ(places.size(), 1u) << c.name << " is bound in " << places.size() << " places";
    EXPECT_EQ(places[0].parent_path(), src / "app" / "commands") << c.name << ": " << places[0];
    EXPECT_TRUE(places[0].filename().string().ends_with("_commands.cpp")) << c.name << ": " << places[0];
  }
  // Without this, a dispatcher with no bodies at all would pass, as the loop would skip every
  // command.
  EXPECT_GT(registered, 0u);
}

TEST(Dispatcher, AppVersionAndStartupStatus) {
  FakeApp app;
  Dispatcher& d = main_dispatcher();
  d.attach(app);
  auto version = call(d, "app_version");
  ASSERT_TRUE(version.result && *version.result);
  // This literal has to change together with the version the command answers.
  EXPECT_EQ(**version.result, Json("0.2.98"));

  // The app has no start-up status yet, and the error names the parameter that lacks it.
  auto missing = call(d, "startup_database_status");
  EXPECT_EQ(error_of(missing), "State not managed for \"state\" of command startup_database_status: start-up has not finished");

  app.state().manage(std::make_shared<health::StartupStatus>(
      health::StartupStatus{.root = "/r", .error = "Broken", .recoverable = true, .locked = false}));
  auto status = call(d, "startup_database_status");
  ASSERT_TRUE(status.result && *status.result);
  // Whether agent runs start confined is the machine's, not the start-up's.
  Json answer = **status.result;
  EXPECT_TRUE(answer["agentsConfined"].is_boolean()) << answer.dump();
  answer.erase("agentsConfined");
  // The whole object is compared, so it also shows that the root "/r" is not part of the answer
  // and that an unset redirect is sent as null.
  EXPECT_EQ(answer, Json::parse(R"({"error":"Broken","recoverable":true,"locked":false,"redirected":null})"));
}

// The ACP account check is there with the commands, before any workspace
// or run engine: the account gets the agent's own answer (here that its
// program is missing), not a refusal to check.
TEST(Dispatcher, AnAcpAccountIsCheckedWithoutARunEngine) {
  (void)main_dispatcher();
  velmar::testing::TempDir empty("velmar-acp-check-path");
  // The value is copied into a string because the pointer from getenv may not survive the setenv
  // that follows.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  const Json account = {{"id", "acp-goose"}, {"method", "acp"}, {"provider", "acp"}, {"acpAgent", "goose"}};
  auto checked = accounts::check_account_connection("acp", account, std::nullopt, {empty.path(), {}, {}});
  ::setenv("PATH", saved_path.c_str(), 1);
  // PATH is already restored at this point, since a failing assertion leaves the test at once and
  // would pass the empty search path on to later tests.
  ASSERT_FALSE(checked);
  // A search that finds the text at position 0 is a prefix test; whatever follows in the message
  // is left open.
  EXPECT_EQ(checked.error().message.rfind("goose is not installed on this computer or not on PATH", 0), 0u)
      << checked.error().message;
}

TEST(Dispatcher, AsyncCommandsRunConcurrentlyOnTheRuntime) {
  FakeApp app;
  Dispatcher d;
  d.attach(app);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::set<std::thread::id> threads;
  // Waiting on the condition releases the mutex, which lets the second call enter and raise
  // started to 2. If the calls ran in sequence, the first would give up after five seconds and
  // answer with the failure.
  d.set_body("draft", [&](CommandContext& c) -> Result<Json> {
    std::unique_lock lock(m);
    ++started;
    threads.insert(std::this_thread::get_id());
    cv.notify_all();
    // Both calls must be in flight at once for either to finish.
    if (!cv.wait_for(lock, 5s, [&] { return started >= 2; })) return fail("ran one after the other");
    // Returning n shows that each answer went to the call it belongs to.
    return Json(c.args().value("n", 0));
  });
  std::promise<Result<Json>> p1, p2;
  ASSERT_TRUE(d.dispatch("draft", {{"n", 1}}, [&](Result<Json> r) { p1.set_value(std::move(r)); }));
  ASSERT_TRUE(d.dispatch("draft", {{"n", 2}}, [&](Result<Json> r) { p2.set_value(std::move(r)); }));
  auto r1 = p1.get_future().get(), r2 = p2.get_future().get();
  ASSERT_TRUE(r1) << r1.error().message;
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_EQ(*r1, Json(1));
  EXPECT_EQ(*r2, Json(2));
  // Both futures are ready, so the bodies have finished with the set and it can be read without
  // the lock.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Dispatcher, MainThreadCommandsAnswerBeforeReturning) {
  FakeApp app;
  Dispatcher d;
  d.attach(app);
  std::thread::id ran_on;
  d.set_body("notification_target", [&](CommandContext&) -> Result<Json> {
    ran_on = std::this_thread::get_id();
    return Json("ok");
  });
  bool answered = false;
  ASSERT_TRUE(d.dispatch("notification_target", Json::object(), [&](Result<Json> r) { answered = r.has_value(); }));
  // Nothing waits between dispatch and this check, so a reply sent later from another thread would
  // fail it.
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Dispatcher, ThrowingBodyBecomesAnError) {
  FakeApp app;
  Dispatcher d;
  d.attach(app);
  // The exception must not escape the dispatcher: its text goes into the one reply, after the
  // command's name.
  d.set_body("draft", [](CommandContext&) -> Result<Json> { throw std::runtime_error("boom"); });
  auto a = call(d, "draft");
  EXPECT_EQ(error_of(a), "draft failed unexpectedly: boom");
  EXPECT_EQ(a.replies, 1);
}

// ---- Strict argument decoding ------------------------------------------------

struct ArgCase {
  const char* name;
  Json args;
  std::string error;  // empty: accepted
};

TEST(Dispatcher, TypedBindingDecodesInOrderAndRefusesBadArguments) {
  FakeApp app;
  Dispatcher d;
  d.attach(app);
  // Atomic because the body may run on another thread than the test that reads the count.
  std::atomic<int> ran{0};
  // The descriptors stand in the order of the lambda's parameters, and arguments are decoded in
  // that order.
  d.bind("draft",
         [&](const std::string& prompt, std::uint64_t count, std::optional<bool> quick, std::vector<std::string> tags)
             -> Result<Json> {
           ++ran;
           return Json{{"prompt", prompt}, {"count", count}, {"quick", quick.value_or(false)}, {"tags", tags}};
         },
         Arg<std::string>{"prompt"}, Arg<std::uint64_t>{"count"}, Arg<std::optional<bool>>{"quick"},
         Arg<std::vector<std::string>>{"tags"});
  const std::string p = "Invalid arguments for draft: ";
  // The first case leaves quick out and the second sends null; both count as absent. In "first
  // failure wins" prompt, count and tags are all wrong, yet only prompt is reported. Empty lists
  // are written as Json::array() because empty braces would make null.
  const std::vector<ArgCase> cases = {
      {"all good", {{"prompt", "hi"}, {"count", 2}, {"tags", {"a"}}}, ""},
      {"optional null", {{"prompt", "hi"}, {"count", 2}, {"quick", nullptr}, {"tags", Json::array()}}, ""},
      {"missing first", {{"count", 2}, {"tags", Json::array()}}, p + "missing required key \"prompt\""},
      {"snake case key", {{"prompt", "hi"}, {"count_", 2}, {"tags", Json::array()}}, p + "missing required key \"count\""},
      {"first failure wins", {{"prompt", 5}, {"count", "x"}}, p + "\"prompt\" must be a string"},
      {"negative", {{"prompt", "hi"}, {"count", -1}, {"tags", Json::array()}}, p + "\"count\" must be a non-negative integer"},
      {"fraction", {{"prompt", "hi"}, {"count", 1.5}, {"tags", Json::array()}}, p + "\"count\" must be a non-negative integer"},
      {"text number", {{"prompt", "hi"}, {"count", "2"}, {"tags", Json::array()}}, p + "\"count\" must be a non-negative integer"},
      {"bool for optional", {{"prompt", "hi"}, {"count", 1}, {"quick", "yes"}, {"tags", Json::array()}},
       p + "\"quick\" must be a boolean or null"},
      {"array element", {{"prompt", "hi"}, {"count", 1}, {"tags", {"a", 3}}}, p + "\"tags\" must be an array of strings"},
      {"not an object", Json::array({1, 2}), p + "expected an object of named arguments"},
  };
  for (const auto& c : cases) {
    int before = ran.load();
    auto a = call(d, "draft", c.args);
    ASSERT_TRUE(a.result) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(*a.result) << c.name << ": " << error_of(a);
      // Accepted arguments run the body exactly once; the other branch requires that refused ones
      // never reach it.
      EXPECT_EQ(ran.load(), before + 1) << c.name;
    } else {
      EXPECT_EQ(error_of(a), c.error) << c.name;
      EXPECT_EQ(ran.load(), before) << c.name << ": the body ran";
    }
  }
}

TEST(Dispatcher, RegisteredStateIsCheckedInParameterOrder) {
  FakeApp app;
  Dispatcher d;
  d.attach(app);
  d.bind("storage_space", [](health::WorkspaceServices& s, const std::string& x) { return s.root.string() + x; },
         Services{}, Arg<std::string>{"x"});
  // Both the services and x are missing here, and the services are reported because they come
  // first in the binding.
  EXPECT_EQ(error_of(call(d, "storage_space", Json::object())),
            "State not managed for \"services\" of command storage_space: the workspace is not open");
  auto services = std::make_shared<health::WorkspaceServices>();
  services->root = "/ws";
  app.state().manage(services);
  // The binding was made before the services existed and still finds them now. "/ws" and "!" join
  // to "/ws!", and the plain string is turned into Json for the reply.
  auto a = call(d, "storage_space", {{"x", "!"}});
  ASSERT_TRUE(a.result && *a.result) << error_of(a);
  EXPECT_EQ(**a.result, Json("/ws!"));
}

}  // namespace
}  // namespace velmar::app
