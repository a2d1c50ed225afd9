#pragma once
// Every store test works on a real workspace file in a fresh folder, with
// the data key in a key file of that folder (the key-file setting).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::store::testing {

using velmar::testing::TempDir;

inline void use_key_file(const std::filesystem::path& file) {
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), file.c_str(), 1);
  reset_data_key_cache_for_tests();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { use_key_file(key_file()); }
  void TearDown() override { reset_data_key_cache_for_tests(); }

  std::filesystem::path key_file() const { return dir_ / "data.key"; }
  std::filesystem::path workspace_path() const { return dir_ / "workspace.sqlite3"; }
  std::filesystem::path root() const { return dir_.path(); }

  WorkspaceStore open() {
    auto store = open_workspace_store(workspace_path());
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    if (!store) throw std::runtime_error("open failed");
    return std::move(*store);
  }

  // The first column of the first row of a query, as text.
  static std::string scalar(WorkspaceStore& store, const std::string& sql) {
    auto statement = store.connection.prepare_uncached(sql);
    if (!statement) return "<prepare failed>";
    auto row = statement->step();
    if (!row || !*row) return "<no row>";
    return statement->column_text(0);
  }

  TempDir dir_{"store"};
};

// A test with the workspace open for its whole length.
class OpenStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_.emplace(open());
  }
  void TearDown() override {
    store_.reset();
    StoreTest::TearDown();
  }
  WorkspaceStore& store() { return *store_; }
  // Closes and opens the workspace again, as a restart does.
  void reopen() {
    store_.reset();
    store_.emplace(open());
  }
  void put(std::string_view kind, const nlohmann::json& record) { ASSERT_TRUE(write_entity(store(), kind, record)); }
  // A conversation row with the given header, as an import leaves it.
  void put_conversation(const std::string& id, const nlohmann::json& header) {
    auto sealed = seal_json_value(header);
    ASSERT_TRUE(sealed);
    auto st = store().prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,'acc','openai',?2)");
    ASSERT_TRUE(st && st->bind_text(1, id) && st->bind_blob(2, *sealed) && st->run());
  }

  std::optional<WorkspaceStore> store_;
};

}  // namespace velmar::store::testing
