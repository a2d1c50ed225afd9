/*
 * Checks how values are sealed with the workspace's data key, and what happens when that key is
 * missing, damaged, replaced or out of reach. The DataKeyTest cases start with a key already made
 * and seal values directly; the StoreTest cases arrange the key themselves, several of them
 * through a whole store. An opened key can stay cached in the process, so tests that delete the
 * key file also call reset_data_key_cache_for_tests() before they open again.
 */
#include <sys/stat.h>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

class DataKeyTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base set-up runs before root() is used. If the ASSERT below fails, GoogleTest skips the
    // test body, so no test here runs without a key.
    StoreTest::SetUp();
    // A workspace folder without data: the first open makes the key.
    ASSERT_TRUE(open_data_key(root(), DataKeyAccess::create_if_no_sealed_data));
  }
};

TEST_F(DataKeyTest, EnvelopeLayoutAndRoundTrip) {
  auto empty = apply_data_key("", true);
  ASSERT_TRUE(empty);
  // Sealing adds 32 bytes to any text: 4 for the magic, the other 28 for nonce and tag. An empty
  // text therefore gives exactly 32 bytes and must open as an empty text, not as an error.
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_EQ(empty->substr(0, 4), "VLM1");
  auto back = apply_data_key(*empty, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "");

  auto a = seal_json_value(json{{"b", 1}, {"a", "é"}});
  auto b = seal_json_value(json{{"b", 1}, {"a", "é"}});
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "every seal has a fresh nonce";
  // Keys are dumped in sorted order, whatever order they were given in, and é takes two bytes in
  // UTF-8. The text is thus 16 bytes and its envelope 48.
  EXPECT_EQ(a->size(), std::string(R"({"a":"é","b":1})").size() + 32);
  auto opened = open_json_value(*a);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (json{{"a", "é"}, {"b", 1}}));
}

TEST_F(DataKeyTest, DamagedEnvelopesAreRefused) {
  auto sealed = apply_data_key("hello sealed world", true);
  ASSERT_TRUE(sealed);
  // Every single flipped byte (magic, nonce, ciphertext, tag) fails.
  for (size_t i = 0; i < sealed->size(); ++i) {
    std::string damaged = *sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    auto result = apply_data_key(damaged, false);
    ASSERT_FALSE(result) << "byte " << i;
    EXPECT_EQ(result.error().message, kDataProtectionFailed);
  }
  // 31 bytes is one short of the smallest envelope; the 40-byte text is long enough but has the
  // wrong magic; the last one lacks its final byte (49 of 50). All three must give the same
  // message as a flipped byte.
  for (std::string bad : {std::string(31, 'x'), "XXXX" + std::string(36, '\0'), sealed->substr(0, sealed->size() - 1)}) {
    auto result = apply_data_key(bad, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kDataProtectionFailed);
  }
}

TEST_F(DataKeyTest, JsonFormsReportTheirOwnTexts) {
  // apply_data_key() does not ask for JSON, so this envelope opens correctly and the failure comes
  // from parsing the text inside. Hence a message other than kDataProtectionFailed.
  auto not_json = apply_data_key("{not json", true);
  ASSERT_TRUE(not_json);
  auto opened = open_json_value(*not_json);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Invalid encrypted data");
  // A json value accepts these bytes, but they are not valid UTF-8 and nlohmann::json throws when
  // it dumps them. The caller must get an error result, not that exception.
  auto invalid = seal_json_value(json(std::string("\xff\xfe")));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid data");
}

TEST_F(DataKeyTest, KeyFileIsMadeOnceWithMode0600AndReusedByTheNextProcess) {
  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(velmar::testing::read_file(key_file()).size(), 32u);
  auto sealed = seal_json_value(json{{"x", 1}});
  ASSERT_TRUE(sealed);
  // A new process: nothing cached, the key comes from the same file.
  reset_data_key_cache_for_tests();
  auto opened = open_json_value(*sealed);
  ASSERT_TRUE(opened) << opened.error().message;
}

TEST_F(DataKeyTest, AWrongKeyOpensNothing) {
  auto sealed = seal_json_value(json{{"x", 1}});
  ASSERT_TRUE(sealed);
  TempDir other("store-otherkey");
  // No file exists at this path yet, so open_data_key() makes a second key there. The envelope
  // itself is untouched, which leaves the changed key as the reason for the refusal.
  use_key_file(other / "other.key");
  ASSERT_TRUE(open_data_key(other.path(), DataKeyAccess::create_if_no_sealed_data));
  auto opened = open_json_value(*sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, kDataProtectionFailed);
}

TEST_F(StoreTest, DamagedKeyIsReportedAndNotOverwritten) {
  // 16 bytes is half a key. The mode is set to 0600 so that the length is refused, not the
  // permissions.
  velmar::testing::write_file(key_file(), std::string(16, 'k'));
  ::chmod(key_file().c_str(), 0600);
  auto result = open_data_key(root(), DataKeyAccess::create_if_no_sealed_data);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The Velmar key in the key file " + key_file().string() + " is damaged; local data was not reset");
  EXPECT_EQ(velmar::testing::read_file(key_file()), std::string(16, 'k'));
}

TEST_F(StoreTest, KeyFileReadableByOthersIsRefused) {
  velmar::testing::write_file(key_file(), std::string(32, 'k'));
  ::chmod(key_file().c_str(), 0644);
  auto result = open_data_key(root(), DataKeyAccess::create_if_no_sealed_data);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("mode 0600"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("local data was not reset"), std::string::npos);
}

TEST_F(StoreTest, MissingKeyIsNotRemadeOverSealedData) {
  { auto store = open(); ASSERT_TRUE(write_entity(store, "memory", json{{"id", "n1"}, {"text", "kept"}})); }
  std::string before = velmar::testing::read_file(workspace_path());
  std::filesystem::remove(key_file());  // the key store lost its key
  reset_data_key_cache_for_tests();
  auto reopened = open_workspace_store(workspace_path());
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message,
            "The Velmar key is missing from the key file " + key_file().string() +
                ", but this workspace holds data sealed with it; nothing was reset. Restore the key and start Velmar "
                "again");
  EXPECT_FALSE(std::filesystem::exists(key_file())) << "no replacement key may be made";
  EXPECT_EQ(velmar::testing::read_file(workspace_path()), before);
}

TEST_F(StoreTest, ToolServerOpensNeverMakeAKey) {
  { auto store = open(); ASSERT_TRUE(write_entity(store, "settings", json{{"id", "a"}})); }
  std::filesystem::remove(key_file());
  reset_data_key_cache_for_tests();
  // This open succeeds without a key; the lack shows only when a row has to be unsealed.
  auto store = open_workspace_store_read_only(workspace_path());
  ASSERT_TRUE(store);
  auto read = read_entity(*store, "settings", "a");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("The Velmar key is not in the key file"), std::string::npos)
      << read.error().message;
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(StoreTest, KeyStoreUnavailableIsToldApartFromNoKey) {
  ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
  // getenv() may return null, which std::string cannot take. The value is copied because later
  // setenv() and unsetenv() calls can make the returned pointer invalid.
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", root().c_str(), 1);
  reset_data_key_cache_for_tests();
  auto result = open_data_key(root(), DataKeyAccess::create_if_no_sealed_data);
  // Both variables are put back before the first ASSERT, which would leave the test early on
  // failure. A bus address that was unset needs no step, but XDG_RUNTIME_DIR was overwritten and
  // so has to be removed again.
  if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Velmar cannot reach the keyring (no Secret Service is running), so it cannot read its key. Start the "
            "keyring, or set VELMAR_DATA_KEY_FILE, and start Velmar again; local data was not reset");
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST(UnixNow, IsWholeSecondsSinceTheEpoch) {
  auto now = unix_now_secs();
  EXPECT_GT(now, 1'700'000'000u);
}

}  // namespace
}  // namespace velmar::store::testing

namespace velmar::store::testing {
namespace {

TEST_F(StoreTest, AWorkspaceUnderAnotherKeyIsRefusedAndKept) {
  { auto store = open(); ASSERT_TRUE(write_entity(store, "memory", nlohmann::json{{"id", "n1"}, {"text", "kept"}})); }
  std::string good_key = velmar::testing::read_file(key_file());
  std::filesystem::remove(key_file());
  // This key has the right length and mode, so the file itself is acceptable and the refusal must
  // come from the data sealed under the other key.
  velmar::testing::write_file(key_file(), std::string(32, '\x42'));
  ::chmod(key_file().c_str(), 0600);
  reset_data_key_cache_for_tests();
  auto wrong = open_workspace_store(workspace_path());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, kDataProtectionFailed);
  std::filesystem::remove(key_file());
  velmar::testing::write_file(key_file(), good_key);
  ::chmod(key_file().c_str(), 0600);
  reset_data_key_cache_for_tests();
  auto store = open();
  auto note = read_entity(store, "memory", "n1");
  ASSERT_TRUE(note && note->has_value());
  EXPECT_EQ((**note)["text"], "kept");
}

TEST_F(StoreTest, ADamagedPayloadFailsOnlyItsOwnRead) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "agents", nlohmann::json{{"id", "a1"}, {"name", "One"}}));
  ASSERT_TRUE(write_entity(store, "agents", nlohmann::json{{"id", "a2"}, {"name", "Two"}}));
  // Flip every bit of one byte of the stored ciphertext: whatever it held,
  // it now differs.
  std::string payload;
  {
    // Plain SQL is used for reading and writing because write_entity() would seal the record
    // afresh. The inner scope ends the SELECT before the UPDATE is prepared.
    auto read = store.prepare("SELECT payload FROM agents WHERE id='a1'");
    ASSERT_TRUE(read && read->step().value_or(false));
    payload = read->column_blob(0);
  }
  ASSERT_GT(payload.size(), 20u);
  payload[20] = static_cast<char>(~static_cast<unsigned char>(payload[20]));
  auto write = store.prepare("UPDATE agents SET payload=?1 WHERE id='a1'");
  ASSERT_TRUE(write && write->bind_blob(1, payload) && write->run());
  auto damaged = read_entity(store, "agents", "a1");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, kDataProtectionFailed);
  EXPECT_TRUE(read_entity(store, "agents", "a2")->has_value());
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM agents"), "2") << "nothing is reset";
}

TEST_F(StoreTest, ClearingCachesStartsANewTaskEpoch) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "tasks", nlohmann::json{{"id", "t1"}, {"status", "completed"}}));
  ASSERT_TRUE(list_entities(store, "tasks"));
  ASSERT_TRUE(load_task_summaries(store));
  std::string epoch = store.task_delta.epoch;
  store.restore_preview = RestorePreview{"p", "t", nullptr};
  clear_store_caches(store);
  // The generation starts again at 0, so a number alone could match one from before the clearing.
  // The changed epoch tells the two counts apart.
  EXPECT_NE(store.task_delta.epoch, epoch);
  EXPECT_EQ(store.task_delta.generation, 0u);
  EXPECT_TRUE(store.task_summaries.empty());
  EXPECT_FALSE(store.task_list.has_value());
  EXPECT_EQ(store.payload_cache.total, 0u);
  EXPECT_FALSE(store.restore_preview.has_value());
}

}  // namespace
}  // namespace velmar::store::testing
