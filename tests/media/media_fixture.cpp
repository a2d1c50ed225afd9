/*
 * Opens a workspace database in a temporary folder, adds project p1 to it, and writes the records
 * and files the media tests work on. SetUp has to run before add_project and add_run, since both
 * write through the store it opens. Pictures and sparse files go to a second folder, apart from
 * the workspace's own files.
 */
#include "media_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <vips/vips8>

#include "platform/keystore.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"

namespace velmar::media::testing {

void MediaTest::SetUp() {
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
  // A key cached by an earlier test in the process would come from another folder, so the cache is
  // dropped before the store opens.
  store::reset_data_key_cache_for_tests();
  database_ = dir_ / "workspace.sqlite3";
  auto opened = store::open_workspace_store(database_);
  ASSERT_TRUE(opened) << opened.error().message;
  services_ = health::new_workspace_services(std::move(*opened), dir_.path());
  add_project("p1");
}

void MediaTest::TearDown() {}

void MediaTest::add_project(const std::string& id, const std::string& name) {
  write("projects", Json{{"id", id}, {"name", name}});
}

Json MediaTest::add_run(const std::string& id, Json fields) {
  Json task = {{"id", id}, {"status", "running"}, {"mediaPreparation", true}, {"projectId", "p1"},
               {"conversationId", "c1"}, {"agentId", "a1"}, {"mediaProjects", {"p1"}}, {"mediaAssets", Json::array()}};
  // Fields of the caller replace defaults of the same name whole; lists are not merged.
  task.update(fields);
  write("tasks", task);
  return task;
}

fs::path MediaTest::sparse_file(const std::string& name, uint64_t size) {
  fs::path path = files_ / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  if (size > 0) {
    EXPECT_EQ(::pwrite(fd, "x", 1, 0), 1);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  }
  ::close(fd);
  return path;
}

fs::path MediaTest::picture(const std::string& name, int width, int height, const std::string& look, int seed) {
  static bool ready = VIPS_INIT("velmar-tests") == 0;
  EXPECT_TRUE(ready);
  vips::VImage image;
  if (look == "noise") {
    image = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("mean", 128.0)->set("sigma", 60.0)->set("seed", seed));
  } else {
    double level = look == "black" ? 0 : look == "white" ? 255 : 128;
    image = vips::VImage::black(width, height) + level;
  }
  // Both sources have one band of floats: the cast cuts noise outside 0 to 255, and three equal
  // bands make it a grey RGB picture.
  image = image.cast(VIPS_FORMAT_UCHAR).bandjoin({image.cast(VIPS_FORMAT_UCHAR), image.cast(VIPS_FORMAT_UCHAR)});
  image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  fs::path path = files_ / name;
  image.write_to_file(path.c_str());
  return path;
}

}  // namespace velmar::media::testing
