// A chat import in the real window: Settings → Import chats, the file named
// to the dialog, what the file holds, the staged review, the import into a
// project, the summary (kept as a screenshot) and the imported mark in the
// chat list; a large export stopped while it is read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "export_fixtures.h"
#include "platform/gtk/plugins.h"
#include "store/data_key.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the application window through a WebDriver session and checks chat import from two sides:
// what the page shows and, in two of the tests, what the workspace database holds once the window
// has stopped. The builders here make the input, a small JSON array or a large ZIP. The fixture
// seeds accounts and projects into a database under home_ and closes it; a test then starts
// driver_ on that same directory. The file dialog's answer travels in an environment variable, so
// the paths are settled before the window starts. Tests that open the database again stop the
// driver first.
json export_of(int conversations) {
  json list = json::array();
  for (int c = 0; c < conversations; ++c) {
    const std::string id = "conv-" + std::to_string(c);
    // Each chat is a two-node chain: "a" names "q" as its parent and is the current node. The
    // count of messages is therefore twice the count of chats, which is where the "30 chats with
    // 60 messages" checked below comes from. Creation times lie a day (86,400 s) apart.
    list.push_back({{"id", id},
                    {"title", "Holiday plan " + std::to_string(c)},
                    {"create_time", 1.7e9 + c * 86400},
                    {"current_node", "a"},
                    {"mapping",
                     {{"q", {{"message", {{"author", {{"role", "user"}}}, {"content", {{"parts", {"Where to go?"}}}}}}}},
                      {"a",
                       {{"parent", "q"},
                        {"message", {{"author", {{"role", "assistant"}}}, {"content", {{"parts", {"The coast."}}}}}}}}}}});
  }
  return list;
}

// A ChatGPT export ZIP of `chats` conversations of a question and an answer,
// `attached` of them spread over it each with a text file of its own beside
// conversations.json. The text is compressible: the archive stays small
// while its reading takes long.
void write_large_export(const fs::path& zip, int chats, int attached) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string list = "[";
  // Room for the whole text up front: 480,000 chats at 360 bytes each reserve 172,800,000 bytes,
  // which spares repeated copying of a growing string of that size.
  list.reserve(static_cast<size_t>(chats) * 360);
  // The distance between chats that carry a file: 480,000 / 4,000 gives 120, so chats 0, 120, 240
  // and so on get one. attached must be above zero and no larger than chats; otherwise this
  // division, or the remainder taken with its result in the loop, would be by zero.
  const int every = chats / attached;
  for (int c = 0; c < chats; ++c) {
    const std::string n = std::to_string(c);
    std::string files;
    // The second condition matters when the division leaves a rest. With 10 chats and 4 files
    // every is 2, and chats 0, 2, 4, 6 and 8 pass the first test; chat 8 gives 8 / 2 = 4, which is
    // not below 4, so exactly four files are written.
    if (c % every == 0 && c / every < attached) {
      const std::string id = "file-" + std::to_string(c / every);
      files = R"(,"metadata":{"attachments":[{"id":")" + id + R"(","name":"note.txt"}]})";
      std::string text;
      for (int line = 0; line < 40; ++line) text += "Notes for the trip of conversation " + n + ".\n";
      // The entry's name starts with the attachment id used in the metadata, as in file-0-note.txt
      // for id file-0 and name note.txt. The two have to agree for the file to belong to its
      // message.
      entries.push_back({id + "-note.txt", std::move(text)});
    }
    if (c) list += ',';
    // The JSON is put together as text rather than as a json tree, which would hold several nodes
    // for each of the 480,000 chats in memory. The braces must balance by hand: files goes in
    // after the question's content closes and before its message does, so the metadata is a member
    // of the message.
    list += R"({"id":"long-)" + n + R"(","title":"Long export )" + n + R"(","create_time":)" +
            std::to_string(1'700'000'000 + c) + R"(,"current_node":"a","mapping":{"q":{"message":)" +
            R"({"author":{"role":"user"},"content":{"parts":["Which road along the coast for day )" + n +
            R"(?"]})" + files +
            R"(}},"a":{"parent":"q","message":{"author":{"role":"assistant"},"content":{"parts":["The one by the )" +
            R"(cliffs, stopping at the harbour for lunch."]}}}}})";
  }
  list += ']';
  // conversations.json goes into the middle of the archive: with 4,000 files, 2,000 entries come
  // before it and 2,000 after. A reader can't count on finding it first or last.
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2),
                 {"conversations.json", std::move(list)});
  velmar::imports::testing::write_zip(zip, entries);
}

// The fixture shared by the import tests. SetUp prepares the database and a default export but
// does not start the window, since the tests differ in the environment they give it; each one
// starts driver_ itself, directly or through choose_files.
class ImportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp before anything is written. The test body does not run then,
    // but TearDown still does, so its stop() can reach a session that was never started.
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    const fs::path root = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // The variable set above names a key file inside this test's own directory. The cache is
    // dropped after setting it and before opening the store, so that a key cached by an earlier
    // test in the same process is not used for this database.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::accounts,
                                            json{{"id", "acc-chatgpt"}, {"provider", "openai"}, {"method", "api"},
                                                 {"alias", "My ChatGPT"}}));
    // The project ids are what the tests put into the page's select elements and later read back
    // as projectId; the names serve for display. Changing an id here means changing it in the
    // tests too.
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::projects,
                                            json{{"id", "project-travel"}, {"name", "Travel"}}));
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::projects,
                                            json{{"id", "project-home"}, {"name", "Home"}}));
    // Moves what is still in SQLite's write-ahead log into the main database file and empties the
    // log, so the seeded rows are in workspace.sqlite3 itself before the window opens it. The
    // store is a local and closes when SetUp returns.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    export_ = home_.path() / "chat-export.json";
    // The default file of 30 chats. A test that needs another size writes over the same path
    // before it starts the window.
    velmar::testing::write_file(export_, export_of(30).dump());
  }
  void TearDown() override {
    // HasFailure covers EXPECT failures as well as fatal ones. The output is fetched before
    // stop(), while the session is still there to ask.
    if (HasFailure()) std::cout << "[ import e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  // The selector goes in as a script argument, so quotes inside it need no escaping. False means
  // that nothing matched. True means only that click() was called: on a disabled form control the
  // browser ignores that call and the result is still true, so the tests confirm the effect with a
  // wait.
  bool click(const std::string& css) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                 json::array({css}))
        .get<bool>();
  }
  // A missing element and an empty one both give an empty string. The find checks in the tests
  // then fail in either case instead of throwing, and the streamed text shows what was there.
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                           json::array({css}))
        .get<std::string>();
  }

  // The window started with the file dialog answering `paths` (one a line),
  // and Settings' import given them.
  bool choose_files(const std::string& paths) {
    // The dialog's answer is fixed for the life of the process, so all files of a test must be
    // passed in this one call. The leak check of AddressSanitizer is switched off in the child,
    // leaving its other checks on.
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {std::string(velmar::gtk::kTestFileDialogVariable), paths}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
    // The chain stops at the first step that fails and returns false, so a later click is not
    // tried on a screen that never came. The first wait is the longest, as it includes the start
    // of the application.
    return driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s) &&
           click(".rail-item[data-view=settings]") &&
           driver_.wait_for("document.querySelector('[data-action=choose-import]')", 30s) &&
           click("[data-action=choose-import]");
  }

  // The window with `css` scrolled into view, kept under <build>/screenshots/ui.
  void shot(const std::string& name, const std::string& css) {
    // css has to match an element: querySelector gives null otherwise, and the script would throw
    // on scrollIntoView.
    driver_.execute("document.querySelector(arguments[0]).scrollIntoView(); return true;", json::array({css}));
    std::string png;
    driver_.screenshot(300ms, png);
    // A fatal assertion in a helper returns from the helper alone. The calling test is marked as
    // failed but goes on with its next line.
    ASSERT_FALSE(png.empty());
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    velmar::testing::write_file(shots / (name + ".png"), png);
  }

  // Declared before driver_, so it is destroyed after it: the session goes away while the
  // directory it was started on still exists.
  velmar::testing::TempDir home_{"velmar-import-e2e"};
  fs::path export_;
  velmar::testing::WebDriverSession driver_;
};

// The plain path through one file. Every click is preceded by a wait for the state that makes it
// possible, because the page updates on its own time after the previous step.
TEST_F(ImportWindow, ImportsAnExportIntoAProjectAndMarksTheChats) {
  ASSERT_TRUE(choose_files(export_.string()));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-action=begin-import]')", 30s)) << text("main");
  EXPECT_NE(text("[data-testid=import-file]").find("chat-export.json"), std::string::npos);
  ASSERT_TRUE(click("[data-action=begin-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=import-review]')", 60s)) << text("main");
  EXPECT_NE(text("[data-testid=import-counts]").find("30 chats with 60 messages"), std::string::npos)
      << text("[data-testid=import-counts]");
  EXPECT_NE(text("[data-testid=import-review]").find("Holiday plan"), std::string::npos);
  shot("import-review", "[data-testid=import-review]");
  // Setting value from a script does not raise an event, so the change event is sent by hand and
  // bubbles to handlers placed higher up. The script returns true even if the select has no such
  // option, in which case its value would be empty.
  ASSERT_TRUE(driver_.execute("const s = document.querySelector('#import-project'); s.value = 'project-travel';"
                              "s.dispatchEvent(new Event('change', {bubbles: true})); return true;")
                  .get<bool>());
  ASSERT_TRUE(click("[data-action=finish-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=import-done]')", 60s)) << text("main");
  EXPECT_NE(text("[data-testid=import-done]").find("Imported 30 new chats and 60 new messages"), std::string::npos)
      << text("[data-testid=import-done]");
  shot("import-summary", "[data-testid=import-done]");

  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  EXPECT_TRUE(driver_.wait_for("document.querySelector('[data-testid=imported-badge]')", 30s)) << text("main");
}

// The user's own Codex session log under a stand-in home: Settings →
// Import agent-program sessions lists its folder, adopts it, and the chat
// it became is exported through the save dialog.
TEST_F(ImportWindow, AdoptsLocalSessionsAndExportsTheChat) {
  const fs::path home = home_.path() / "user-home";
  const fs::path log = home / ".codex/sessions/2026/01/02/rollout-1.jsonl";
  fs::create_directories(log.parent_path());
  // One JSON object a line. The first line carries the working directory under which the page
  // groups the session, and the two message lines account for the "2 new messages" expected after
  // adoption.
  velmar::testing::write_file(
      log, json{{"type", "session_meta"}, {"payload", {{"id", "s-1"}, {"cwd", "/work/lighthouse"}}}}.dump() + "\n" +
               json{{"type", "response_item"},
                    {"payload", {{"type", "message"}, {"role", "user"}, {"content", "Plan the lighthouse tour"}}}}
                   .dump() +
               "\n" +
               json{{"type", "response_item"},
                    {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", "Start at the harbour."}}}}
                   .dump() +
               "\n");
  const fs::path saved = home_.path() / "saved-chat.json";
  velmar::testing::WebDriverOptions options;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"HALYX_LOCAL_WORK_HOME", home.string()},
                         {std::string(velmar::gtk::kTestFileDialogVariable), saved.string()}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-action=look-sessions]')", 30s));
  ASSERT_TRUE(click("[data-action=look-sessions]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-action=adopt-sessions]')", 30s)) << text("main");
  EXPECT_NE(text(".local-session-groups").find("/work/lighthouse"), std::string::npos) << text(".local-session-groups");
  EXPECT_NE(text(".local-session-groups").find("Codex: 1"), std::string::npos) << text(".local-session-groups");
  ASSERT_TRUE(click("[data-action=adopt-sessions]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=local-sessions-done]')", 60s)) << text("main");
  EXPECT_NE(text("[data-testid=local-sessions-done]").find("1 new conversations with 2 new messages"), std::string::npos)
      << text("[data-testid=local-sessions-done]");
  shot("local-sessions-adopted", ".local-sessions");

  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.chat-list .chat-row-main')", 30s)) << text("main");
  ASSERT_TRUE(click(".chat-list .chat-row-main"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-action=export-chat]')", 30s)) << text("main");
  ASSERT_TRUE(click("[data-action=export-chat]"));
  // The window's process writes the file, so the test polls for it: at most 300 rounds of 100 ms,
  // about 30 seconds, ending as soon as the path exists. The assertion after the loop tells
  // success from running out of rounds.
  for (int i = 0; i < 300 && !fs::exists(saved); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(saved)) << text("main");
  const json document = json::parse(velmar::testing::read_file(saved));
  EXPECT_EQ(document["format"], "velmar-conversations");
  // Searches the whole document as text, so the check does not depend on where the format places a
  // message.
  EXPECT_NE(document.dump().find("Start at the harbour."), std::string::npos);
}

// Three files chosen at once: each gets its own analysis (a settings file
// is refused), and the two chats of the first export go to two projects.
TEST_F(ImportWindow, ThreeFilesAnalysedAndChatsSentToTwoProjects) {
  const fs::path second = home_.path() / "second-export.json";
  const fs::path refused = home_.path() / "settings.json";
  // Replaces the 30 chats from SetUp with 2, so the review has one select for each of two known
  // titles.
  velmar::testing::write_file(export_, export_of(2).dump());
  velmar::testing::write_file(second, export_of(1).dump());
  velmar::testing::write_file(refused, "{}");
  ASSERT_TRUE(choose_files(export_.string() + "\n" + second.string() + "\n" + refused.string()));
  // The refused file keeps its row, hence three rows, and its refusal does not stop the import
  // from being offered for the readable ones.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('.import-file-row').length === 3 && "
                               "document.querySelector('[data-action=begin-import]')",
                               30s))
      << text("main");
  EXPECT_EQ(text("[data-file='settings.json'] [role=alert]"), "Unsupported file or authentication/configuration data");
  EXPECT_NE(text("[data-file='second-export.json']").find("conversation data"), std::string::npos);
  shot("import-three-files", "[data-testid=import-files]");
  ASSERT_TRUE(click("[data-action=begin-import]"));
  // Exactly two selects means that only the first export was staged: the second file's single chat
  // would have made it three.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('[data-list=import-chats] select').length === 2", 60s))
      << text("main");
  // Finds a chat's select by its label, which includes the title in curly quotes, and returns
  // false if there is none. As in the first test, the change event has to be sent by hand.
  auto choose = [&](const std::string& title, const std::string& project) {
    return driver_
        .execute("const s = document.querySelector(`select[aria-label='Project of “${arguments[0]}”']`);"
                 "if (!s) return false; s.value = arguments[1];"
                 "s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
                 json::array({title, project}))
        .get<bool>();
  };
  // A chat given its own project no longer offers "as for the whole import".
  ASSERT_TRUE(choose("Holiday plan 0", "project-travel")) << text("[data-list=import-chats]");
  ASSERT_TRUE(choose("Holiday plan 1", "project-home"));
  ASSERT_TRUE(driver_.wait_for("!document.querySelector('[data-list=import-chats] option[value=\"*\"]')"))
      << text("[data-list=import-chats]");
  shot("import-per-chat", "[data-testid=import-review]");
  ASSERT_TRUE(click("[data-action=finish-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=import-done]')", 60s)) << text("main");
  // Back at the files, the next readable one is picked for its own import.
  ASSERT_TRUE(click("[data-testid=import-done] .button:last-child"));
  // Two conditions at once: the finished file is marked, and the choice has moved to the second
  // export. The refused file is not the one picked.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-file=\"chat-export.json\"]')?.textContent.includes('Imported') && "
                               "document.querySelector('[data-file=\"second-export.json\"] input').checked"))
      << text("main");
  // The window is stopped before the test opens the same database, so the rows read below are its
  // final state and nothing is writing alongside.
  driver_.stop();

  auto store = velmar::store::open_workspace_store(home_.path() / "data" / "com.velmar.app" / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  auto ids = store->prepare("SELECT id FROM conversations");
  ASSERT_TRUE(ids);
  std::map<std::string, std::string> projects;
  // step() has three outcomes: an error, which fails the assertion, a row, or the end of the rows,
  // which leaves the loop. Testing only for a row would let an error pass as the end.
  while (true) {
    auto row = ids->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    const std::string id = ids->column_text(0);
    auto header = velmar::store::read_conversation_payload(*store, id);
    auto organisation = velmar::store::read_conversation_organization(*store, id);
    ASSERT_TRUE(header && *header && organisation);
    projects[(**header)["title"].get<std::string>()] = (*organisation)["projectId"].get<std::string>();
  }
  // Comparing the whole map also catches a chat with an unexpected title, not just a wrong project
  // for the two known ones.
  EXPECT_EQ(projects, (std::map<std::string, std::string>{{"Holiday plan 0", "project-travel"},
                                                          {"Holiday plan 1", "project-home"}}));
}

// A ChatGPT export of 4,000 files among 480,000 conversations: while it is
// read the count shown rises, Stop ends the reading with nothing of it kept,
// and the same screen then imports another export. The chats are many so
// that their reading lasts seconds even in a Release build on an idle
// machine, far longer than the test takes to see the count rise and stop.
TEST_F(ImportWindow, AFourThousandFileExportShowsItsProgressAndStops) {
  constexpr int kChats = 480'000;
  const fs::path zip = home_.path() / "long-export.zip";
  write_large_export(zip, kChats, 4'000);
  // Both files are given at the start because the dialog's answer can't change later. The long one
  // comes first and is the one already selected when the list appears; the small one waits for the
  // second half of the test.
  ASSERT_TRUE(choose_files(zip.string() + "\n" + export_.string()));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-file=\"long-export.zip\"] input')?.checked && "
                               "document.querySelector('[data-action=begin-import]')",
                               120s))
      << text("main");
  // The count the reading line shows, -1 once it is gone.
  const std::string shown =
      "(() => { const e = document.querySelector('[data-testid=import-reading]');"
      " return e ? Number(e.textContent.replace(/[^0-9]/g, '')) : -1; })()";
  // Dropping all but digits reads "1,234" as 1234. Text without a digit becomes 0, so a value of 0
  // or more says that the line is present, and -1 that it is not.
  const auto count = [&] { return driver_.execute("return " + shown + ";").get<int64_t>(); };
  const auto rises_past = [&](int64_t seen) {
    return driver_.wait_for(shown + " > " + std::to_string(seen), 300s);
  };
  ASSERT_TRUE(click("[data-action=begin-import]"));
  const auto begun_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver_.wait_for(shown + " >= 0", 120s)) << text("main");
  // Two rises are needed: past 0 shows that counting has begun, and past first shows that it goes
  // on. Each count is read anew after its wait, so it may already be beyond the value waited for.
  ASSERT_TRUE(rises_past(0)) << text("main");
  const int64_t first = count();
  ASSERT_TRUE(rises_past(first)) << text("main");
  const int64_t second = count();
  const auto second_at = std::chrono::steady_clock::now();
  // Also catches a reading that ended in between: the count would then be -1, and Stop would have
  // nothing left to end.
  ASSERT_GT(second, first);
  ASSERT_TRUE(click("[data-action=cancel-import]"));
  const auto clicked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=import-cancelled]')", 300s)) << text("main");
  const auto cancelled_at = std::chrono::steady_clock::now();
  // The reading, its bar and its Stop are gone; the file list is back.
  EXPECT_EQ(count(), -1);
  EXPECT_FALSE(
      driver_.execute("return Boolean(document.querySelector('.import-progress, [data-action=cancel-import]'));")
          .get<bool>())
      << text("main");
  {
    using ms = std::chrono::duration<double, std::milli>;
    // The times are printed for information; no assertion depends on them. The limits on the test
    // are those of the waits.
    std::cout << "[ import e2e ] shown " << first << " then " << second << " of " << kChats
              << " chats; begun to Stop clicked " << ms(clicked_at - begun_at).count()
              << " ms; seen to Stop clicked " << ms(clicked_at - second_at).count()
              << " ms, to cancelled shown " << ms(cancelled_at - second_at).count() << " ms\n";
  }

  // The screen takes the next export.
  ASSERT_TRUE(click("[data-file=\"chat-export.json\"] input"));
  // Waits for the new choice to take hold before starting, so that the next click imports this
  // file.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-file=\"chat-export.json\"] input').checked && "
                               "document.querySelector('[data-action=begin-import]')"))
      << text("main");
  ASSERT_TRUE(click("[data-action=begin-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=import-review]')", 120s)) << text("main");
  EXPECT_NE(text("[data-testid=import-counts]").find("30 chats with 60 messages"), std::string::npos)
      << text("[data-testid=import-counts]");
  ASSERT_TRUE(click("[data-action=finish-import]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=import-done]')", 120s)) << text("main");
  EXPECT_NE(text("[data-testid=import-done]").find("Imported 30 new chats and 60 new messages"), std::string::npos)
      << text("[data-testid=import-done]");
  driver_.stop();

  auto store = velmar::store::open_workspace_store(home_.path() / "data" / "com.velmar.app" / "workspace.sqlite3");
  ASSERT_TRUE(store) << store.error().message;
  auto jobs = velmar::store::list_entities(*store, velmar::store::EntityKind::import_jobs);
  ASSERT_TRUE(jobs) << jobs.error().message;
  // Jobs are keyed by bare file name, not by path. A job lacking a field gets an empty string,
  // which then shows up in the comparison as a mismatch.
  std::map<std::string, std::string> statuses;
  for (const json& job : *jobs) statuses[job.value("filename", "")] = job.value("status", "");
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"long-export.zip", "cancelled"},
                                                          {"chat-export.json", "completed"}}));
  auto staged = store->prepare("SELECT count(*) FROM staged");
  ASSERT_TRUE(staged);
  // A count query yields one row even for an empty table, so a missing row is an error here and
  // not a zero.
  auto row = staged->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(staged->column_int64(0), 0);
  // Only the small export's chats are in the workspace.
  auto ids = store->prepare("SELECT id FROM conversations");
  ASSERT_TRUE(ids);
  int chats = 0;
  while (true) {
    auto next = ids->step();
    ASSERT_TRUE(next);
    if (!*next) break;
    auto header = velmar::store::read_conversation_payload(*store, ids->column_text(0));
    ASSERT_TRUE(header && *header);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. Chats
    // of the stopped file have titles that begin with "Long export" and would fail it.
    EXPECT_EQ((**header)["title"].get<std::string>().rfind("Holiday plan ", 0), 0u) << (**header)["title"];
    ++chats;
  }
  EXPECT_EQ(chats, 30);
}

}  // namespace
