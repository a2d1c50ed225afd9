/*
 * Tests how media files are admitted, hashed and read for upload, and how a platform's reply is
 * read. Paths go through open_post_media(), which gives either open files or one message; hashing
 * and range reads then work on those open files, so a later change at the path does not reach
 * them. In the reply test a status and a body become either JSON or one error message.
 */
#include "publishing/post_media.h"

#include <sys/stat.h>

#include "base/digest.h"
#include "publishing/replies.h"
#include "publishing_fixture.h"

namespace velmar::publishing::testing {
namespace {

std::string opened_message(const std::vector<std::string>& paths) {
  auto opened = open_post_media(paths);
  return opened ? std::string() : opened.error().message;
}

// The media rules, one case a row.
TEST_F(PublishingTest, MediaAreCheckedByPathAndAgainOnTheOpenFiles) {
  const std::string a = media_file("a.png", 10).string();
  // Exactly at the limit is accepted and one byte more is refused. The files are sparse, so their
  // size costs little disk space.
  const std::string big = media_file("big.mp4", kMaxMediaFileBytes).string();
  const std::string too_big = media_file("huge.mp4", kMaxMediaFileBytes + 1).string();
  // Two files of 400 MiB make 800 MiB, over the total of 640; the row expects the message about
  // the total, not the one about a single file.
  const std::string half1 = media_file("h1.mov", 400ull << 20).string();
  const std::string half2 = media_file("h2.mov", 400ull << 20).string();
  const std::string empty = media_file("empty.jpg", 0).string();
  const std::string upper = media_file("PHOTO.JPG", 5).string();
  const std::string heic = media_file("photo.heic", 5).string();
  const fs::path folder = files_ / "folder.png";
  fs::create_directory(folder);
  // The link leads to a valid picture, so its refusal can come only from being a link.
  const fs::path link = files_ / "link.png";
  fs::create_symlink(a, link);
  struct Case {
    std::vector<std::string> paths;
    std::string message;
  };
  // The rows also fix the order of checks. Five paths with a missing last one give the count
  // message, so the count comes before the file lookup; noext and .png are not on disk either, yet
  // the message is about their type.
  const std::vector<Case> cases = {
      {{}, ""},
      {{a, a, a, a}, ""},
      {{a, a, a, a, (files_ / "missing.png").string()}, "A post can include at most four media files"},
      {{big}, ""},
      {{too_big}, "Media file is too large: " + too_big},
      {{half1, half2}, "The post's pictures and videos are too large together (640 MB at most)"},
      {{empty}, "Media must be non-empty files within the post's size limit"},
      {{folder.string()}, "Media must be non-empty files within the post's size limit"},
      {{upper}, ""},
      {{heic}, "Unsupported media type: photo.heic"},
      {{(files_ / "noext").string()}, "Unsupported media type: noext"},
      {{(files_ / ".png").string()}, "Unsupported media type: .png"},
      {{(files_ / "missing.png").string()}, "Media file not found: " + (files_ / "missing.png").string()},
      // A link could point at any file the user can read: never followed.
      {{link.string()}, "Cannot read " + link.string() + "; finish editing it and retry"},
  };
  for (const Case& c : cases) EXPECT_EQ(opened_message(c.paths), c.message) << (c.paths.empty() ? "" : c.paths.back());
  EXPECT_EQ(media_type_of_path(upper), "image/jpeg");
  EXPECT_EQ(media_type_of_path("x.webm"), "video/webm");
}

// The digest covers each path and its bytes; a rename or an edit after
// approval changes it; hashing leaves the files at their start.
TEST_F(PublishingTest, TheDigestCoversPathsAndContent) {
  EXPECT_EQ(*compute_post_media_digest({}), sha256_hex(""));
  const fs::path a = media_file("a.png", 3, "abc");
  EXPECT_EQ(*compute_post_media_digest({a.string()}), sha256_hex(a.string() + "abc"));
  const std::string before = *compute_post_media_digest({a.string()});
  // Same length as before, so the size alone could not reveal the edit.
  velmar::testing::write_file(a, "abd");
  EXPECT_NE(*compute_post_media_digest({a.string()}), before);
  const fs::path moved = files_ / "b.png";
  // The first content is put back before the rename, which leaves the path as the sole difference.
  velmar::testing::write_file(a, "abc");
  fs::rename(a, moved);
  EXPECT_NE(*compute_post_media_digest({moved.string()}), before);

  auto opened = open_post_media({moved.string()});
  ASSERT_TRUE(opened);
  ASSERT_TRUE(hash_post_media(*opened));
  char first = 0;
  // This read continues at the descriptor's own offset; had hashing left it at the end, the read
  // would return 0.
  ASSERT_EQ(::read((*opened)[0].fd(), &first, 1), 1);
  EXPECT_EQ(first, 'a');
}

// Uploads read a range of the open file in 64 KiB chunks, never past it.
TEST_F(PublishingTest, MediaRangesAreReadFromTheOpenFile) {
  std::string bytes(200'000, '\0');
  // Multiplying by 7 and keeping the low byte gives 256 different values in a row, so a range that
  // starts a few bytes off does not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const fs::path file = files_ / "clip.mp4";
  velmar::testing::write_file(file, bytes);
  auto opened = open_post_media({file.string()});
  ASSERT_TRUE(opened);
  const OpenedMedia& media = (*opened)[0];
  EXPECT_EQ(read_approved_media_range(media, media.size(), 1).error().message, "Invalid media upload range");
  // UINT64_MAX + 2 wraps round to 1, which a plain sum compared with the size would accept.
  EXPECT_EQ(read_approved_media_range(media, UINT64_MAX, 2).error().message, "Invalid media upload range");
  auto empty = read_approved_media_range(media, media.size(), 0);
  ASSERT_TRUE(empty);
  // Larger than 64 KiB, so the chunk sizes below come from the range, not from the buffer.
  char buffer[100'000];
  EXPECT_EQ(*empty->read(buffer, sizeof buffer), 0u);

  // Swapped for another file after opening: the bytes still come from the
  // file that was opened (and hashed).
  fs::rename(file, files_ / "old.mp4");
  velmar::testing::write_file(file, "other");
  auto range = read_approved_media_range(media, 1000, 150'000);
  ASSERT_TRUE(range);
  std::vector<size_t> chunks;
  std::string got;
  for (;;) {
    auto n = range->read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    chunks.push_back(*n);
    got.append(buffer, *n);
  }
  // 150,000 - 2 * 65,536 = 18,928. The file goes on to byte 200,000, so it is the range that ends
  // the last chunk.
  EXPECT_EQ(chunks, (std::vector<size_t>{65'536, 65'536, 18'928}));
  EXPECT_EQ(got, bytes.substr(1000, 150'000));
  EXPECT_EQ(media_part_name("/a/b/photo.png"), "photo.png");
  EXPECT_EQ(media_part_name("/a/b/\xff\xfe.png"), "file");
}

// A refused reply names the step and the platform's own words, redacted.
TEST_F(PublishingTest, PlatformRepliesBecomeJsonOrOneMessage) {
  struct Case {
    int status;
    std::string body;
    std::string message;  // "" = success
  };
  // Any body that is not JSON adds nothing to the status. An error object with an empty message
  // does not fall back to the outer "message", while an error that is a bare string gives way to
  // "detail".
  const std::vector<Case> cases = {
      {201, "", ""},
      {200, "{\"id\":\"1\"}", ""},
      {500, "<html>oops</html>", "Step failed (HTTP 500)"},
      {400, "{\"error\":{\"message\":\"\"},\"message\":\"m\"}", "Step failed (HTTP 400)"},
      {404, "{\"title\":\"Not found\"}", "Step failed (HTTP 404): Not found"},
      {400, "{\"error\":\"invalid_grant\",\"detail\":\"d\"}", "Step failed (HTTP 400): d"},
      {400, "{\"error\":{\"message\":\"Invalid parameter\"}}", "Step failed (HTTP 400): Invalid parameter"},
  };
  for (const Case& c : cases) {
    auto reply = read_platform_reply("Step", c.status, c.body);
    EXPECT_EQ(reply ? std::string() : reply.error().message, c.message) << c.body;
  }
  EXPECT_EQ(*read_platform_reply("Step", 201, ""), nullptr);
  const std::string leaked = read_platform_reply("Step", 500, "{\"message\":\"bad access_token=EAAB12345678901234567890\"}").error().message;
  EXPECT_TRUE(leaked.starts_with("Step failed (HTTP 500): bad ")) << leaked;
  EXPECT_EQ(leaked.find("EAAB12345678901234567890"), std::string::npos) << leaked;
}

}  // namespace
}  // namespace velmar::publishing::testing
