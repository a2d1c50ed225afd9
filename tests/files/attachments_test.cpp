/*
 * Checks how picked files, folders and ZIP archives are copied into the attachment folder of a
 * conversation. A Store provides a workspace and a separate folder of picked files;
 * store_message_attachments takes paths from the second and returns one entry per stored item. The
 * tests compare sorted directory listings, so a stray or missing file shows up as well as a wrong
 * name. Failed calls are also checked for leftovers, both in the conversation and in the staging
 * folder.
 */
#include "files/attachments.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include "support/test_support.h"
#include "zip_writer.h"

namespace velmar::files {
namespace {
using testing::write_zip;
using testing::ZipItem;
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Paths are relative and sorted because directory iteration has no fixed order. A root that
// doesn't exist gives an empty list, so a folder never created equals an empty one.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The member order matters: root and picked are built from dir, which must therefore be declared
// first.
struct Store {
  TempDir dir{"attach"};
  fs::path root = dir / "workspace";
  fs::path picked = dir / "picked";
  Store() {
    fs::create_directories(root);
    fs::create_directories(picked);
  }
  // Dereferences the result without a check, so it may only be called with a valid id.
  fs::path conversation(const std::string& id = "c1") { return *conversation_attachments_dir(root, id); }
  // Also true when the staging folder was never created.
  bool staging_empty() { return tree(root / "attachments/staging").empty(); }
};

TEST(ConversationId, IsOnePlainPathComponent) {
  // The explicit length keeps the zero byte inside the id. The last id has 256 characters, one
  // more than the 255 bytes common file systems allow for a name.
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", "a\\b", std::string("a\0b", 3), std::string(256, 'x')}) {
    EXPECT_FALSE(is_safe_conversation_id(bad)) << bad;
    auto dir = conversation_attachments_dir("/ws", bad);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, "Invalid conversation");
  }
  // A colon is allowed, and the id becomes the last path component unchanged.
  EXPECT_EQ(*conversation_attachments_dir("/ws", "chat:42"), fs::path("/ws/attachments/conversations/chat:42"));
  Store s;
  write_file(s.picked / "a.txt", "a");
  // Storing must refuse a bad id as well, not just the path helper.
  auto stored = store_message_attachments(s.root, "../../escape", {s.picked / "a.txt"});
  ASSERT_FALSE(stored);
  EXPECT_FALSE(fs::exists(s.dir / "escape"));
}

TEST(StoreAttachments, FilesGetFreeNamesAndLinksTheirTargetsName) {
  Store s;
  write_file(s.picked / "a.txt", "first");
  for (int i = 0; i < 3; ++i) {
    auto stored = store_message_attachments(s.root, "c1", {s.picked / "a.txt"});
    ASSERT_TRUE(stored) << stored.error().message;
  }
  // Storing the same file three times must not overwrite it: the copies take the next free number.
  // "a (2).txt" sorts before "a.txt" because a space precedes a dot.
  EXPECT_EQ(tree(s.conversation()), (std::vector<std::string>{"a (2).txt", "a (3).txt", "a.txt"}));

  write_file(s.picked / "real-name.md", "target");
  // A picked link is followed, and the copy takes the name of the target instead of the link's.
  fs::create_symlink(s.picked / "real-name.md", s.picked / "link.md");
  auto linked = store_message_attachments(s.root, "c2", {s.picked / "link.md"});
  ASSERT_TRUE(linked) << linked.error().message;
  ASSERT_EQ(linked->size(), 1u);
  EXPECT_EQ((*linked)[0], (AttachmentEntry{"real-name.md", (s.conversation("c2") / "real-name.md").string(), "file"}));
  EXPECT_EQ(to_json((*linked)[0])["kind"], "file");
  EXPECT_TRUE(s.staging_empty());
}

TEST(StoreAttachments, SizeAndCountLimits) {
  Store s;
  write_file(s.picked / "edge.bin", "");
  // Sets the size without writing 200 MB of data. The limit is inclusive: exactly the maximum is
  // stored, one byte more is refused.
  fs::resize_file(s.picked / "edge.bin", kMaxAttachedFileBytes);
  write_file(s.picked / "over.bin", "");
  fs::resize_file(s.picked / "over.bin", kMaxAttachedFileBytes + 1);
  auto over = store_message_attachments(s.root, "c1", {s.picked / "over.bin"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "over.bin is larger than 200 MB");
  auto edge = store_message_attachments(s.root, "c1", {s.picked / "edge.bin"});
  ASSERT_TRUE(edge) << edge.error().message;
  EXPECT_EQ(fs::file_size((*edge)[0].path), kMaxAttachedFileBytes);

  // The same path counts 21 times, since repeats aren't merged. The refusal comes before the
  // conversation folder is created.
  std::vector<fs::path> many(21, s.picked / "edge.bin");
  auto too_many = store_message_attachments(s.root, "c3", many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "Attach at most 20 files");
  EXPECT_FALSE(fs::exists(s.conversation("c3")));

  auto gone = store_message_attachments(s.root, "c1", {s.picked / "deleted.txt"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "An attached file no longer exists");
}

// The missing file stands between two good ones, so one.txt comes before the failure. Neither it
// nor three.txt may remain, and the file stored earlier must survive.
TEST(StoreAttachments, AllOrNothing) {
  Store s;
  write_file(s.picked / "one.txt", "1");
  write_file(s.picked / "three.txt", "3");
  write_file(s.conversation() / "earlier.txt", "kept");
  auto before = tree(s.conversation());
  auto stored = store_message_attachments(s.root, "c1", {s.picked / "one.txt", s.picked / "missing", s.picked / "three.txt"});
  ASSERT_FALSE(stored);
  EXPECT_EQ(tree(s.conversation()), before);
  EXPECT_TRUE(s.staging_empty());
}

TEST(StoreAttachments, FoldersAreWalkedWithoutFollowingLinks) {
  Store s;
  fs::path folder = s.picked / "project";
  write_file(folder / "src/main.c", "int main;");
  write_file(folder / "README.md", "readme");
  write_file(folder / "node_modules/dep/index.js", "x");
  write_file(folder / "huge.bin", "");
  fs::resize_file(folder / "huge.bin", kMaxAttachedFileBytes + 1);
  write_file(s.dir / "outside-secret.txt", "secret");
  fs::create_symlink(s.dir / "outside-secret.txt", folder / "link.txt");
  // This link points to a parent of the folder itself, so following it would walk in circles and
  // also collect files from outside.
  fs::create_directory_symlink(s.dir.path(), folder / "dir-link");
  ::mkfifo((folder / "pipe").c_str(), 0600);

  auto listing = collect_folder_files(folder);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->skipped, 4u);  // node_modules, two links, the 200 MB file
  // Only the two files that are copied count: 9 bytes of "int main;" and 6 of "readme". The pipe
  // is left out too, but isn't among the four skipped.
  EXPECT_EQ(listing->bytes, 15u);

  auto stored = store_message_attachments(s.root, "c1", {folder});
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ((*stored)[0].kind, "folder");
  EXPECT_EQ(tree((*stored)[0].path), (std::vector<std::string>{"README.md", "src", "src/main.c"}));

  // An empty folder is no error and still gets a directory of its own.
  fs::create_directories(s.picked / "empty");
  auto empty = store_message_attachments(s.root, "c1", {s.picked / "empty"});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(fs::is_directory((*empty)[0].path));
}

TEST(StoreAttachments, FolderFileCountLimit) {
  Store s;
  fs::path folder = s.picked / "many";
  fs::create_directories(folder);
  // The files are empty so that only their number can reach a limit. Exactly 5000 pass, and one
  // more makes the store call fail.
  for (int i = 0; i < 5000; ++i) write_file(folder / fmt::format("f{}", i), "");
  auto ok = collect_folder_files(folder);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->files.size(), 5000u);
  write_file(folder / "one-more", "");
  auto over = store_message_attachments(s.root, "c1", {folder});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "A folder can have at most 5000 files; attach a smaller folder or a ZIP");
  EXPECT_TRUE(s.staging_empty());
}

TEST(StoreAttachments, ZipArchivesAreUnpackedSafely) {
  Store s;
  // Mixes ordinary entries with names that would leave the target folder: parent steps, an
  // absolute path and a drive letter. Those are dropped without failing the archive. "./b.txt" is
  // reduced to b.txt, and byte 82 is read as CP437, where it is e with acute.
  write_zip(s.picked / "Data.ZIP", {{"docs/", "", true},
                                    {"docs/a.txt", "alpha"},
                                    {"../evil.txt", "evil"},
                                    {"/abs.txt", "abs"},
                                    {"x/../../up.txt", "up"},
                                    {"C:/win.txt", "win"},
                                    {"./b.txt", "beta"},
                                    {"caf\x82.txt", "cp437"}});
  auto stored = store_message_attachments(s.root, "c1", {s.picked / "Data.ZIP"});
  ASSERT_TRUE(stored) << stored.error().message;
  const auto& entry = (*stored)[0];
  // The entry keeps the archive's name and the kind "file", although its path is the unpacked
  // folder, named without the extension.
  EXPECT_EQ(entry.name, "Data.ZIP");
  EXPECT_EQ(entry.kind, "file");
  EXPECT_EQ(fs::path(entry.path).filename(), "Data");
  EXPECT_EQ(tree(entry.path), (std::vector<std::string>{"b.txt", "caf\u00e9.txt", "docs", "docs/a.txt"}));
  EXPECT_EQ(read_file(fs::path(entry.path) / "docs/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(s.root / "attachments/conversations/evil.txt"));
  EXPECT_FALSE(fs::exists(s.root / "attachments/up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));

  write_file(s.picked / "broken.zip", "PK not really a zip");
  auto broken = store_message_attachments(s.root, "c1", {s.picked / "broken.zip"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "This ZIP file cannot be opened");
}

TEST(StoreAttachments, ZipBombStopsAtTheBudget) {
  Store s;
  // Calling the unpacker directly allows a budget of 4 MiB (4194304 bytes) in place of a large
  // one, which keeps the samples small. The budget covers all entries together, so two halves of
  // 2097152 bytes use it up.
  const std::uint64_t budget = 4u << 20;
  // Exactly the budget across two entries unpacks.
  write_zip(s.picked / "exact.zip", {{"a.bin", "", false, budget / 2}, {"b.bin", "", false, budget / 2}});
  auto exact = unpack_zip_archive(s.picked / "exact.zip", s.dir / "out", "exact", budget);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(fs::file_size(*exact / "b.bin"), budget / 2);

  // One byte more fails and leaves nothing behind.
  write_zip(s.picked / "over.zip", {{"a.bin", "", false, budget / 2}, {"b.bin", "x", false, budget / 2}});
  auto over = unpack_zip_archive(s.picked / "over.zip", s.dir / "out", "over", budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "A ZIP file can unpack to at most 1 GB");
  EXPECT_FALSE(fs::exists(s.dir / "out/over"));

  // A bomb: 64 MiB of zeros in a small archive, against the same budget.
  write_zip(s.picked / "bomb.zip", {{"zeros.bin", "", false, 64u << 20}});
  // The archive itself is far below the budget, so its own size can't reveal the problem. Only the
  // unpacked bytes can.
  EXPECT_LT(fs::file_size(s.picked / "bomb.zip"), 1u << 20);
  auto bomb = unpack_zip_archive(s.picked / "bomb.zip", s.dir / "out", "bomb", budget);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message, "A ZIP file can unpack to at most 1 GB");
  EXPECT_FALSE(fs::exists(s.dir / "out/bomb"));
}

TEST(StoreAttachments, ZipEntryCountLimit) {
  Store s;
  std::vector<ZipItem> items;
  // 5001 empty entries hold no data, so the entry count alone must trigger the refusal, and
  // nothing may reach the conversation.
  for (int i = 0; i < 5001; ++i) items.push_back({fmt::format("f{}", i), ""});
  write_zip(s.picked / "many.zip", items);
  auto stored = store_message_attachments(s.root, "c1", {s.picked / "many.zip"});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "A ZIP file can have at most 5000 files");
  EXPECT_TRUE(tree(s.conversation()).empty());
}

TEST(FreeAttachmentPath, NumbersBeforeTheExtension) {
  TempDir dir("attach");
  struct Case {
    const char* name;
    // The expected name when the first is taken. The number goes before the last extension only;
    // the leading dot of ".env" starts no extension, so there it goes at the end.
    const char* second;
  } cases[] = {{"report.final.pdf", "report.final (2).pdf"}, {".env", ".env (2)"}, {"Makefile", "Makefile (2)"}};
  for (const auto& c : cases) {
    write_file(dir / c.name, "x");
    EXPECT_EQ(free_attachment_path(dir.path(), c.name), dir / c.second);
  }
  // A name that isn't taken comes back without a number.
  EXPECT_EQ(free_attachment_path(dir.path(), "new.txt"), dir / "new.txt");
}

}  // namespace
}  // namespace velmar::files
