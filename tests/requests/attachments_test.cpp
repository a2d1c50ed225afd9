/*
 * Checks how attached files are copied into a folder of the request's own before it can wait for
 * approval. The tests write a task with preparing(), hand it with a list of paths to
 * prepare_request_attachments, and then look at the answer, the stored task, its approval or the
 * copied files. Some tests replace the image loader in services_->neighbours, to get fixed bytes,
 * a very large copy or a change in the middle of the work.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "requests/attachments.h"
#include "requests/prepare_request.h"
#include "request_fixture.h"

namespace velmar::requests::testing {
namespace {

namespace fs = std::filesystem;

class AttachmentsTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    add_account("codex-1", "codex");
    chat_ = new_chat("codex-1");
    fs::create_directories(dir_ / "in");
  }

  // The content is only the letter p repeated, which no image decoder accepts, so just the
  // extension makes such a file look like a picture.
  fs::path file(const std::string& name, size_t size = 10) {
    fs::path path = dir_ / "in" / name;
    velmar::testing::write_file(path, std::string(size, 'p'));
    return path;
  }

  // A request written as preparation leaves it with files attached.
  Json preparing(size_t files) {
    // Only the number of files goes in here; the paths follow later, in the call to
    // prepare_request_attachments.
    RequestArgs a;
    a.conversation_id = chat_;
    a.account_id = "codex-1";
    a.prompt = "Look at these";
    a.attachment_count = files;
    // The guard ends with this helper, so the test does not hold the store's lock when it starts
    // the copying.
    auto guard = lock();
    auto prepared = prepare_request_in_savepoint(services_->neighbours, services_->root, guard.store(), a);
    if (!prepared) throw std::runtime_error(prepared.error().message);
    return *prepared;
  }

  std::string chat_;
};

TEST_F(AttachmentsTest, PicturesAreCopiedForTheRunAndOtherFilesStored) {
  // Matches lower-case .png only, so shot.PNG and anim.gif both go through the branch for pictures
  // that could not be converted.
  services_->neighbours.load_image_as_jpeg = [](const fs::path& path) -> std::optional<std::string> {
    if (path.extension() == ".png") return std::string("JPEGDATA");
    return std::nullopt;
  };
  fs::path png = file("shot.PNG");
  fs::path png_lower = file("b.png");
  fs::path gif = file("anim.gif");
  fs::path text = file("notes.txt");
  Json t = preparing(4);
  // Pictures come first in the answer and keep their order, other files follow. Here b.png,
  // anim.gif, notes.txt, shot.PNG become 0.jpg, 1.gif, 2.png and then the text file, which moves
  // from third to last place.
  auto ready = prepare_request_attachments(*services_, t, {png_lower, gif, text, png});
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ((*ready)["status"], "waiting-approval");
  const Json& list = (*ready)["attachments"];
  ASSERT_EQ(list.size(), 4u);
  std::string id = t["id"];
  fs::path folder = dir_ / "attachments" / id;
  // The whole object is compared, so a picture has a name and a path and no kind; only the text
  // file below is checked for one.
  EXPECT_EQ(list[0], (Json{{"name", "b.png"}, {"path", (folder / "0.jpg").string()}}));
  EXPECT_EQ(list[1], (Json{{"name", "anim.gif"}, {"path", (folder / "1.gif").string()}}));
  EXPECT_EQ(list[2]["name"], "shot.PNG");
  EXPECT_EQ(list[2]["path"], (folder / "2.png").string());  // not converted: own lower-case extension
  EXPECT_EQ(list[3]["name"], "notes.txt");
  EXPECT_EQ(list[3]["kind"], "file");
  EXPECT_EQ(velmar::testing::read_file(folder / "0.jpg"), "JPEGDATA");
  EXPECT_EQ(read("approvals", id).value()["status"], "pending");
  EXPECT_EQ(task(id)["status"], "waiting-approval");
}

TEST_F(AttachmentsTest, ARealPictureBecomesAJpegCopy) {
  fs::path png = velmar::testing::fixtures_dir() / "requests" / "red-4x4.png";
  fs::path broken = file("broken.png");
  Json t = preparing(2);
  auto ready = prepare_request_attachments(*services_, t, {png, broken});
  ASSERT_TRUE(ready) << ready.error().message;
  fs::path folder = dir_ / "attachments" / t["id"].get<std::string>();
  EXPECT_EQ((*ready)["attachments"][0]["path"], (folder / "0.jpg").string());
  // FF D8 are the first two bytes of a JPEG file, which shows that the PNG was really converted
  // and not just renamed.
  EXPECT_TRUE(velmar::testing::read_file(folder / "0.jpg").starts_with("\xFF\xD8"));
  EXPECT_EQ((*ready)["attachments"][1]["path"], (folder / "1.png").string());  // undecodable: copied as it is
  EXPECT_EQ(velmar::testing::read_file(folder / "1.png"), std::string(10, 'p'));
}

TEST_F(AttachmentsTest, PictureLimitsFailTheRequest) {
  struct Case {
    std::string name;
    std::function<std::vector<fs::path>()> paths;
    std::string message;
  };
  // One copy is 8 x 1,048,576 = 8,388,608 bytes. Two make 16,777,216 and fit in 20 MB, three make
  // 25,165,824 and do not, though the source files have ten bytes each: the size of the copies
  // counts.
  services_->neighbours.load_image_as_jpeg = [](const fs::path&) -> std::optional<std::string> {
    return std::string(8u << 20, 'j');
  };
  const std::vector<Case> cases = {
      {"21 pictures", [&] {
         // These 21 copies would break the size limit too, but the expected message is about the
         // number, so the count has to be checked first.
         std::vector<fs::path> p;
         for (int i = 0; i < 21; ++i) p.push_back(file("p" + std::to_string(i) + ".jpg"));
         return p;
       }, "Attach at most 20 images"},
      {"three 8 MiB copies", [&] { return std::vector<fs::path>{file("a.jpg"), file("b.jpg"), file("c.jpg")}; },
       "Images in one message can have at most 20 MB together; send them in parts"},
      {"link to another kind", [&] {
         // The link is called .png and the stub loader would convert it, yet it is refused: what
         // the link points to must be a picture as well.
         fs::path target = file("real.txt");
         fs::path link = dir_ / "in" / "fake.png";
         fs::create_symlink(target, link);
         return std::vector<fs::path>{link};
       }, "Attach PNG, JPEG, WebP or GIF images"},
      {"gone", [&] { return std::vector<fs::path>{dir_ / "in" / "missing.webp"}; }, "An attached image no longer exists"},
  };
  for (const Case& c : cases) {
    Json t = preparing(1);
    std::string id = t["id"];
    auto result = prepare_request_attachments(*services_, t, c.paths());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    // A failure has to reach the store and not only the caller. The task gets its end time and the
    // approval is rejected, so nothing is left waiting for a decision.
    Json stored = task(id);
    EXPECT_EQ(stored["status"], "failed") << c.name;
    EXPECT_EQ(stored["error"], c.message);
    EXPECT_TRUE(stored["finishedAt"].is_number());
    EXPECT_EQ(read("approvals", id).value()["status"], "rejected");
  }
}

TEST_F(AttachmentsTest, TwentyPicturesPassAndAnEmptyListChangesNothing) {
  std::vector<fs::path> paths;
  // Twenty is the last number allowed; the case above fails with 21.
  for (int i = 0; i < 20; ++i) paths.push_back(file("p" + std::to_string(i) + ".webp"));
  Json t = preparing(20);
  auto ready = prepare_request_attachments(*services_, t, paths);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ((*ready)["attachments"].size(), 20u);

  // This task is not being prepared, yet an empty list returns it unchanged. The same task with
  // one file is refused, so the test for an empty list must come before the one for the status.
  Json untouched = {{"status", "queued"}, {"id", "x"}};
  EXPECT_EQ(*prepare_request_attachments(*services_, untouched, {}), untouched);
  EXPECT_EQ(prepare_request_attachments(*services_, untouched, {file("a.png")}).error().message,
            "The attachment request is not being prepared");
}

TEST_F(AttachmentsTest, ARequestCancelledDuringCopyingStaysCancelled) {
  Json t = preparing(1);
  std::string id = t["id"];
  // The loader serves as a hook that cancels the stored task while its files are being copied. The
  // copy in t still has the old status, so the code must read the task again before it writes, or
  // the cancellation would be lost.
  services_->neighbours.load_image_as_jpeg = [&](const fs::path&) -> std::optional<std::string> {
    Json stored = task(id);
    stored["status"] = "cancelled";
    write("tasks", stored);
    return std::nullopt;
  };
  EXPECT_EQ(prepare_request_attachments(*services_, t, {file("a.png")}).error().message,
            "The attachment request is no longer active");
  EXPECT_EQ(status_of(id), "cancelled");
}

TEST_F(AttachmentsTest, MarketingAgentNeedsAProject) {
  Json t = preparing(1);
  // The flag is set only on the copy passed in, not in the store, so the check has to read its
  // argument; the failure is still written to the stored task.
  t["mediaAgent"] = true;
  EXPECT_EQ(prepare_request_attachments(*services_, t, {file("a.png")}).error().message,
            "Choose a project for the marketing agent");
  EXPECT_EQ(status_of(t["id"].get<std::string>()), "failed");
}

}  // namespace
}  // namespace velmar::requests::testing
