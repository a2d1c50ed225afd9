/*
 * Covers the pass that replaces generic titles of imported sessions with one taken from the
 * conversation's user messages. The pass runs when a store is opened and leaves a settings record
 * as its marker; while that marker exists, later openings skip it. The tests therefore delete the
 * marker, insert conversations and open again, or call the migration directly to see it fail.
 */
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

class RetitleMigrationTest : public OpenStoreTest {
 protected:
  // A conversation with the title and its user messages at positions 0, 1, ...
  void conversation(const std::string& id, const json& title, const std::vector<std::string>& texts) {
    put_conversation(id, {{"id", id}, {"title", title}, {"type", "imported"}});
    for (size_t i = 0; i < texts.size(); ++i) {
      // Messages go straight into the table, already sealed, with ids made of the conversation id
      // and the index, such as "second0" and "second1".
      auto sealed = seal_json_value({{"id", id + std::to_string(i)}, {"role", "user"}, {"text", texts[i]}});
      auto st = store().prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)");
      ASSERT_TRUE(sealed && st && st->bind_text(1, id + std::to_string(i)) && st->bind_text(2, id) &&
                  st->bind_int64(3, static_cast<int64_t>(i)) && st->bind_blob(4, *sealed) && st->run());
    }
  }
  json title(const std::string& id) {
    auto header = read_conversation_payload(store(), id);
    return header && header->has_value() ? (**header)["title"] : json();
  }
};

TEST_F(RetitleMigrationTest, GenericTitlesAreRederivedOnceAndRecorded) {
  auto marker = read_entity(store(), "settings", settings_key::sessions_retitled);
  ASSERT_TRUE(marker && marker->has_value()) << "an empty workspace gets the marker at its first opening";
  EXPECT_EQ((**marker)["kind"], "migration");
  EXPECT_TRUE((**marker)["at"].is_number_integer());
  // The first opening already set the marker, so it has to go before the reopen below will look at
  // any title.
  ASSERT_TRUE(delete_setting(store(), std::string(settings_key::sessions_retitled)));

  std::vector<std::string> beyond(30, "[tool output]");
  // Lands at position 30, behind thirty messages that give no title. The search ends before it, so
  // the generic title stays.
  beyond.push_back("Too late");
  const std::string long_line(80, 'x');
  conversation("shared-blank", "Imported session", {"Shared blank works"});
  // The first message is passed over; the second gives its first line with the leading blanks
  // removed, "Plain text here".
  conversation("second", "Imported Codex session", {"<context>", "  Plain text here\nsecond line"});
  conversation("long", "Imported Gemini session", {long_line});
  conversation("beyond", "Imported Claude session", beyond);
  conversation("no-blank", "ImportedCodex session", {"Should stay"});
  conversation("lower", "imported Codex session", {"Should stay"});
  conversation("plain", "My chat", {"Should stay"});
  conversation("number", 42, {"Should stay"});
  reopen();

  EXPECT_EQ(title("shared-blank"), "Shared blank works");
  EXPECT_EQ(title("second"), "Plain text here");
  // Eighty characters are cut to seventy, and the ellipsis is added after them.
  EXPECT_EQ(title("long"), std::string(70, 'x') + "\u2026");
  EXPECT_EQ(title("beyond"), "Imported Claude session");
  EXPECT_EQ(title("no-blank"), "ImportedCodex session");
  EXPECT_EQ(title("lower"), "imported Codex session");
  EXPECT_EQ(title("plain"), "My chat");
  EXPECT_EQ(title("number"), 42);
  EXPECT_TRUE(read_entity(store(), "settings", settings_key::sessions_retitled)->has_value());

  // Recorded: a later generic title is left alone.
  conversation("later", "Imported Codex session", {"Would qualify"});
  reopen();
  EXPECT_EQ(title("later"), "Imported Codex session");
}

TEST_F(RetitleMigrationTest, AnUnreadableConversationStopsItWithoutAMarker) {
  ASSERT_TRUE(delete_setting(store(), std::string(settings_key::sessions_retitled)));
  auto st = store().prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES('bad','acc','openai',?1)");
  // This payload cannot be unsealed, so the migration reports failure. With no marker written, the
  // next opening would try again.
  ASSERT_TRUE(st && st->bind_blob(1, "not sealed") && st->run());
  EXPECT_FALSE(retitle_sessions_migration(store()));
  EXPECT_FALSE(read_entity(store(), "settings", settings_key::sessions_retitled)->has_value());
}

}  // namespace
}  // namespace velmar::store::testing
