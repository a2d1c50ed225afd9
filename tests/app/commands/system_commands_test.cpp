/*
 * Drives the commands that open web links, open local files and reveal files, with two fake
 * programs standing where the system's opener and gdbus would be. A request goes by name through
 * the dispatcher, and its answer is reduced to one string that the tests compare. The fakes log
 * into the test's temporary folder, which tells a refusal that started nothing from a request that
 * reached a program. Where a test requires the log to be missing, its refusals must run before the
 * first accepted request.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "app/commands/system_commands.h"
#include "health/workspace_services.h"
#include "platform/system_open.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;
using velmar::testing::write_file;

class SystemCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program set is process-wide, so the old one is kept before it is replaced and TearDown
    // puts it back for the tests that follow.
    saved_ = platform::system_open_programs();
    const fs::path shell = velmar::testing::fixtures_dir() / "shell";
    platform::set_system_open_programs({shell / "fake_opener", shell / "recording_gdbus"});
    ::setenv("FAKE_OPENER_LOG", (dir_ / "opener.log").c_str(), 1);
    ::setenv("FAKE_GDBUS_LOG", (dir_ / "gdbus.log").c_str(), 1);
    // The fixture only borrows this dispatcher, so each test attaches its own app before sending a
    // command.
    d_.attach(app_);
    auto services = std::make_shared<health::WorkspaceServices>();
    services->root = dir_ / "ws";
    fs::create_directories(services->root);
    app_.state().manage(services);
  }
  void TearDown() override { platform::set_system_open_programs(saved_); }

  // Blocks until the reply fulfils the promise, so the name must be one the dispatcher handles.
  // Waiting here also keeps the promise alive while the callback holds a reference to it.
  Result<Json> run(const std::string& name, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // Success becomes "<null>", so accepted and refused requests can be compared with plain strings
  // in the same way.
  std::string error(const std::string& name, Json args) {
    auto r = run(name, std::move(args));
    return r ? "<null>" : r.error().message;
  }
  // The log of a fake program once it has written `lines` lines (or after a short wait).
  std::string log(const char* file, size_t lines = 1) {
    const fs::path p = dir_ / file;
    // 200 rounds of 10 ms give the program about two seconds, since its log may still be absent or
    // half written when the command has answered.
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(p)) {
        auto text = velmar::testing::read_file(p);
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      }
      std::this_thread::sleep_for(10ms);
    }
    // On a timeout the partial text is returned, or an empty string if no log appeared, and the
    // caller's own expectation then fails.
    return fs::exists(p) ? velmar::testing::read_file(p) : "";
  }
  TempDir dir_;
  FakeApp app_;
  Dispatcher& d_ = main_dispatcher();
  platform::SystemOpenPrograms saved_;
};

TEST_F(SystemCommands, OpenWebLinkGuard) {
  const std::string refused = "Only web addresses (http or https) open from here";
  const std::string base = "https://example.test/";
  // The limit is 2048 bytes: base has 21, so 2027 letters just fit and 2028 do not. The scheme
  // must be lower case and a host must follow it. Letters beyond ASCII pass, while blanks, control
  // characters and malformed UTF-8 do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.test", true},
      {"http://example.test/path?q=1#x", true},
      {"https://example.test/caf\xc3\xa9", true},
      {base + std::string(2048 - base.size(), 'a'), true},
      {base + std::string(2049 - base.size(), 'a'), false},
      {"HTTPS://example.test/", false},
      {"https://", false},
      {"https:///x", false},
      {"https://?q", false},
      {"https://example.test/a b", false},
      {"https://example.test/a\nb", false},
      {"https://example.test/\xc2\xa0", false},       // no-break space
      {"https://example.test/\xe3\x80\x80", false},   // ideographic space
      {"https://example.test/\xc2\x85", false},       // a C1 control
      {"https://example.test/\x7f", false},
      {"https://example.test/\xc0\x8a", false},     // an overlong line break
      {"https://example.test/\xff", false},
      {"https://example.test/a\"b", false},
      {"https://example.test/<x>", false},
      {"https://example.test/{x}", false},
      {"https://example.test/a|b", false},
      {"https://example.test/a\\b", false},
      {"https://example.test/a^b", false},
      {"https://example.test/a`b", false},
      {"mailto:someone@example.test", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" http://x", false},
      {"http://a\nb", false},
      {"http://a\tb", false},
      {"/etc/passwd", false},
  };
  for (const auto& [url, ok] : cases) {
    EXPECT_EQ(platform::is_openable_web_address(url), ok) << url;
    // Only refused addresses go through the command here; sending an accepted one would create the
    // log that must be missing below.
    if (!ok) {
      EXPECT_EQ(error("open_web_link", {{"url", url}}), refused) << url;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "opener.log")) << "a refused address reached the opener";
  // One accepted address proves that the opener does write this log when it is reached, which
  // gives the earlier absence its meaning.
  EXPECT_EQ(error("open_web_link", {{"url", "https://example.test/x"}}), "<null>");
  EXPECT_NE(log("opener.log", 2).find("arg https://example.test/x\n"), std::string::npos);
}

TEST_F(SystemCommands, OpenLocalRefusesProgramsAndBundles) {
  const fs::path f = dir_ / "files";
  for (const char* name : {"Setup.EXE", "run.Sh", "report.command", "Build.workflow", "launcher.desktop", "notes.txt"})
    write_file(f / name, "x");
  // These are folders, even notes.js and X.scptd, so their endings are tested on directories and
  // not on script files.
  for (const char* name : {"Tool.APP", "X.scptd", "notes.js", "Tool.app/Contents"}) fs::create_directories(f / name);
  write_file(f / "Tool.app/a.txt", "x");
  write_file(f / "Tool.app/Contents/a.txt", "x");
  // The link has a harmless ending but leads to a script, so a check of the link's own name would
  // let it through.
  fs::create_symlink(f / "run.Sh", f / "link.txt");
  write_file(f / "report.pdf", "x");
  fs::permissions(f / "report.pdf", fs::perms::owner_exec, fs::perm_options::add);

  const std::string refused = "Programs and scripts are not started from the chat; use Show in file manager";
  struct Case {
    std::string path;
    // Null leaves the key out of the request; an explicit null is sent separately further down.
    Json folder;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Setup.EXE", nullptr, refused},
      {"run.Sh", false, refused},
      {"report.command", nullptr, refused},
      {"Build.workflow", nullptr, refused},
      {"launcher.desktop", nullptr, refused},
      {"link.txt", nullptr, refused},  // judged by what it points to
      {"report.pdf", nullptr, refused},  // an execute bit, whatever the name
      {"Tool.APP", nullptr, refused},
      {"X.scptd", true, refused},
      {"Tool.app/a.txt", true, refused},  // the parent folder is checked
      {"gone.txt", nullptr, "The file no longer exists"},
  };
  for (const auto& c : cases) {
    Json args = {{"path", (f / c.path).string()}};
    if (!c.folder.is_null()) args["folder"] = c.folder;
    EXPECT_EQ(error("open_local", args), c.expected) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir_ / "opener.log"));

  // A script ending counts against a file, not against a plain folder, so the folder notes.js
  // opens.
  EXPECT_EQ(error("open_local", {{"path", (f / "notes.js").string()}}), "<null>");
  // Only the folder to be opened is judged, not its ancestors: Contents opens although it lies in
  // Tool.app, while Tool.app itself was refused above.
  EXPECT_EQ(error("open_local", {{"path", (f / "Tool.app/Contents/a.txt").string()}, {"folder", true}}), "<null>");
  EXPECT_EQ(error("open_local", {{"path", (f / "notes.txt").string()}, {"folder", nullptr}}), "<null>");
  auto opened = log("opener.log", 9);  // three lines per start
  EXPECT_NE(opened.find("arg " + (f / "notes.js").string() + "\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("arg " + (f / "Tool.app/Contents").string() + "\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("arg " + (f / "notes.txt").string() + "\n"), std::string::npos) << opened;
}

TEST_F(SystemCommands, RevealAttachmentOnlyInsideTheAttachmentsFolder) {
  const fs::path ws = dir_ / "ws";
  // Neither the file nor the attachments folder exists yet, and the answer is the missing-file
  // one, although the path also lies outside.
  EXPECT_EQ(error("reveal_attachment", {{"path", (ws / "x").string()}}), "The file no longer exists");
  write_file(ws / "attachments/a/file.txt", "x");
  // This sibling shares the text "attachments" at the start of its name, so a plain string prefix
  // test would wrongly accept it.
  write_file(ws / "attachments-old/file.txt", "x");
  write_file(ws / "backups/x", "x");
  fs::create_symlink(ws / "backups/x", ws / "attachments/escape");
  const std::string outside = "Only stored attachments can be shown";
  // The next three paths all begin like an attachment but end up elsewhere: through a parent step,
  // a longer folder name and a link.
  EXPECT_EQ(error("reveal_attachment", {{"path", (ws / "attachments/../backups/x").string()}}), outside);
  EXPECT_EQ(error("reveal_attachment", {{"path", (ws / "attachments-old/file.txt").string()}}), outside);
  EXPECT_EQ(error("reveal_attachment", {{"path", (ws / "attachments/escape").string()}}), outside);
  EXPECT_EQ(error("reveal_attachment", {{"path", (ws / "attachments/missing").string()}}), "The file no longer exists");
  EXPECT_FALSE(fs::exists(dir_ / "gdbus.log"));

  // The attachments folder itself counts as inside.
  EXPECT_EQ(error("reveal_attachment", {{"path", (ws / "attachments").string()}}), "<null>");
  // The expected address is built from the canonical path, because the temporary folder may itself
  // be reached through a link.
  EXPECT_NE(log("gdbus.log", 12).find(platform::file_uri(fs::canonical(ws / "attachments"))), std::string::npos);
}

TEST_F(SystemCommands, RevealFileAnyExistingPath) {
  EXPECT_EQ(error("reveal_file", {{"path", (dir_ / "nothing").string()}}), "The file no longer exists");
  write_file(dir_ / "some file.txt", "x");
  EXPECT_EQ(error("reveal_file", {{"path", (dir_ / "some file.txt").string()}}), "<null>");
  // The path is handed over as a URI, so the space must arrive as %20.
  EXPECT_NE(log("gdbus.log", 12).find("some%20file.txt"), std::string::npos);
  // Neither path exists, so no program can be started and the command must report that instead of
  // success.
  platform::set_system_open_programs({dir_ / "none", dir_ / "none"});
  EXPECT_EQ(error("reveal_file", {{"path", (dir_ / "some file.txt").string()}}), "Cannot open the file manager");
}

}  // namespace
}  // namespace velmar::app
