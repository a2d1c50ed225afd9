/*
 * Tests the preferences database: which values each key accepts, how they are sealed and loaded,
 * and how they reach the workspace store. Values go in through save_preference, which validates
 * them, or through put_raw, which skips that check to plant data a save would refuse.
 * load_preferences then skips some unusable entries and fails on others. The later tests cover a
 * database marked as newer, a PreferencesStore whose callback throws, and the snapshot that copies
 * the preferences into a workspace entity.
 */
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

class PreferencesTest : public StoreTest {
 protected:
  // The snapshot test hands over only the workspace store, so this must be the path where
  // snapshot_local_preferences looks for the file.
  std::filesystem::path prefs_path() const { return root() / "halyx-v1.sqlite3"; }
  Connection open_prefs() {
    auto connection = open_preferences_db(prefs_path());
    EXPECT_TRUE(connection) << (connection ? "" : connection.error().message);
    return std::move(*connection);
  }
  // Stores a sealed value without validation, as a newer release might.
  static void put_raw(Connection& connection, const std::string& key, const std::string& value) {
    // The flag picks the direction: true seals the value, false opens it again, as
    // NewerValuesAreKeptAndSkipped does when it reads the row back.
    auto sealed = apply_data_key(value, true);
    auto statement = connection.prepare("INSERT OR REPLACE INTO state(key,value) VALUES(?1,?2)");
    ASSERT_TRUE(sealed && statement && statement->bind_text(1, key) && statement->bind_blob(2, *sealed) && statement->run());
  }
};

TEST(PreferenceRules, EachKeyHasItsForm) {
  struct Case {
    const char* key;
    std::string value;
    const char* error;  // nullptr: accepted
  };
  // Several rows sit right at a limit: 200 characters pass for dockScreens while 201 fail for
  // topBarPins, and a seenVersion of 20 bytes passes while 21 fail. The last row is one byte over
  // 8 MiB (8388608). It is all spaces, yet the error is not "Invalid state JSON", so size is
  // checked before the JSON is parsed. An oversized value and an unknown key share one message.
  std::vector<Case> cases = {
      {"lang", "en", nullptr},
      {"lang", "EN", "Invalid language"},
      {"lang", "eng", "Invalid language"},
      {"look", "bento", nullptr},
      {"look", "glass", "Invalid look"},
      {"theme", "porcelain", nullptr},
      {"theme", "neon", "Invalid theme"},
      {"iconSet", "telemetry", nullptr},
      {"iconSet", "retro", "Invalid icon set"},
      {"topBarPins", "chats,agents", nullptr},
      {"topBarPins", "Chats,agents", "Invalid top bar preference"},
      {"topBarPins", "chats, agents", "Invalid top bar preference"},
      {"topBarPins", std::string(201, 'a'), "Invalid top bar preference"},
      {"dockScreens", std::string(200, 'a'), nullptr},
      {"dockScreens", "a;b", "Invalid dock preference"},
      {"dockScreensVersion", "2", nullptr},
      {"dockScreensVersion", "3", "Invalid dock preference version"},
      {"compactDock", "1", nullptr},
      {"nameDayCountry", "cz", nullptr},
      {"nameDayCountry", "off", nullptr},
      {"nameDayCountry", "CZ", "Invalid name-day country"},
      {"nameDayCountry", "", "Invalid name-day country"},
      {"nameDayCountry", "xx", "Invalid name-day country"},
      {"advancedMode", "2", "Invalid dock preference"},
      {"seenVersion", "1.4.0", nullptr},
      {"seenVersion", "1.4.0-rc.1+build.5", nullptr},
      {"seenVersion", "1.4", "Invalid version"},
      {"seenVersion", "01.4.0", "Invalid version"},
      {"seenVersion", "1.4.0-beta.long.tail", nullptr},  // 20 bytes
      {"seenVersion", "1.4.0-beta.long.tails", "Invalid version"},
      {"agents", R"({"version":1,"value":[]})", nullptr},
      {"chatDrafts", "{broken", "Invalid state JSON"},
      {"conversations", R"({"version":2,"value":{}})", "Unsupported state version"},
      {"review", R"({"version":1})", "Unsupported state version"},
      {"review", R"([1])", "Unsupported state version"},
      {"window", "x", "Unsupported local data entry"},
      {"agents", std::string(8'388'609, ' '), "Unsupported local data entry"},
  };
  for (const auto& c : cases) {
    auto result = validate_preference(c.key, c.value);
    if (!c.error) {
      EXPECT_TRUE(result) << c.key << "=" << c.value.substr(0, 40) << ": " << result.error().message;
    } else {
      // This has to be an ASSERT, because the next line reads error(), which exists only on a
      // refused value. Values are cut to 40 characters to keep the 8 MiB case out of the output.
      ASSERT_FALSE(result) << c.key << "=" << c.value.substr(0, 40);
      EXPECT_EQ(result.error().message, c.error) << c.key << "=" << c.value.substr(0, 40);
    }
  }
  // Only a version above 1 counts as newer here; version 1, a negative version and text that is
  // not JSON do not.
  EXPECT_TRUE(is_newer_preference(R"({"version":2,"value":1})"));
  EXPECT_FALSE(is_newer_preference(R"({"version":1})"));
  EXPECT_FALSE(is_newer_preference(R"({"version":-3})"));
  EXPECT_FALSE(is_newer_preference("dark"));
}

TEST_F(PreferencesTest, SavedValuesLoadBackSealed) {
  auto connection = open_prefs();
  ASSERT_TRUE(save_preference(connection, "theme", "ocean"));
  ASSERT_TRUE(save_preference(connection, "lang", "cs"));
  ASSERT_TRUE(save_preference(connection, "lang", "de"));
  auto refused = save_preference(connection, "theme", "neon");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid theme");
  auto loaded = load_preferences(connection);
  ASSERT_TRUE(loaded);
  // The second save of lang replaced the first, and the refused "neon" left "ocean" in place.
  EXPECT_EQ(*loaded, (std::map<std::string, std::string>{{"lang", "de"}, {"theme", "ocean"}}));
  auto raw = connection.prepare("SELECT value FROM state WHERE key='theme'");
  ASSERT_TRUE(raw && *raw->step());
  // The stored bytes begin with the seal's marker instead of the plain text "ocean".
  EXPECT_EQ(raw->column_blob(0).substr(0, 4), "VLM1");
}

TEST_F(PreferencesTest, NewerValuesAreKeptAndSkipped) {
  auto connection = open_prefs();
  const std::string newer = R"({"version":2,"value":{"layout":"future"}})";
  put_raw(connection, "agents", newer);
  put_raw(connection, "theme", "retired-theme");
  put_raw(connection, "unknownKey", "ignored");
  ASSERT_TRUE(save_preference(connection, "look", "prism"));
  auto loaded = load_preferences(connection);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The newer agents value, the theme that is no longer accepted and the unknown key are all left
  // out without failing the load.
  EXPECT_EQ(*loaded, (std::map<std::string, std::string>{{"look", "prism"}}));
  // This value is valid by itself; it is refused because the stored row has version 2, and
  // overwriting it would lose the newer data.
  auto refused = save_preference(connection, "agents", R"({"version":1,"value":[]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "This preference was saved by a newer Velmar version; its data was kept");
  auto kept = connection.prepare("SELECT value FROM state WHERE key='agents'");
  ASSERT_TRUE(kept && *kept->step());
  EXPECT_EQ(*apply_data_key(kept->column_blob_view(0), false), newer);
  // A damaged value of another key fails the whole load.
  put_raw(connection, "lang", "xx");
  // Unlike the retired theme, a bad lang is an error. "xx" has the right shape of two lowercase
  // letters, so the language must also be a known one.
  auto failed = load_preferences(connection);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Invalid language");
}

TEST_F(PreferencesTest, NewerDatabaseIsRefused) {
  {
    // The inner scope closes this connection before open_preferences_db opens the same file.
    auto db = Connection::open(prefs_path().string(), OpenMode::read_write_create);
    ASSERT_TRUE(db && db->exec("PRAGMA user_version=2"));
  }
  auto connection = open_preferences_db(prefs_path());
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "Database is from a newer Velmar version");
}

TEST_F(PreferencesTest, CommandBodiesLockAndReportStorageUnavailable) {
  PreferencesStore prefs(open_prefs());
  ASSERT_TRUE(save_entry(prefs, "iconSet", "clay"));
  auto state = load_state(prefs);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("iconSet"), "clay");
  auto unknown = save_entry(prefs, "nope", "1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unsupported local data entry");
  // The exception passes through with_connection to the caller, and from then on the store refuses
  // both saves and loads.
  EXPECT_THROW(prefs.with_connection([](Connection&) -> Result<void> { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // "neon" is not a valid icon set either, but the answer is "Storage unavailable", so the store's
  // state is checked before the value.
  auto after = save_entry(prefs, "iconSet", "neon");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "Storage unavailable");
  EXPECT_EQ(load_state(prefs).error().message, "Storage unavailable");
}

TEST_F(PreferencesTest, SnapshotIntoTheWorkspace) {
  auto store = open();
  snapshot_local_preferences(store);  // no preferences file yet
  EXPECT_FALSE(read_entity(store, "settings", "local-preferences")->has_value());
  // Opening creates the preferences file, so the next snapshot meets an existing database with no
  // entries.
  auto connection = open_prefs();
  snapshot_local_preferences(store);  // an empty store writes nothing
  EXPECT_FALSE(read_entity(store, "settings", "local-preferences")->has_value());
  ASSERT_TRUE(save_preference(connection, "lang", "pl"));
  snapshot_local_preferences(store);
  auto record = read_entity(store, "settings", "local-preferences");
  // The outer check is for a failed read, the inner one for a missing entity, hence the double
  // dereference below.
  ASSERT_TRUE(record && record->has_value());
  EXPECT_EQ((**record)["kind"], "local-preferences");
  EXPECT_EQ((**record)["value"], (nlohmann::json{{"lang", "pl"}}));
}

}  // namespace
}  // namespace velmar::store::testing
