/*
 * Stores the preferences as sealed values in an SQLite table and holds both directions to one
 * validator: saving checks a value before it is sealed, loading checks it again after it is
 * opened. Some keys hold short plain text with a rule of their own; the rest hold a JSON document
 * that must carry version 1. A document with a higher version is preserved: loading passes over it
 * and saving refuses to replace it. open_preferences_db comes first, since it creates the table
 * that loading and saving query.
 */
#include "store/preferences.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"

namespace velmar::store {

namespace {

// 8 MiB (8 × 1024 × 1024), measured on the plain value before sealing. A value of exactly this
// size still passes.
constexpr size_t kMaxValueBytes = 8'388'608;

// A key removed from this list is refused on save and passed over on load, while its row stays in
// the table. A key added here without a branch in validate_preference has to hold a version 1 JSON
// document.
constexpr std::array<std::string_view, 18> kAcceptedKeys = {
    "lang",        "look",        "theme",        "agents",        "review",             "appMode",
    "iconSet",     "accounts",    "topBarPins",   "chatDrafts",    "compactDock",        "dockScreens",
    "activeAgent", "seenVersion", "advancedMode", "conversations", "dockScreensVersion", "nameDayCountry"};

bool one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

bool accepted_key(std::string_view key) {
  return std::find(kAcceptedKeys.begin(), kAcceptedKeys.end(), key) != kAcceptedKeys.end();
}

// Checks the alphabet and the length, not the list's structure: the empty string and "a,,b" pass,
// while capitals, digits and spaces fail.
bool letters_and_commas(std::string_view value) {
  if (value.size() > 200) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == ','; });
}

// Refuses leading zeros, so each number has one spelling: "0" and "10" pass, "01" does not.
bool numeric_identifier(std::string_view part) {
  if (part.empty()) return false;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return part.size() == 1 || part[0] != '0';
}

// The leading-zero rule for all-digit parts applies to the prerelease alone: "rc.01" fails there
// but passes as build data.
bool dotted_identifiers(std::string_view text, bool prerelease) {
  for (std::string_view part : split_text(text, '.')) {
    if (part.empty()) return false;
    bool all_digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!std::all_of(part.begin(), part.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        }))
      return false;
    if (prerelease && all_digits && !numeric_identifier(part)) return false;
  }
  return true;
}

// Takes the text apart from its end: first the build after '+', then the prerelease after '-'. The
// order matters because build data may contain hyphens. "1.2.3-rc.1+b-7" gives build "b-7",
// prerelease "rc.1" and core "1.2.3"; looking for '-' first would misread "1.2.3+b-7".
bool is_semver(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  std::string_view build, pre;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    if (!dotted_identifiers(build, false)) return false;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (!dotted_identifiers(pre, true)) return false;
    text = text.substr(0, dash);
  }
  size_t first = text.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return numeric_identifier(text.substr(0, first)) && numeric_identifier(text.substr(first + 1, second - first - 1)) &&
         numeric_identifier(text.substr(second + 1));
}

// Parses without exceptions, so malformed text comes back as a discarded value. The version must
// be the integer 1; the string "1" and the fraction 1.0 are refused. What "value" holds is not
// examined, it only has to be present.
Result<void> check_state_json(std::string_view value) {
  auto parsed = nlohmann::json::parse(value, nullptr, false);
  if (parsed.is_discarded()) return fail("Invalid state JSON");
  if (!parsed.is_object() || !parsed.contains("value") || !parsed.contains("version")) return fail("Unsupported state version");
  const auto& version = parsed["version"];
  bool one = (version.is_number_unsigned() && version.get<uint64_t>() == 1) ||
             (version.is_number_integer() && version.get<int64_t>() == 1);
  if (!one) return fail("Unsupported state version");
  return {};
}

}  // namespace

bool is_name_day_country(std::string_view code) {
  static constexpr std::array<std::string_view, 20> kCountries = {"at", "bg", "cz", "de", "dk", "ee", "es",
                                                                  "fi", "fr", "gr", "hr", "hu", "it", "lt",
                                                                  "lv", "pl", "ru", "se", "sk", "us"};
  return std::find(kCountries.begin(), kCountries.end(), code) != kCountries.end();
}

// Size and key are checked before the rules of the single keys, and both give the same error.
// Loading calls this as well, so tightening a rule also affects values already stored: except for
// the cases load_preferences skips, one that no longer passes fails the whole load.
Result<void> validate_preference(std::string_view key, std::string_view value) {
  if (value.size() > kMaxValueBytes || !accepted_key(key)) return fail("Unsupported local data entry");
  if (key == "lang") {
    if (!one_of(value, {"en", "cs", "de", "es", "fr", "it", "nl", "pl", "pt"})) return fail("Invalid language");
  } else if (key == "look") {
    if (!one_of(value, {"frost", "prism", "bento", "aurora", "classic", "spatial", "obsidian"})) return fail("Invalid look");
  } else if (key == "theme") {
    if (!one_of(value, {"dark", "mint", "mist", "dune", "light", "ocean", "paper", "system", "aurora", "sunset",
                        "lavender", "graphite", "cashmere", "porcelain"}))
      return fail("Invalid theme");
  } else if (key == "iconSet") {
    if (!one_of(value, {"auto", "line", "neon", "clay", "prism", "sheen", "swiss", "crystal", "obsidian", "squircle",
                        "chromatic", "telemetry"}))
      return fail("Invalid icon set");
  } else if (key == "topBarPins") {
    if (!letters_and_commas(value)) return fail("Invalid top bar preference");
  } else if (key == "dockScreens") {
    if (!letters_and_commas(value)) return fail("Invalid dock preference");
  } else if (key == "dockScreensVersion") {
    if (value != "2") return fail("Invalid dock preference version");
  } else if (key == "compactDock" || key == "advancedMode") {
    if (value != "0" && value != "1") return fail("Invalid dock preference");
  } else if (key == "nameDayCountry") {
    if (value != "off" && !is_name_day_country(value)) return fail("Invalid name-day country");
  } else if (key == "seenVersion") {
    if (!is_semver(value)) return fail("Invalid version");
  } else {
    // Reached by accepted keys without a branch above, such as agents, chatDrafts and
    // conversations. Unknown keys were turned away at the top.
    return check_state_json(value);
  }
  return {};
}

// Anything that is not an object with an integer version above 1 answers false. Plain text
// preferences therefore never count as newer: "dark" does not parse, and "3" parses as a number,
// not as an object.
bool is_newer_preference(std::string_view value) {
  auto parsed = nlohmann::json::parse(value, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("version")) return false;
  const auto& version = parsed["version"];
  if (version.is_number_unsigned()) return version.get<uint64_t>() > 1;
  if (version.is_number_integer()) return version.get<int64_t>() > 1;
  return false;
}

Result<Connection> open_preferences_db(const std::filesystem::path& path) {
  auto connection = Connection::open(path.string(), OpenMode::read_write_create);
  if (!connection) return fail("Could not open local database");
  if (!connection->set_busy_timeout(5'000)) return fail("Could not configure storage");
  int64_t version = 0;
  {
    // The block ends this statement before the journal mode changes below, since SQLite refuses to
    // switch to WAL while another statement on the connection is still reading.
    auto statement = connection->prepare_uncached("PRAGMA user_version");
    if (!statement) return fail("Invalid database");
    auto row = statement->step();
    if (!row || !*row) return fail("Invalid database");
    version = statement->column_int64(0);
  }
  // A new file reports 0 and passes. The check comes before the data key is loaded and before the
  // schema statements run, so a database with a higher version gets neither.
  if (version > 1) return fail("Database is from a newer Velmar version");
  VELMAR_TRY_VOID(open_data_key(path.parent_path(), DataKeyAccess::create_if_no_sealed_data));
  // Runs on every open: IF NOT EXISTS leaves existing rows alone, and secure_delete, which
  // overwrites deleted content with zeros, has to be set for each connection.
  if (!connection->exec("PRAGMA journal_mode=WAL; PRAGMA secure_delete=ON; CREATE TABLE IF NOT EXISTS state (key TEXT "
                        "PRIMARY KEY, value BLOB NOT NULL); PRAGMA user_version=1;"))
    return fail("Could not initialize local database");
  return connection;
}

Result<std::map<std::string, std::string>> load_preferences(Connection& connection) {
  auto statement = connection.prepare("SELECT key, value FROM state");
  if (!statement) return fail("Could not read local database");
  std::map<std::string, std::string> entries;
  VELMAR_TRY_VOID(statement->for_each_row(
      [&]() -> Result<void> {
        if (statement->column_type(0) != 3 /* SQLITE_TEXT */) return fail("Invalid local database");
        std::string key = statement->column_text(0);
        // Unknown keys are passed over before their value is opened, so an unreadable value under
        // such a key cannot fail the load.
        if (!accepted_key(key)) return {};
        VELMAR_TRY(plain, apply_data_key(statement->column_blob_view(1), false));
        if (!is_valid_utf8(*plain)) return fail("Invalid local data");
        if (auto valid = validate_preference(key, *plain); !valid) {
          // Two kinds of invalid value are left out of the result and stay in the table: a theme
          // that is not in the list, and a document such as {"version":2,"value":[]}. Any other
          // invalid value, such as an unlisted language, fails the whole load.
          if (key == "theme" || is_newer_preference(*plain)) return {};
          return std::unexpected(valid.error());
        }
        entries.emplace(std::move(key), std::move(*plain));
        return {};
      },
      "Invalid local database"));
  return entries;
}

Result<void> save_preference(Connection& connection, std::string_view key, std::string_view value) {
  if (auto valid = validate_preference(key, value); !valid) return valid;
  {
    // The stored value is opened before it is replaced. If it cannot be read or opened, the save
    // fails and the row keeps its bytes.
    auto existing = connection.prepare("SELECT value FROM state WHERE key=?1");
    if (!existing || !existing->bind_text(1, key)) return fail("Could not check the saved preference");
    auto row = existing->step();
    if (!row) return fail("Could not check the saved preference");
    if (*row) {
      VELMAR_TRY(plain, apply_data_key(existing->column_blob_view(0), false));
      if (!is_valid_utf8(*plain)) return fail("Invalid local data");
      if (is_newer_preference(*plain))
        return fail("This preference was saved by a newer Velmar version; its data was kept");
    }
  }
  VELMAR_TRY(sealed, apply_data_key(value, true));
  auto upsert = connection.prepare(
      "INSERT INTO state(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!upsert || !upsert->bind_text(1, key) || !upsert->bind_blob(2, *sealed) || !upsert->run())
    return fail("Could not save local data");
  return {};
}

void snapshot_local_preferences(WorkspaceStore& store) {
  std::filesystem::path path = store.path.parent_path() / kPreferencesFileName;
  // open_preferences_db creates a missing database, so this check keeps a snapshot from leaving an
  // empty one behind.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return;
  auto connection = open_preferences_db(path);
  if (!connection) return;
  auto entries = load_preferences(*connection);
  // With nothing to copy, the settings record from an earlier snapshot stays as it is.
  if (!entries || entries->empty()) return;
  nlohmann::json value = nlohmann::json::object();
  // Each value goes in as a string, so a preference that is itself JSON ends up as text inside the
  // record.
  for (const auto& [key, text] : *entries) value[key] = text;
  (void)write_entity(store, "settings",
                     nlohmann::json{{"id", "local-preferences"}, {"kind", "local-preferences"}, {"value", value},
                                    {"at", unix_now_secs()}});
}

Result<std::map<std::string, std::string>> load_state(PreferencesStore& store) {
  return store.with_connection([](Connection& connection) { return load_preferences(connection); });
}

// One lock covers both the check of the stored value and the write, so no other caller of this
// store can change the row between them.
Result<void> save_entry(PreferencesStore& store, const std::string& key, const std::string& value) {
  return store.with_connection([&](Connection& connection) { return save_preference(connection, key, value); });
}

}  // namespace velmar::store
