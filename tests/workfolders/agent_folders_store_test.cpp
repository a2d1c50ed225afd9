/*
 * Saves the allowed folders of a base folder into a real workspace file, lists them with their
 * allowed flags and reads the stored record, with the data key kept in the temporary folder.
 */
#include "workfolders/agent_folders_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keystore.h"
#include "store/entities.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::workfolders {
namespace {
namespace fs = std::filesystem;

// The allowed folders go through a real workspace file and come back sealed.
TEST(AgentFoldersOnTheWorkspace, SavedAndListedThroughTheStore) {
  velmar::testing::TempDir dir("guard-store");
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  // The data key is cached, so the cache is dropped once the variable names the new file; a key
  // from an earlier test could be used otherwise.
  store::reset_data_key_cache_for_tests();
  fs::create_directories(dir / "base/alpha");
  fs::create_directories(dir / "base/beta");
  {
    auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    WorkspaceAgentFoldersStore folders(*opened);
    ASSERT_TRUE(save_agent_folders(folders, (dir / "base").string(), {"beta"}));
    auto listed = list_agent_folders(folders, (dir / "base").string());
    ASSERT_TRUE(listed) << listed.error().message;
    // alpha is listed first and was not saved as allowed; beta is second and was.
    EXPECT_FALSE((*listed)["folders"][0]["allowed"].get<bool>());
    EXPECT_TRUE((*listed)["folders"][1]["allowed"].get<bool>());
    auto record = store::read_entity(*opened, store::EntityKind::settings, "agent-folders");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((**record)["allowed"], nlohmann::json({"beta"}));
  }
  // Done after the store has closed, so later tests do not inherit this key.
  store::reset_data_key_cache_for_tests();
  ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
}

}  // namespace
}  // namespace velmar::workfolders
