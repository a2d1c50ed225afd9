#pragma once
// A sealed workspace with projects, shared by the media tests, and pictures
// made with libvips for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "health/workspace_services.h"
#include "support/test_support.h"
#include "support/workspace_records.h"

namespace velmar::media::testing {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class MediaTest : public ::testing::Test, public velmar::testing::WorkspaceRecords {
 protected:
  void SetUp() override;
  void TearDown() override;
  store::WorkspaceStoreHandle records_store() const override { return services_.store; }

  // A project record; a run of it (status running, media preparation).
  void add_project(const std::string& id, const std::string& name = "Shop");
  Json add_run(const std::string& id, Json fields = Json::object());
  // A file of `size` bytes (sparse beyond the first byte).
  fs::path sparse_file(const std::string& name, uint64_t size);
  // A picture of w x h: "noise" (sharp), "grey", "black", "white".
  fs::path picture(const std::string& name, int width, int height, const std::string& look = "noise", int seed = 1);

  velmar::testing::TempDir dir_{"velmar media test"};
  velmar::testing::TempDir files_{"velmar media files"};
  health::WorkspaceServices services_;
  fs::path database_;
};

}  // namespace velmar::media::testing
