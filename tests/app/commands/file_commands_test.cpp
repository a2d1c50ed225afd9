#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "files/previews.h"
#include "health/workspace_services.h"
#include "platform/keystore.h"
#include "platform/system_open.h"
#include "requests/services.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// A 1 x 1 PNG picture.
constexpr std::string_view kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// A real workspace, the fake opener for xdg-open, gdbus and the terminal,
// and the dispatcher with every command.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    // The opener programs are shared by the whole process; they are remembered here for TearDown
    // to restore.
    saved_ = platform::system_open_programs();
    const fs::path shell = velmar::testing::fixtures_dir() / "shell";
    // The same script stands in for both the file opener and the terminal, so both leave their
    // record in the opener log.
    platform::set_system_open_programs({shell / "fake_opener", shell / "recording_gdbus", shell / "fake_opener"});
    ::setenv("FAKE_OPENER_LOG", (dir_ / "opener.log").c_str(), 1);
    ::setenv("FAKE_GDBUS_LOG", (dir_ / "gdbus.log").c_str(), 1);
    // getenv returns null when HOME is unset, and a std::string must not be built from null.
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home().c_str(), 1);
    fs::create_directories(root());
    fs::create_directories(home());
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), root()));
    app_.state().manage(services_);
    // Held by the fixture as well as the app, so that a test can register a running task and see
    // how the commands react.
    requests_ = std::make_shared<requests::RequestServices>();
    app_.state().manage(requests_);
    d_.attach(app_);
  }
  void TearDown() override {
    // Later tests in this process would otherwise go on using the fake programs.
    platform::set_system_open_programs(saved_);
    ::setenv("HOME", saved_home_.c_str(), 1);
    store::reset_data_key_cache_for_tests();
  }

  // The private data: the database and the attachments. files_root() below is the folder the user
  // sees, found through HOME, which is why SetUp redirects that variable.
  fs::path root() const { return dir_ / "ws"; }
  fs::path home() const { return dir_ / "home"; }
  fs::path files_root() const { return home() / "Documents" / "Velmar"; }

  // Waits for the command's callback and returns its result; the promise is captured by reference
  // and lives until get() returns.
  Result<Json> run(const std::string& name, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // Records a failure with the command's name and message, then gives null so that the test can go
  // on.
  Json ok(const std::string& name, Json args) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // An unexpected success comes back as "<ok>", which no expected message equals.
  std::string error(const std::string& name, Json args) {
    auto r = run(name, std::move(args));
    return r ? "<ok>" : r.error().message;
  }
  Json files(const std::string& action, Json payload) { return ok("files_action", {{"action", action}, {"payload", payload}}); }
  std::string files_error(const std::string& action, Json payload) {
    return error("files_action", {{"action", action}, {"payload", payload}});
  }
  Json folder(const std::string& action, Json payload) {
    return ok("workspace_folder_action", {{"action", action}, {"payload", payload}});
  }
  std::string folder_error(const std::string& action, Json payload) {
    return error("workspace_folder_action", {{"action", action}, {"payload", payload}});
  }
  // Writes a record directly, past the commands. The lock is held only until the return, so the
  // next command can take it.
  void put(std::string_view kind, const Json& value) {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(store::write_entity(locked->store(), kind, value));
  }
  // Whether the fake opener logged this text: it writes its record line by
  // line, so the wait is for the text itself.
  bool opener_logged(const std::string& text) {
    // Polls for up to 1000 x 10 ms = 10 seconds, since the opener may still be starting when the
    // command has already answered.
    const fs::path p = dir_ / "opener.log";
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(p) && read_file(p).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Sets the access and modification times together, in whole seconds, so that the sort order does
  // not depend on how fast the test runs.
  static void set_mtime(const fs::path& p, time_t when) {
    struct utimbuf times {when, when};
    ::utime(p.c_str(), &times);
  }

  TempDir dir_;
  FakeApp app_;
  // The program's own dispatcher, shared by the tests in this process, and not a new one per test.
  // SetUp attaches it to this test's app and registers nothing itself.
  Dispatcher& d_ = main_dispatcher();
  std::shared_ptr<health::WorkspaceServices> services_;
  std::shared_ptr<requests::RequestServices> requests_;
  platform::SystemOpenPrograms saved_;
  std::string saved_home_;
};

// A project's list gathers three sources: its visible folder, its work folder and the attachments
// of its chats. They are merged by modification time.
TEST_F(FileCommands, FilesViewListsProjectFolderWorkFolderAndChatsNewestFirst) {
  put("projects", {{"id", "p1"}, {"name", "Docs: 2024/25?"}, {"workSlug", "docs"}});
  put("projects", {{"id", "p2"}, {"name", "docs  2024 25"}});
  put("settings", {{"id", "workspace-folder"}, {"kind", "shared-workspace-folder"}, {"path", (dir_ / "common").string()}});
  Json listed = files("list", Json::object());
  ASSERT_EQ(listed["projects"].size(), 3u);
  // The characters ":", "/" and "?" become spaces and the end is trimmed, so "Docs: 2024/25?"
  // gives "Docs  2024 25" with two spaces after "Docs".
  EXPECT_EQ(listed["projects"][0]["folder"], (files_root() / "Docs  2024 25").string());
  // The second name differs from the first folder only in its capital letter. That already counts
  // as taken, so it gets " (2)".
  EXPECT_EQ(listed["projects"][1]["folder"], (files_root() / "docs  2024 25 (2)").string());
  // Two projects were stored; this third entry collects what belongs to neither.
  EXPECT_EQ(listed["projects"][2]["name"], "Ostatní");
  EXPECT_EQ(listed["projects"][2]["projectId"], "");

  const fs::path own = files_root() / "Docs  2024 25";
  write_file(own / "old.txt", "1");
  set_mtime(own / "old.txt", 1000);
  write_file(own / "sub" / "same.txt", "22");
  set_mtime(own / "sub" / "same.txt", 2000);
  std::string slug;
  {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    // The slug is read back from the store and not taken to be "docs", since the record is what
    // decides the work folder's name. The block releases the lock again.
    auto record = store::read_entity(locked->store(), store::EntityKind::projects, "p1");
    ASSERT_TRUE(record && record->has_value());
    slug = (**record).value("workSlug", "");
  }
  ASSERT_FALSE(slug.empty());
  write_file(dir_ / "common" / slug / "work.md", "333");
  set_mtime(dir_ / "common" / slug / "work.md", 3000);
  // A link to a file that is listed anyway. If links were followed, the count below would be five.
  fs::create_symlink(dir_ / "common" / slug / "work.md", own / "link.md");
  std::string chat;
  {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(store::write_entity(locked->store(), store::EntityKind::accounts,
                                    {{"id", "cx"}, {"alias", "Codex"}, {"method", "codex"}, {"provider", "openai"}}));
    // The chat belongs to p1, which is how the attachment stored under the chat's id finds its way
    // into that project's list.
    auto made = store::create_native_chat(locked->store(), "cx", "", "p1");
    ASSERT_TRUE(made) << made.error().message;
    chat = *made;
    auto organised = store::update_conversation_organization(locked->store(), chat, {{"title", "Plans"}});
    ASSERT_TRUE(organised) << organised.error().message;
  }
  write_file(root() / "attachments" / "conversations" / chat / "chat.pdf", "4444");
  set_mtime(root() / "attachments" / "conversations" / chat / "chat.pdf", 2000);
  // No conversation has this id, so the file must not turn up in the project.
  write_file(root() / "attachments" / "conversations" / "deleted-chat" / "lost.pdf", "x");
  listed = files("list", Json::object());
  const Json& got = listed["projects"][0]["files"];
  // The order follows the times set above: work.md at 3000, same.txt and chat.pdf at 2000, old.txt
  // at 1000.
  ASSERT_EQ(got.size(), 4u) << got.dump();
  EXPECT_EQ(got[0]["name"], "work.md");
  EXPECT_EQ(got[1]["name"], "same.txt") << "equal times keep the walk order: own folder before chats";
  EXPECT_EQ(got[1]["folder"], "sub");
  EXPECT_EQ(got[2]["source"], "chat");
  EXPECT_EQ(got[2]["conversationTitle"], "Plans");
  EXPECT_EQ(got[3]["name"], "old.txt");
}

// "open" answers true when the file was handed to the opener and {"shown": true} when it was only
// revealed in its folder. The second is for files that could run as programs.
TEST_F(FileCommands, FilesViewOpensOnlyItsOwnFilesAndRevealsPrograms) {
  put("projects", {{"id", "p1"}, {"name", "Site"}});
  const fs::path own = files_root() / "Site";
  write_file(own / "notes.txt", "n");
  write_file(own / "setup.sh", "#!/bin/sh");
  write_file(own / "Makefile", "all:");
  write_file(own / "tool.txt", "x");
  // The name looks like plain text, but the execute permission alone is enough to make it count as
  // a program. setup.sh and Makefile are recognised without that permission.
  fs::permissions(own / "tool.txt", fs::perms::owner_exec, fs::perm_options::add);
  write_file(own / "line\nbreak.txt", "x");
  write_file(dir_ / "outside" / "secret.txt", "s");
  // The link lies inside the project folder and its target outside, so the check has to follow the
  // link before it compares folders.
  fs::create_symlink(dir_ / "outside" / "secret.txt", own / "escape.txt");

  EXPECT_EQ(files("open", {{"path", (own / "notes.txt").string()}}), Json(true));
  EXPECT_TRUE(opener_logged("arg " + (own / "notes.txt").string()));
  for (const char* shown : {"setup.sh", "Makefile", "tool.txt"})
    EXPECT_EQ(files("open", {{"path", (own / shown).string()}}), Json({{"shown", true}})) << shown;
  // A line break in the name must not stop the file from being opened.
  EXPECT_EQ(files("open", {{"path", (own / "line\nbreak.txt").string()}}), Json(true));
  EXPECT_EQ(files_error("open", {{"path", (own / "escape.txt").string()}}), "Only Velmar's own files can be opened here");
  EXPECT_EQ(files_error("open", {{"path", (dir_ / "outside" / "secret.txt").string()}}),
            "Only Velmar's own files can be opened here");
  EXPECT_EQ(files_error("open", {{"path", (own / "gone.txt").string()}}), "The file no longer exists");
  // A folder is no file to open, so it gets the same message as a missing one; "reveal" below
  // accepts it.
  EXPECT_EQ(files_error("open", {{"path", own.string()}}), "The file no longer exists");
  EXPECT_EQ(files("reveal", {{"path", own.string()}}), Json(true));
  EXPECT_EQ(files_error("nope", Json::object()), "Unknown files action");
  EXPECT_EQ(files_error("openFolder", {{"projectId", "missing"}}), "Project not found");
  EXPECT_EQ(files("openFolder", {{"projectId", ""}}), Json({{"folder", (files_root() / "Ostatní").string()}}));
}

TEST_F(FileCommands, FilesViewAddsCopiesUnderFreeNames) {
  put("projects", {{"id", "p1"}, {"name", "Site"}});
  write_file(dir_ / "in" / "report.pdf", "pdf");
  write_file(dir_ / "in" / ".env", "A=1");
  fs::create_directories(dir_ / "in" / "folder");
  const std::string report = (dir_ / "in" / "report.pdf").string();
  const std::string env = (dir_ / "in" / ".env").string();
  // The number and the folder are skipped without an error. The other four are copied in the order
  // given, and a name already taken gets a counter, never an overwrite.
  Json added = files("add", {{"projectId", "p1"}, {"paths", {report, report, 7, (dir_ / "in" / "folder").string(), env, env}}});
  const fs::path target = files_root() / "Site";
  // The counter goes before the extension, as in "report (2).pdf". For ".env" the whole name
  // counts as the stem, so the result is ".env (2)".
  EXPECT_EQ(added, Json({(target / "report.pdf").string(), (target / "report (2).pdf").string(), (target / ".env").string(),
                         (target / ".env (2)").string()}));
  EXPECT_EQ(files("add", {{"projectId", "p1"}}), Json::array());
  std::vector<Json> sixty(60, Json(report));
  // One call copies at most 50 files; the remaining ten are left out without an error.
  EXPECT_EQ(files("add", {{"projectId", "p1"}, {"paths", sixty}}).size(), 50u);
}

// Changing the folder takes two steps: a preview returns a digest, and apply wants that digest
// with the same path and a confirmation. Opening, the terminal and web addresses follow once the
// folder is set.
TEST_F(FileCommands, WorkingFolderActions) {
  Json status = folder("status", Json::object());
  EXPECT_EQ(status["selected"], Json(nullptr));
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["privateDataDirectory"], root().string());
  EXPECT_EQ(status["agentFileEditingAvailable"], false);
  EXPECT_EQ(folder("later", Json::object()), Json(true));
  // Action names are compared exactly, capital letters included.
  EXPECT_EQ(folder_error("Status", Json::object()), "Unsupported working-folder action");
  EXPECT_EQ(folder_error("preview", Json::object()), "Choose a working folder");
  EXPECT_EQ(folder_error("apply", {{"path", "/x"}}), "Preview first");

  // A running task blocks the change, and this is checked before the payload: the empty one would
  // otherwise be refused with "Preview first".
  ASSERT_TRUE(requests_->tasks->register_work("run:t1"));
  EXPECT_EQ(folder_error("apply", Json::object()), "Finish or cancel active tasks before changing the working folder");
  ASSERT_TRUE(requests_->tasks->remove_work("run:t1"));

  const fs::path common = dir_ / "common";
  Json preview = folder("preview", {{"path", common.string()}});
  ASSERT_TRUE(preview.contains("digest"));
  Json applied = folder("apply", {{"path", common.string()}, {"digest", preview["digest"]}, {"confirmed", true}});
  // The saved path is the resolved one, so the expected value is resolved as well, in case the
  // temporary folder is reached through a link.
  EXPECT_EQ(applied["path"], fs::weakly_canonical(common).string());
  EXPECT_EQ(folder("status", Json::object())["available"], true);

  put("projects", {{"id", "p1"}, {"name", "Site"}, {"workSlug", "site"}});
  Json opened = folder("open", {{"projectId", "p1"}});
  const std::string work = opened["path"].get<std::string>();
  // The folder was not made by this test, so it must exist by the time the command answers.
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(opener_logged("arg " + work));
  EXPECT_EQ(folder("terminal", {{"projectId", "p1"}})["path"], work);
  EXPECT_TRUE(opener_logged("cwd " + work)) << "the terminal starts in the folder";

  put("projects", {{"id", "q"}, {"name", "Quoted"}, {"folder", (dir_ / "a\"b").string()}});
  // The folder really exists, so the refusal is about the quotation mark in its name and not about
  // a missing folder.
  fs::create_directories(dir_ / "a\"b");
  EXPECT_EQ(folder_error("open", {{"projectId", "q"}}), "Unsupported folder name");

  // The address is normalised before it is opened: scheme and host in lower case, and a slash as
  // the path.
  EXPECT_EQ(folder("browse", {{"url", "HTTPS://Example.COM"}}), Json({{"url", "https://example.com/"}}));
  // These are well-formed addresses that are refused for a user name, a password or another
  // scheme. The malformed ones below get a different message, which asks for a proper address.
  for (const char* refused : {"https://user@example.com/", "https://u:p@example.com/", "ftp://example.com/"})
    EXPECT_EQ(folder_error("browse", {{"url", refused}}), "Only http(s) web addresses can be opened") << refused;
  for (const char* malformed : {"example.com", "", "https://", "https://exa mple.com/"})
    EXPECT_EQ(folder_error("browse", {{"url", malformed}}), "Enter a web address like https://example.com") << malformed;
}

// Covers everything the composer does with attached pictures: SVG previews, pasted images,
// previews, raw data for conversion, and file cards.
TEST_F(FileCommands, ComposerPreviewsAndPastedPictures) {
  const fs::path svg = dir_ / "in" / "Logo.SVG";
  // The picture mixes harmless drawing with parts that could run script or reach other files and
  // hosts: an external entity, event handlers, remote references, embedded HTML and a style
  // import. The capital ".SVG" shows that the extension's case does not matter.
  write_file(svg,
             "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" onload=\"alert(1)\">"
             "<script>alert(2)</script><rect width=\"10\" fill=\"url(#g)\" onclick=\"x()\"/>"
             "<image xlink:href=\"https://tracker.example/p.png\"/><use href=\"#r\"/>"
             "<foreignObject><div>html</div></foreignObject><style>@import url(https://x.example/a.css);</style>"
             "<circle style=\"fill:url(https://x.example/f)\" r=\"2\"/><text>&x;a&lt;b</text></svg>");
  Json preview = ok("svg_preview", {{"path", svg.string()}});
  ASSERT_TRUE(preview.is_string());
  const std::string clean = *files::base64_decode(preview.get<std::string>());
  for (const char* gone : {"script", "onload", "onclick", "alert", "tracker", "foreignObject", "@import", "x.example",
                           "passwd", "ENTITY"})
    EXPECT_EQ(clean.find(gone), std::string::npos) << gone << " in " << clean;
  // Drawing survives when it refers only to the picture itself, as url(#g) and #r do. The circle
  // loses its style attribute but keeps its radius, and the escaped "<" in the text stays escaped.
  for (const char* kept : {"<rect width=\"10\" fill=\"url(#g)\">", "<use href=\"#r\">", "a&lt;b", "<circle r=\"2\">"})
    EXPECT_NE(clean.find(kept), std::string::npos) << kept << " not in " << clean;
  // Nine megabytes of spaces are over the size limit. As with a missing file or one without an svg
  // root, the answer is null and not an error.
  write_file(dir_ / "in" / "big.svg", "<svg>" + std::string(9 << 20, ' ') + "</svg>");
  EXPECT_EQ(ok("svg_preview", {{"path", (dir_ / "in" / "big.svg").string()}}), Json(nullptr));
  EXPECT_EQ(ok("svg_preview", {{"path", (dir_ / "in" / "gone.svg").string()}}), Json(nullptr));
  write_file(dir_ / "in" / "page.svg", "<html><script>x</script></html>");
  EXPECT_EQ(ok("svg_preview", {{"path", (dir_ / "in" / "page.svg").string()}}), Json(nullptr));

  // Pasting, and the pasted picture's preview.
  EXPECT_EQ(error("save_pasted_image", {{"mediaType", "image/bmp"}, {"data", kPngBase64}}), "Paste a PNG, JPEG, WebP or GIF image");
  // The media type is compared as written, so capital letters are refused.
  EXPECT_EQ(error("save_pasted_image", {{"mediaType", "IMAGE/PNG"}, {"data", kPngBase64}}), "Paste a PNG, JPEG, WebP or GIF image");
  // Bare base64 is expected; the data-URL prefix is not stripped.
  EXPECT_EQ(error("save_pasted_image", {{"mediaType", "image/png"}, {"data", "data:image/png;base64," + std::string(kPngBase64)}}),
            "The pasted image could not be read");
  EXPECT_EQ(error("save_pasted_image", {{"mediaType", "image/png"}, {"data", ""}}), "Each image must be 10 MB or smaller");
  // One byte over the limit: 10 x 1,048,576 + 1.
  EXPECT_EQ(error("save_pasted_image", {{"mediaType", "image/png"}, {"data", files::base64_encode(std::string((10 << 20) + 1, 'x'))}}),
            "Each image must be 10 MB or smaller");
  const fs::path pasted_dir = root() / "attachments" / "pasted";
  write_file(pasted_dir / "old.png", "o");
  // 86,406 seconds old, just over a day. The next paste clears such files away, while the
  // 23-hour-old one must stay.
  set_mtime(pasted_dir / "old.png", std::time(nullptr) - 86'401 - 5);
  write_file(pasted_dir / "recent.png", "r");
  set_mtime(pasted_dir / "recent.png", std::time(nullptr) - 23 * 3600);
  // The bytes are a PNG but the declared type is JPEG, and the extension follows the declared
  // type.
  Json saved = ok("save_pasted_image", {{"mediaType", "image/jpeg"}, {"data", kPngBase64}});
  const fs::path pasted = saved.get<std::string>();
  EXPECT_EQ(pasted.parent_path(), pasted_dir);
  EXPECT_TRUE(pasted.filename().string().starts_with("pasted-"));
  EXPECT_EQ(pasted.extension(), ".jpg");
  EXPECT_FALSE(fs::exists(pasted_dir / "old.png"));
  EXPECT_TRUE(fs::exists(pasted_dir / "recent.png"));
  Json jpeg = ok("image_preview", {{"path", pasted.string()}});
  ASSERT_TRUE(jpeg.is_string());
  // FF D8 FF is how a JPEG begins. The stored bytes are a PNG, so the preview was decoded and
  // encoded anew, not passed through.
  EXPECT_TRUE(files::base64_decode(jpeg.get<std::string>())->starts_with("\xFF\xD8\xFF"));
  // SVG files have their own command and are not handled by this one.
  EXPECT_EQ(ok("image_preview", {{"path", svg.string()}}), Json(nullptr));

  // Pictures the decoder cannot read come back raw, within the limit.
  EXPECT_EQ(ok("image_to_convert", {{"path", pasted.string()}}), Json(nullptr));
  // Not a real HEIC picture, which does not matter here because the bytes come back undecoded:
  // 3,145,728 bytes give 4,194,304 base64 characters.
  write_file(dir_ / "in" / "photo.heic", std::string(3 << 20, 'h'));
  EXPECT_EQ(ok("image_to_convert", {{"path", (dir_ / "in" / "photo.heic").string()}}).get<std::string>().size(),
            files::base64_encode(std::string(3 << 20, 'h')).size());
  write_file(dir_ / "in" / "huge.heic", std::string(60 << 20, 'h'));
  EXPECT_EQ(error("image_to_convert", {{"path", (dir_ / "in" / "huge.heic").string()}}),
            "This image is too large to convert (at most 50 MB)");
  // A missing picture is an error here, whereas svg_preview answers null for a missing file.
  EXPECT_EQ(error("image_to_convert", {{"path", (dir_ / "in" / "gone.png").string()}}), "An attached image no longer exists");
  EXPECT_EQ(ok("image_to_convert", {{"path", svg.string()}}), Json(nullptr));

  // Cards: the first 40 paths only, missing ones and folders left out.
  std::vector<std::string> paths;
  for (int i = 0; i < 45; ++i) {
    // File i holds exactly i bytes, so the size in a card shows which file it describes.
    write_file(dir_ / "cards" / (std::to_string(i) + ".txt"), std::string(i, 'c'));
    paths.push_back((dir_ / "cards" / (std::to_string(i) + ".txt")).string());
  }
  EXPECT_EQ(ok("file_cards", {{"paths", paths}}).size(), 40u);
  Json cards = ok("file_cards", {{"paths", {paths[3], (dir_ / "cards").string(), (dir_ / "nope").string(), paths[5]}}});
  // The remaining cards keep the order of the request, each with its path and size.
  EXPECT_EQ(cards, Json::parse(R"([{"path":")" + paths[3] + R"(","bytes":3},{"path":")" + paths[5] + R"(","bytes":5}])"));
}

}  // namespace
}  // namespace velmar::app
