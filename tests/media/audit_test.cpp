// The library audit on real pictures decoded by libvips: duplicate groups
// and the weak-picture reasons, with videos and unreadable files aside.
#include "media/audit.h"
#include "media/library.h"
#include "media_fixture.h"

namespace velmar::media::testing {
namespace {

class Audit : public MediaTest {
 protected:
  // Copies the file into project p1 and returns the new item's id, or an empty string once the
  // failure is recorded.
  std::string add(const fs::path& file) {
    auto made = copy_media_into_library(services_, "p1", file, std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::string((*made)["id"]) : std::string();
  }
  Json audit() {
    auto report = audit_picture_library(services_, "p1");
    EXPECT_TRUE(report) << report.error().message;
    return report ? *report : Json();
  }
  // Returns an empty array for a picture that is not in the weak list, so comparing with an empty
  // array means "not reported as weak".
  Json reasons_of(const Json& report, const std::string& id) {
    for (const Json& weak : report["weak"])
      if (weak["id"] == id) return weak["reasons"];
    return Json::array();
  }
};

TEST_F(Audit, OnlyVideosGiveAnEmptyReport) {
  // A video counts neither as checked nor as skipped.
  add(sparse_file("clip.mp4", 10));
  Json report = audit();
  EXPECT_EQ(report["checked"], 0);
  EXPECT_EQ(report["skipped"], 0);
  EXPECT_EQ(report["duplicateGroups"], Json::array());
  EXPECT_EQ(report["weak"], Json::array());
  EXPECT_TRUE(std::string(report["note"]).ends_with("Nothing was deleted or changed."));
}

TEST_F(Audit, DuplicatesAndWeakPictures) {
  const fs::path photo = picture("photo.png", 1200, 900, "noise", 1);
  const std::string first = add(photo);
  // The same file added twice gives two items, which the audit has to put in one group.
  const std::string again = add(photo);
  const std::string other = add(picture("other.png", 1200, 900, "noise", 2));
  // One pixel under the 800 of the short side; the square below is well over it. The last argument
  // varies the noise so that these pictures are not duplicates.
  const std::string small = add(picture("small.png", 1080, 799, "noise", 3));
  const std::string square = add(picture("square.png", 1080, 1080, "noise", 4));
  const std::string black = add(picture("black.png", 900, 900, "black"));
  const std::string white = add(picture("white.png", 900, 900, "white"));
  const std::string strip = add(picture("strip.png", 3000, 20, "noise", 5));
  const std::string broken = add(sparse_file("broken.jpg", 50));
  const std::string gone = add(picture("gone.png", 900, 900, "noise", 6));
  // Only the file goes; the record stays, so the audit meets an item it cannot open.
  fs::remove(std::string((*read("attachments", gone))["path"]));

  Json report = audit();
  // Ten items were added: eight decode, and the broken and the removed one are skipped.
  EXPECT_EQ(report["checked"], 8);
  EXPECT_EQ(report["skipped"], 2);
  bool grouped = false;
  for (const Json& group : report["duplicateGroups"]) {
    std::vector<std::string> ids;
    for (const Json& member : group) ids.push_back(member["id"]);
    // Only the group holding the first photo is examined closely, because the plain pictures may
    // form groups of their own.
    if (std::find(ids.begin(), ids.end(), first) != ids.end()) {
      grouped = true;
      EXPECT_NE(std::find(ids.begin(), ids.end(), again), ids.end());
      EXPECT_EQ(std::find(ids.begin(), ids.end(), other), ids.end());
      EXPECT_EQ(group[0]["name"], "photo.png");
    }
    for (const std::string& id : ids) EXPECT_NE(id, gone);
  }
  EXPECT_TRUE(grouped);
  // The braces make an array with one reason, not a plain string.
  EXPECT_EQ(reasons_of(report, small), (Json{"low resolution (short side under 800 px)"}));
  EXPECT_EQ(reasons_of(report, square), Json::array());
  EXPECT_EQ(reasons_of(report, black), (Json{"looks blurry", "very dark"}));
  EXPECT_EQ(reasons_of(report, white), (Json{"looks blurry", "washed out / overexposed"}));
  Json strip_reasons = reasons_of(report, strip);
  // The strip's short side is 20 pixels, so other reasons may stand beside this one; only the blur
  // is looked for.
  EXPECT_NE(std::find(strip_reasons.begin(), strip_reasons.end(), "looks blurry"), strip_reasons.end());
  EXPECT_EQ(reasons_of(report, first), Json::array());
}

// The records are written directly and share one path, which avoids making 205 pictures. The sum
// is compared because the limit covers checked and skipped items together.
TEST_F(Audit, AtMostTwoHundredPicturesAreConsidered) {
  for (int i = 0; i < 205; ++i)
    write("attachments", Json{{"id", "media-x" + std::to_string(i)}, {"kind", "promotion-asset"}, {"projectId", "p1"},
                              {"type", "image"}, {"path", (files_ / "elsewhere.png").string()}});
  Json report = audit();
  EXPECT_EQ(report["checked"].get<int>() + report["skipped"].get<int>(), 200);
}

}  // namespace
}  // namespace velmar::media::testing
