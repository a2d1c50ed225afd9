// What the window asks before an import: the analysis of chosen files, the
// file dialogs (a scripted dialog facility stands in for GTK here) and the
// inspection of attachments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "export_fixtures.h"
#include "support/scripted_dialogs.h"

namespace velmar::imports::testing {
namespace {

using velmar::testing::ScriptedDialogs;

using ImportFiles = ImportFixture;

TEST_F(ImportFiles, AnalysisReportsCategoriesSessionsAndRefusals) {
  write_zip(file("export.zip"), {{"conversations.json", "[]"},
                                 {"projects.json", "[]"},
                                 {"memories-1.json", "[]"},
                                 {"users.json", "{}"},
                                 {"images/", ""},
                                 {"file-1.png", "png"}});
  std::vector<std::pair<std::string, std::string>> sessions;
  for (int i = 0; i < 1500; ++i) sessions.push_back({"sessions/s" + std::to_string(i) + ".jsonl", "{}"});
  // Sessions below a hidden folder do not count, so the total stays at 1500. hidden.zip holds
  // nothing else and is reported as unsupported.
  sessions.push_back({".hidden/x.jsonl", "{}"});
  write_zip(file("sessions.zip"), sessions);
  write_zip(file("hidden.zip"), {{".codex/sessions/a.jsonl", "{}"}});
  write_text(file("chat.json"), "[]");
  write_text(file("Settings.JSON"), "{}");
  write_text(file("notes.txt"), "x");
  fs::create_symlink(file("chat.json"), file("link.json"));
  // The size lies between the limits of the two formats: over the 1 GiB for JSON, under the 2 GiB
  // for JSONL. The same length is therefore refused for one name and supported for the other.
  for (const char* name : {"big.json", "big.jsonl"}) {  // 1.5 GiB, sparse
    const int fd = ::open(file(name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, (3LL << 30) / 2), 0);
    ::close(fd);
  }
  // Reports come in the order of these paths, less the link that resolves to chat.json. From there
  // on the index is one lower than here: Settings.JSON is path 5 and report 4.
  const std::vector<std::string> paths = {file("export.zip"),   file("sessions.zip"), file("hidden.zip"),
                                          file("chat.json"),    file("link.json"),    file("Settings.JSON"),
                                          file("notes.txt"),    file("big.json"),     file("big.jsonl"),
                                          file("missing.json"), root().string()};
  json reports = ok("inspect_import_files", {{"paths", paths}});
  ASSERT_EQ(reports.size(), 10u);  // the link names chat.json again
  EXPECT_EQ(reports[0]["categories"],
            (json{"account metadata", "conversations", "memories", "other files / attachments", "projects"}));
  EXPECT_EQ(reports[0]["conversationData"], true);
  EXPECT_EQ(reports[0]["notice"], "Only conversation data can be imported. Other parts remain in the original archive.");
  EXPECT_EQ(reports[1]["sessionTotal"], 1500);
  // The list of sessions is cut at 1000 while sessionTotal still gives the full 1500.
  EXPECT_EQ(reports[1]["sessions"].size(), 1000u);
  EXPECT_EQ(reports[1]["supported"], true);
  EXPECT_EQ(reports[2]["supported"], false);
  EXPECT_EQ(reports[2]["notice"], "Not imported: this part has no supported conversations.json. Keep the original archive.");
  EXPECT_EQ(reports[3]["categories"], json{"conversation data (schema checked during analysis)"});
  const std::string unsupported = "Unsupported file or authentication/configuration data";
  // The name is judged without regard to case, so Settings.JSON is refused like settings.json.
  EXPECT_EQ(reports[4]["error"], unsupported);
  EXPECT_EQ(reports[5]["error"], unsupported);
  EXPECT_EQ(reports[6]["error"], "File exceeds the format limit: ZIP 8 GiB, JSONL 2 GiB, JSON 1 GiB");
  EXPECT_EQ(reports[7]["supported"], true);
  EXPECT_EQ(reports[8]["error"], "File no longer exists");
  EXPECT_EQ(reports[9]["error"], "Choose a file, not a folder");

  EXPECT_EQ(refusal("inspect_import_files", {{"paths", json::array()}}), "Choose 1–32 export files");
  // The count is taken before duplicates are dropped: 33 times the same file is still too many.
  EXPECT_EQ(refusal("inspect_import_files", {{"paths", std::vector<std::string>(33, file("chat.json"))}}),
            "Choose 1–32 export files");
}

TEST_F(ImportFiles, DialogsFollowThePurposeAndAnswerPaths) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // The commands find the dialogs through the managed state, so this has to come before the first
  // call. The test without it shows the answer when nothing is registered.
  app_.state().manage<gtk::Dialogs>(dialogs);
  dialogs->answer = {"/home/u/export.zip"};
  EXPECT_EQ(ok("choose_file", {{"purpose", "image"}}), "/home/u/export.zip");
  EXPECT_EQ(dialogs->asked.back().filters.at(0).name, "Images");
  // Purposes are compared with their case, and an unknown one falls back to the filter for exports
  // instead of being refused.
  for (const std::string purpose : {"Image", "", "export"}) {
    ok("choose_file", {{"purpose", purpose}});
    EXPECT_EQ(dialogs->asked.back().filters.at(0).name, "Conversation exports") << purpose;
    EXPECT_EQ(dialogs->asked.back().filters.at(0).patterns, (std::vector<std::string>{"*.zip", "*.json", "*.jsonl"}));
  }
  ok("choose_file", {{"purpose", "folder"}});
  EXPECT_EQ(dialogs->asked.back().mode, gtk::FileDialogOptions::Mode::open_folder);
  ok("choose_file", {{"purpose", "attachment"}});
  // No filter at all, so an attachment can be any file.
  EXPECT_TRUE(dialogs->asked.back().filters.empty());

  dialogs->answer = {"/a.json", "/b.zip"};
  EXPECT_EQ(ok("choose_import_files", json::object()), (json{"/a.json", "/b.zip"}));
  EXPECT_EQ(dialogs->asked.back().mode, gtk::FileDialogOptions::Mode::open_files);
  // An empty answer is a dialog closed without a choice. The single choice then gives null and the
  // multiple one an empty list; neither is an error.
  dialogs->answer = {};
  EXPECT_EQ(ok("choose_file", {{"purpose", "document"}}), json(nullptr));
  EXPECT_EQ(ok("choose_import_files", json::object()), json::array());
  // The answer has to be an absolute path.
  dialogs->answer = {"relative/entry"};
  EXPECT_EQ(refusal("choose_file", {{"purpose", "document"}}), "Unsupported file selection");
}

TEST_F(ImportFiles, DialogsWithoutTheFacilityFail) {
  // No ScriptedDialogs is managed in this test, so the missing facility has to come back as an
  // ordinary refusal.
  EXPECT_EQ(refusal("choose_file", {{"purpose", "image"}}), "File dialog failed");
}

TEST_F(ImportFiles, AttachmentInspectionReportsEachPath) {
  // The node_modules folder is left out of the files and bytes and counted under skipped, so the
  // folder reports one file of 1024 bytes.
  fs::create_directories(file("folder/node_modules"));
  write_text(file("folder/a.txt"), std::string(1024, 'a'));
  write_text(file("folder/node_modules/b.js"), "b");
  write_text(file("one.txt"), "12345");
  // One summary per path, in the order given. A path that is gone carries its error in its own
  // entry and does not fail the others.
  json summaries = ok("inspect_attachments", {{"paths", {file("folder"), file("gone.txt"), file("one.txt")}}});
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0], (json{{"name", "folder"}, {"kind", "folder"}, {"files", 1}, {"bytes", 1024}, {"skipped", 1}}));
  EXPECT_EQ(summaries[1], (json{{"name", "gone.txt"}, {"kind", "file"}, {"error", "The file no longer exists"}}));
  EXPECT_EQ(summaries[2], (json{{"name", "one.txt"}, {"kind", "file"}, {"bytes", 5}}));
  EXPECT_EQ(ok("inspect_attachments", {{"paths", json::array()}}), json::array());
}

}  // namespace
}  // namespace velmar::imports::testing
