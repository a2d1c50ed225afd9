#pragma once
// A sealed workspace for the publishing tests, media files in a folder of
// their own and a channel maker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/keystore.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/workspace_records.h"

namespace velmar::publishing::testing {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The platforms' real hosts reached at a test's stand-in, for the paths
// that take their network from the environment (the window's command).
class StandInEnvironment {
 public:
  StandInEnvironment(int port, const std::string& ca_file) {
    ::setenv("VELMAR_TEST_PUBLISHING_CONNECT", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("VELMAR_TEST_PUBLISHING_AUTHORITY", ca_file.c_str(), 1);
  }
  ~StandInEnvironment() {
    ::unsetenv("VELMAR_TEST_PUBLISHING_CONNECT");
    ::unsetenv("VELMAR_TEST_PUBLISHING_AUTHORITY");
  }
  StandInEnvironment(const StandInEnvironment&) = delete;
  StandInEnvironment& operator=(const StandInEnvironment&) = delete;
};

// A header's value in a request a stand-in saw (names in lower case).
inline std::string header_of(const std::string& head, const std::string& name) {
  std::string lower_head;
  for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower_head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

class PublishingTest : public ::testing::Test, public velmar::testing::WorkspaceRecords {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = store::make_workspace_handle(std::move(*opened));
  }
  void TearDown() override { store::reset_data_key_cache_for_tests(); }
  store::WorkspaceStoreHandle records_store() const override { return store_; }

  // A file of `size` bytes (sparse after the first bytes) in the media folder.
  fs::path media_file(const std::string& name, uint64_t size, const std::string& start = "x") {
    fs::path path = files_ / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    if (size > 0) {
      const size_t head = std::min<uint64_t>(size, start.size());
      EXPECT_EQ(::write(fd, start.data(), head), static_cast<ssize_t>(head));
      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    }
    ::close(fd);
    return path;
  }
  // An enabled Discord channel that publishes by itself.
  Json channel(const std::string& id, Json fields = Json::object()) {
    Json record = {{"id", "publish-channel:" + id},
                   {"kind", "publish-channel"},
                   {"name", "Channel " + id},
                   {"platform", "discord"},
                   {"projectId", "p1"},
                   {"enabled", true},
                   {"mode", "auto"},
                   {"dailyLimit", 5},
                   {"credentials", {{"webhook", "https://discord.com/api/webhooks/1/secret-token-value"}}}};
    record.update(fields);
    return record;
  }

  velmar::testing::TempDir dir_{"velmar publishing test"};
  velmar::testing::TempDir files_{"velmar publishing media"};
  store::WorkspaceStoreHandle store_;
};

}  // namespace velmar::publishing::testing
