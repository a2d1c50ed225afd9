// The media library on real files in a sealed workspace: limits, the
// no-overwrite copy, the in-library path check, guarded removal with its
// rollback, drops, chat imports and renaming.
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "media/library.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "media_fixture.h"

namespace velmar::media::testing {
namespace {

// A folder that does not exist counts as 0: with the error code given, the iterator starts at its
// end instead of throwing. Directories are walked through but not counted.
size_t files_in(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

class Library : public MediaTest {};

// The accepted file sits exactly on the size limit, and its upper-case extension must be
// recognised and stored in lower case. The modes are checked on the result: 0600 for the copy and
// 0700 for the folder, nothing for group or others.
TEST_F(Library, CopySizeTypeAndModes) {
  auto full = copy_media_into_library(services_, "p1", sparse_file("big.MP4", kMaxFileBytes), std::nullopt);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ((*full)["type"], "video");
  EXPECT_EQ((*full)["bytes"], kMaxFileBytes);
  EXPECT_EQ((*full)["runId"], nullptr);
  EXPECT_TRUE(std::string((*full)["path"]).ends_with(".mp4"));
  struct stat st {};
  ASSERT_EQ(::stat(std::string((*full)["path"]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(assets_folder(dir_.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only the file goes, its record stays. That is why the counts at the end of the test are 0
  // files and 1 record.
  fs::remove(std::string((*full)["path"]));

  struct Case {
    fs::path path;
    std::string message;
  };
  // The size is tried one byte past the limit, far past it and at zero; an empty file gets the
  // same message as one too large. A name such as ".png" is a dot file without an extension, so it
  // fails on type, not on size.
  const Case refused[] = {
      {sparse_file("over.jpg", kMaxFileBytes + 1), std::string(kTooLarge)},
      {sparse_file("huge.jpg", 20ULL << 30), std::string(kTooLarge)},  // a 20 GB sparse file
      {sparse_file("empty.png", 0), std::string(kTooLarge)},
      {sparse_file(".png", 5), std::string(kWrongType)},
      {sparse_file("nodot", 5), std::string(kWrongType)},
      {sparse_file("doc.pdf", 5), std::string(kWrongType)},
      {files_ / "missing.jpg", "Cannot read selected media"},
  };
  for (const Case& c : refused) {
    auto made = copy_media_into_library(services_, "p1", c.path, std::nullopt);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error().message, c.message) << c.path;
  }
  // The file itself would be accepted, so the project is the sole reason for the refusal.
  auto unknown = copy_media_into_library(services_, "nope", sparse_file("a.jpg", 3), std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, kNoProject);
  // Nothing half-copied stays behind, and only the one record was written.
  EXPECT_EQ(files_in(assets_folder(dir_.path())), 0u);
  EXPECT_EQ(list("attachments").size(), 1u);
}

TEST_F(Library, LinkSwappedForTheSourceIsRefused) {
  // The target is a small .jpg that would pass the type and size checks by itself, which leaves
  // the link as the only ground for refusal. The message is the same one a missing file gets.
  fs::path secret = files_ / "secret.jpg";
  velmar::testing::write_file(secret, "private");
  fs::path link = files_ / "photo.jpg";
  fs::create_symlink(secret, link);
  auto made = copy_media_into_library(services_, "p1", link, std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Cannot read selected media");
  EXPECT_EQ(files_in(assets_folder(dir_.path())), 0u);
  EXPECT_TRUE(list("attachments").empty());
}

TEST_F(Library, ProjectLimitsCountOnlyThatProjectsCopies) {
  add_project("p2");
  for (int i = 0; i < 499; ++i)
    write("attachments", Json{{"id", "media-f" + std::to_string(i)}, {"kind", "promotion-asset"}, {"projectId", "p1"},
                              {"bytes", 10}});
  write("attachments", Json{{"id", "media-other"}, {"kind", "promotion-asset"}, {"projectId", "p2"}, {"bytes", 10}});
  // A post of p1 lives among the same records. Together with the copy of p2 above it would bring
  // the count to 501 if kind or project were ignored, and the next copy would be refused.
  write("attachments", Json{{"id", "post-1"}, {"kind", "post"}, {"projectId", "p1"}});
  // The 499 records have no files behind them, so the limit goes by records. This copy is number
  // 500 and still fits; the next would be 501.
  auto last = copy_media_into_library(services_, "p1", sparse_file("a.jpg", 4), std::nullopt);
  ASSERT_TRUE(last) << last.error().message;
  auto full = copy_media_into_library(services_, "p1", sparse_file("b.jpg", 4), std::nullopt);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kLibraryFull);
  // The bytes cap stands on its own: two copies near 1 GiB leave no room.
  write("attachments", Json{{"id", "media-b1"}, {"kind", "promotion-asset"}, {"projectId", "p2"},
                            {"bytes", kMaxProjectBytes - 100}});
  // The project already holds 10 + (limit - 100) bytes, which leaves 90. A file of 101 bytes is
  // therefore refused.
  auto bytes = copy_media_into_library(services_, "p2", sparse_file("c.jpg", 101), std::nullopt);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, kLibraryFull);
  // Exactly the 90 bytes that were left: a project may be filled up to the limit itself.
  EXPECT_TRUE(copy_media_into_library(services_, "p2", sparse_file("d.jpg", 90), std::nullopt));
  // Wrapped in a lambda so that the lock is released as soon as the list has been read.
  auto listed = [&] {
    auto guard = lock();
    return list_project_media_assets(guard.store(), "p1");
  }();
  ASSERT_TRUE(listed);
  // 499 written records and a.jpg give 500; the post does not appear among them.
  EXPECT_EQ(listed->size(), kMaxProjectFiles);
}

TEST_F(Library, LocalImportChecksEveryPathFirst) {
  // The same valid path 21 times, one more than allowed, so that nothing but the number can be
  // wrong.
  std::vector<std::string> many(21, sparse_file("x.jpg", 3).string());
  struct Case {
    std::vector<std::string> paths;
    std::string message;
  };
  // In two of these cases a good file comes before a bad one. The bad one must be found before the
  // good one is copied, which the empty record list after the loop confirms.
  const Case refused[] = {
      {{}, "Choose between one and twenty media files"},
      {many, "Choose between one and twenty media files"},
      {{sparse_file("ok.jpg", 3).string(), "relative.jpg"}, "Drop local files, not web addresses or relative paths"},
      {{"https://example.com/a.jpg"}, "Drop local files, not web addresses or relative paths"},
      {{(files_ / "gone.png").string()}, "Dropped file is unavailable; save the attachment locally first"},
      {{sparse_file("ok2.jpg", 3).string(), sparse_file("zero.jpg", 0).string()},
       "Media must be non-empty files no larger than 512 MB"},
  };
  for (const Case& c : refused) {
    auto made = import_local_media_files(services_, "p1", c.paths);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, c.message);
  }
  EXPECT_TRUE(list("attachments").empty());
  // A failure in the middle keeps the copies made before it: with 498
  // copies in, the third of five finds the library full.
  for (int i = 0; i < 498; ++i)
    write("attachments", Json{{"id", "media-f" + std::to_string(i)}, {"kind", "promotion-asset"}, {"projectId", "p1"}});
  std::vector<std::string> five;
  for (int i = 0; i < 5; ++i) five.push_back(sparse_file("f" + std::to_string(i) + ".webp", 3).string());
  auto partial = import_local_media_files(services_, "p1", five);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, kLibraryFull);
  // 498 records written by the test and the two copies that succeeded.
  EXPECT_EQ(list("attachments").size(), 500u);
  // The 498 have no files, so just the two real copies are on disk.
  EXPECT_EQ(files_in(assets_folder(dir_.path())), 2u);
}

TEST_F(Library, BrowserDrops) {
  // Plain text under a picture's name: a drop is accepted by its extension, and its content is not
  // checked for being an image.
  const std::string bytes = base64_encode("picture bytes");
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Name, type, text length and decoding each have a message of their own. The oversized text is
  // made of valid base64 characters, so its length is what gets it refused, one character past the
  // limit.
  const Case refused[] = {
      {std::string(237, 'a') + ".jpg", bytes, "Invalid dropped file name"},  // 241 bytes
      {"a:b.jpg", bytes, "Invalid dropped file name"},
      {"a\x01.jpg", bytes, "Invalid dropped file name"},
      {"a/b.jpg", bytes, "Invalid dropped file name"},
      {"", bytes, "Invalid dropped file name"},
      {"a.gif", bytes, std::string(kWrongType)},
      {"a.jpg", std::string(kMaxDropBase64 + 1, 'A'),
       "Browser drops may be at most 16 MiB; save larger files locally and import them"},
      {"a.jpg", "not base64!", "Cannot read dropped attachment"},
      {"a.jpg", "", "Dropped attachment must be non-empty and at most 16 MiB"},
  };
  for (const Case& c : refused) {
    auto made = import_dropped_media_bytes(services_, "p1", c.name, c.text);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message, c.message) << c.name;
  }
  // 236 letters and the four of ".jpg" make 240 bytes, the longest name accepted; the first
  // refused case above has 241.
  auto made = import_dropped_media_bytes(services_, "p1", std::string(236, 'a') + ".jpg", bytes);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(velmar::testing::read_file(std::string((*made)["path"])), "picture bytes");
  // Neither the refused drops nor the accepted one may leave a file behind in the imports folder.
  // The folder itself has to exist by now, since fs::is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(imports_folder(dir_.path())));
}

TEST_F(Library, ChatImportKeepsMediaOnlyAndStopsAtAFailure) {
  std::vector<fs::path> paths = {sparse_file("a.pdf", 3), sparse_file("b.gif", 3), sparse_file("c.png", 3)};
  // The pdf and the gif are passed over without an error, unlike in a direct copy, where a wrong
  // type is refused.
  auto made = import_chat_media_to_library(services_, "p1", "run-1", paths);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ((*made)[0]["chatMedia"], true);
  // The mark must be in the stored record as well, not just in the value handed back.
  EXPECT_EQ(read("attachments", std::string((*made)[0]["id"]))->value("chatMedia", false), true);
  EXPECT_EQ((*made)[0]["runId"], "run-1");
  // Even an unknown project gives an empty success here, because no file is left to copy once the
  // types have been sorted out.
  auto none = import_chat_media_to_library(services_, "unknown", "run-1", {sparse_file("d.txt", 3)});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto stopped = import_chat_media_to_library(
      services_, "p1", "run-1", {sparse_file("e.jpg", 3), sparse_file("f.mov", kMaxFileBytes + 1), sparse_file("g.jpg", 3)});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kTooLarge);
  // c.png from the first import and e.jpg from the stopped one. The copy made before the failure
  // stays, and g.jpg after it is never reached.
  EXPECT_EQ(list("attachments").size(), 2u);
}

TEST_F(Library, PathCheckAndGuardedRemoval) {
  auto made = copy_media_into_library(services_, "p1", sparse_file("a.jpg", 3), std::nullopt);
  ASSERT_TRUE(made);
  const std::string id = (*made)["id"];
  const std::string path = (*made)["path"];
  // Records that point elsewhere are refused.
  fs::path outside = files_ / "outside.jpg";
  velmar::testing::write_file(outside, "x");
  // The link lies inside the library and points out of it, so comparing the path's beginning would
  // let it pass; the check has to follow links.
  fs::path link = assets_folder(dir_.path()) / "link.jpg";
  fs::create_symlink(outside, link);
  // The third path is the library folder itself, which is inside by name but is no copy.
  for (const std::string& wrong : {outside.string(), link.string(), assets_folder(dir_.path()).string()}) {
    auto resolved = resolve_media_asset_path(dir_.path(), Json{{"path", wrong}});
    ASSERT_FALSE(resolved) << wrong;
    EXPECT_EQ(resolved.error().message, kOutsideLibrary);
  }
  EXPECT_EQ(resolve_media_asset_path(dir_.path(), Json::object()).error().message, "Missing asset path");

  // Refused while a post, a working job or an active task refers to it.
  const Json users[] = {
      Json{{"id", "post-1"}, {"kind", "post"}, {"media", {path}}},
      Json{{"id", "media-job-1"}, {"kind", "promotion-media-job"}, {"status", "working"}, {"sources", {id}}},
  };
  for (const Json& user : users) {
    write("attachments", user);
    auto removed = remove_media_copy(services_, id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, kInUse);
    // Written again under the same id with a neutral kind, so that the reference is gone before
    // the next case and cannot cause its refusal.
    write("attachments", Json{{"id", user["id"]}, {"kind", "other"}});
  }
  // A run waiting for approval still counts as active. Once the same run is complete, its
  // reference no longer blocks the removal.
  add_run("run-1", {{"status", "waiting-approval"}, {"mediaAssets", {id}}});
  EXPECT_EQ(remove_media_copy(services_, id).error().message, kInUse);
  add_run("run-1", {{"status", "complete"}, {"mediaAssets", {id}}});

  ASSERT_TRUE(remove_media_copy(services_, id));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(read("attachments", id).has_value());
  EXPECT_EQ(remove_media_copy(services_, id).error().message, "Media not found");
}

TEST_F(Library, RemovalPutsTheFileBackWhenTheRecordStays) {
  auto made = copy_media_into_library(services_, "p1", sparse_file("a.jpg", 3), std::nullopt);
  ASSERT_TRUE(made);
  const std::string id = (*made)["id"];
  {
    // A trigger makes the record's deletion fail inside the savepoint.
    auto guard = lock();
    // SQLite shows a TEMP trigger only to the connection that made it, so this takes effect
    // because the removal works on the same connection. The lock is released before
    // remove_media_copy is called.
    ASSERT_TRUE(guard.store().exec(
        "CREATE TEMP TRIGGER keep_media BEFORE DELETE ON attachments BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
  }
  auto removed = remove_media_copy(services_, id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "Cannot remove media record");
  // The file must be back under its old path, or the surviving record would point at nothing. The
  // count of 1 below also rules out a second copy left elsewhere in the library.
  EXPECT_TRUE(fs::exists(std::string((*made)["path"])));
  EXPECT_TRUE(read("attachments", id).has_value());
  EXPECT_EQ(files_in(assets_folder(dir_.path())), 1u);
}

TEST_F(Library, ExportAndRename) {
  auto made = copy_media_into_library(services_, "p1", sparse_file("a.jpg", 3), std::nullopt);
  ASSERT_TRUE(made);
  const fs::path path = std::string((*made)["path"]);
  EXPECT_EQ(export_media_copy(path, path).error().message, "Choose a new destination for the copy");
  EXPECT_EQ(export_media_copy(path, "relative.jpg").error().message, "Choose a local export file");
  ASSERT_TRUE(export_media_copy(path, files_ / "out.jpg"));
  EXPECT_EQ(fs::file_size(files_ / "out.jpg"), 3u);

  // Special characters are dropped, not replaced, so "a/b" becomes "ab", and outer spaces go too.
  // Cutting happens at 80. The last pair shows that whole characters are judged, not bytes: the
  // control character U+0085 takes two bytes and disappears, while the two bytes of the accented e
  // stay.
  const std::pair<std::string, std::string> names[] = {
      {"  Summer: sale?  ", "Summer sale"}, {"a/b", "ab"}, {std::string(100, 'x'), std::string(80, 'x')},
      {"tab\there\x7f", "tabhere"}, {"\xc2\x85kept \xc3\xa9", "kept \xc3\xa9"}};
  for (const auto& [given, clean] : names) EXPECT_EQ(clean_media_name(given), clean) << given;
  const std::string id = (*made)["id"];
  // Renaming applies the same cleaning, and the reply holds the id and the cleaned name, nothing
  // else.
  auto renamed = rename_media_asset(services_, id, "  Summer: sale?  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, (Json{{"id", id}, {"name", "Summer sale"}}));
  EXPECT_EQ((*read("attachments", id))["name"], "Summer sale");
  // Made up of special characters only, so no name would be left after cleaning.
  EXPECT_EQ(rename_media_asset(services_, id, "/|/").error().message, "Give a short name without special characters");
  EXPECT_EQ(rename_media_asset(services_, "media-none", "x").error().message, "Asset not found");
}

}  // namespace
}  // namespace velmar::media::testing

namespace velmar::media::testing {
namespace {

TEST_F(Library, CountsKeptBetweenCopiesSeeAnotherConnectionsWrites) {
  // The counts kept from one copy to the next.
  ASSERT_TRUE(copy_media_into_library(services_, "p1", sparse_file("first.jpg", 4), std::nullopt));
  // Another connection (another process) fills the project meanwhile.
  {
    // Opened on the same database beside the connection of services_. The 499 records and
    // first.jpg make 500, so a count still remembered as 1 would wrongly let the next copy in.
    auto other = store::open_workspace_store(database_);
    ASSERT_TRUE(other) << other.error().message;
    for (int i = 0; i < 499; ++i)
      ASSERT_TRUE(store::write_entity(*other, store::EntityKind::attachments,
                                      Json{{"id", "media-x" + std::to_string(i)}, {"kind", "promotion-asset"},
                                           {"projectId", "p1"}, {"bytes", 10}}));
  }
  auto full = copy_media_into_library(services_, "p1", sparse_file("second.jpg", 4), std::nullopt);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kLibraryFull);
  // A record gone frees a place again.
  {
    auto guard = lock();
    // Deleted by SQL and not through remove_media_copy, so the kept counts get no direct notice.
    // They must still drop to 499 for the third copy to fit.
    ASSERT_TRUE(guard.store().exec("DELETE FROM attachments WHERE id='media-x0'"));
  }
  EXPECT_TRUE(copy_media_into_library(services_, "p1", sparse_file("third.jpg", 4), std::nullopt));
}

}  // namespace
}  // namespace velmar::media::testing
