// The history search over its word index against the search that reads every
// conversation (kept here as the reference): the same text for thousands of
// generated queries over a generated workspace that changes between them,
// with words inside longer words, accents and letter case.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <cfloat>
#include <random>
#include <set>

#include "base/date_time.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"
#include "tools/history_tool.h"
#include "tools/project_tools.h"
#include "workfolders/unicode_lower.h"

namespace velmar::tools {
namespace {

using nlohmann::json;

// Gives a reference to a shared null when the value is no object or lacks the key, so calls can be
// nested without checks between them. Otherwise the reference points into the object passed in,
// which must outlive it.
const json& member(const json& object, const char* key) {
  static const json kNull = nullptr;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The reference borrows its time, word, text and snippet helpers from the tool's side. What it
// works out by itself is which messages match, how they are counted and how conversations are
// ranked; an error inside a helper used by both searches would not show as a difference.
double time_of(const json& message) { return history_message_time(member(message, "timestamp")); }

// The search as it was before the index: every visible conversation read.
Result<std::string> reference_search(HistoryStore& store, const std::string& scope, const json& arguments,
                                     const std::string& excluded) {
  // A query that is missing or no string leaves no words, and the search then takes every message
  // in the date range.
  const json& query = member(arguments, "query");
  std::vector<std::string> words = history_query_words(query.is_string() ? query.get<std::string>() : std::string());
  const bool with_words = !words.empty();
  std::optional<double> lower_bound, upper_bound;
  if (const json& from = member(arguments, "from"); from.is_string())
    if (auto day = parse_calendar_day(from.get_ref<const std::string&>(), false)) lower_bound = double(*day * 86400);
  // The upper bound is the start of the day after, and the comparison below excludes it, so the
  // whole "to" day counts. For 2020-01-01, day 18262 since 1970, the bound is 18263 * 86400 =
  // 1577923200: a message at 1577923199.5 is in, one at 1577923200 is out. Text that is no
  // calendar day sets no bound.
  if (const json& to = member(arguments, "to"); to.is_string())
    if (auto day = parse_calendar_day(to.get_ref<const std::string&>(), false)) upper_bound = double((*day + 1) * 86400);
  size_t limit = 10;
  // A whole number from 0 up is clamped to 1 to 20, so 0 gives 1 and 24 gives 20. A negative
  // number, a fraction or another type keeps the default of 10.
  const json& l = member(arguments, "limit");
  if (l.is_number_unsigned() || (l.is_number_integer() && l.get<int64_t>() >= 0))
    limit = std::clamp<uint64_t>(l.get<uint64_t>(), 1, 20);
  // The order of this list matters to the result: conversations that tie in the ranking below stay
  // in it.
  auto ids = store.list_conversation_ids_newest_first();
  if (!ids) return fail("History unavailable");
  struct Hit {
    size_t distinct, score;
    double newest;
    json entry;
  };
  std::vector<Hit> hits;
  for (const auto& id : *ids) {
    if (!excluded.empty() && id == excluded) continue;
    VELMAR_TRY(visible, conversation_in_history_scope(store, scope, id));
    if (!*visible) continue;
    const json organization = **visible;
    VELMAR_TRY(loaded, store.load_conversation_messages(id));
    const json& messages = member(*loaded, "messages");
    if (!messages.is_array()) continue;
    std::string snippet;
    std::optional<size_t> snippet_offset;
    std::set<std::string> distinct;
    size_t score = 0;
    std::optional<std::tuple<size_t, double, std::string>> newest_mention;
    // The newest time starts at 0, so it cannot drop below that, whatever the matching messages
    // hold. The oldest starts at the largest double so that the first match replaces it.
    double oldest_time = DBL_MAX, newest_time = 0;
    for (size_t offset = 0; offset < messages.size(); ++offset) {
      const double time = time_of(messages[offset]);
      if ((lower_bound && time < *lower_bound) || (upper_bound && time >= *upper_bound)) continue;
      const std::string text = history_message_text(messages[offset]);
      if (with_words) {
        const std::string lower = workfolders::unicode_lower(text);
        // A word counts once per message however often it occurs there, and it matches inside
        // longer words too: "gate" is found in "gateway".
        std::vector<std::string> matched;
        for (const auto& w : words)
          if (lower.find(w) != std::string::npos) matched.push_back(w);
        if (matched.empty()) continue;
        // The snippet moves to a later message only if that message matches more words than the
        // whole conversation has matched so far. With a first message matching a and a second
        // matching b, the snippet stays at the first; a third needs at least three matches to take
        // it. The comparison must therefore come before this message's words join the set.
        if (snippet.empty() || matched.size() > distinct.size()) {
          snippet = history_snippet(text, words);
          snippet_offset = offset;
        }
        // With equal times the later message wins, because the comparison includes equality.
        if (!newest_mention || time >= std::get<1>(*newest_mention)) newest_mention = {offset, time, text};
        distinct.insert(matched.begin(), matched.end());
        score += matched.size();
      } else {
        // Without words the snippet comes from the first message in range whose snippet is not
        // empty, and each message adds one to the score. The set of distinct words stays empty, so
        // such results rank by message count and then by newest time, and they carry no "latest".
        if (snippet.empty()) {
          snippet = history_snippet(text, {});
          snippet_offset = offset;
        }
        score += 1;
      }
      oldest_time = std::min(oldest_time, time);
      newest_time = std::max(newest_time, time);
    }
    // A score of zero means that no message passed both the dates and the words, so oldest_time
    // still holds its starting value and must not be formatted.
    if (score == 0) continue;
    // The dates span only the messages that matched, while "messages" counts the whole
    // conversation. Offsets are places in that whole list as well, so they stay valid for reading
    // the chat from there.
    json entry = {{"date", format_history_day(oldest_time) + " \u2013 " + format_history_day(newest_time)},
                  {"id", id},
                  {"messages", messages.size()},
                  {"snippet", snippet},
                  {"source", member(member(*loaded, "header"), "provider")}};
    // Left out when the newest mention is the message already shown as the snippet, which would
    // repeat it.
    if (newest_mention && std::get<0>(*newest_mention) != snippet_offset)
      entry["latest"] = {{"date", format_history_day(std::get<1>(*newest_mention))},
                         {"offset", std::get<0>(*newest_mention)},
                         {"snippet", history_snippet(std::get<2>(*newest_mention), words)}};
    std::string project = "no project";
    const json& project_id = member(organization, "projectId");
    if (project_id.is_string() && !project_id.get_ref<const std::string&>().empty()) {
      VELMAR_TRY(record, store.read_project(project_id.get<std::string>()));
      // One branch is a reference and the other a temporary, so the expression yields a copy that
      // lives as long as the name does. A project without a record, or whose name is no string, is
      // shown by its id.
      const json& name = *record ? member(**record, "name") : json();
      project = name.is_string() ? name.get<std::string>() : project_id.get<std::string>();
    }
    entry["project"] = project;
    const json& org_title = member(organization, "title");
    const json& header_title = member(member(*loaded, "header"), "title");
    // The title given in the organization wins unless it is empty. The header's title comes next,
    // and an empty string is accepted there; "Untitled" is left for a header without a title
    // string.
    entry["title"] = org_title.is_string() && !org_title.get_ref<const std::string&>().empty() ? org_title
                     : header_title.is_string()                                                 ? header_title
                                                                                                : json("Untitled");
    hits.push_back(Hit{distinct.size(), score, newest_time, std::move(entry)});
  }
  // More distinct words come first, then the higher score, then the newer message. A chat matching
  // two words once each (2 distinct, score 2) ranks above one matching a single word in nine
  // messages (1 distinct, score 9). The sort has to be stable, or ties would lose the order of the
  // id list and the compared texts could differ.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.distinct != b.distinct) return a.distinct > b.distinct;
    if (a.score != b.score) return a.score > b.score;
    return a.newest > b.newest;
  });
  // Cut only after sorting, since the best hit may come from the oldest conversation in the list.
  if (hits.size() > limit) hits.resize(limit);
  if (hits.empty())
    return std::string("No matching conversations in the history you can see. Try other words or a wider date range.");
  json results = json::array();
  for (auto& h : hits) results.push_back(std::move(h.entry));
  // The json type keeps its keys sorted, so the order in which an entry's fields were added above
  // does not affect the text that is compared.
  return pretty_json(json{{"next",
                           "Call read_conversation with an id to read it. latest is the newest mention in that chat; "
                           "for the current state of a long chat read from its offset."},
                          {"results", std::move(results)}});
}

// Pieces that join into words inside longer words, with accents, letter
// case that changes length when lowered, and scripts other than Latin.
const std::vector<std::string> kPieces = {"gate",  "way",    "Gateway", "DEPLOY", "deploy", "café",  "CAFÉ",
                                          "cafe",  "Straße", "STRASSE", "naïve",  "über",   "Über",  "ΣΊΣΥΦΟΣ",
                                          "σίσυφος", "İstanbul", "istanbul", "x1",  "42",     "ab",    "conca",
                                          "ten",   "ate",    "日本語",  "ǅemal",  "ﬁle",    "file",  "rust"};
// The empty string and the space stand twice to be drawn twice as often. "gate", an empty glue and
// "way" make "gateway", a word that neither piece holds alone.
const std::vector<std::string> kGlue = {"", "", " ", " ", "-", "\n", ". ", "_", "/"};

std::string random_text(std::mt19937& random, int pieces) {
  std::string text;
  for (int i = 0; i < pieces; ++i) {
    text += kPieces[random() % kPieces.size()];
    text += kGlue[random() % kGlue.size()];
  }
  return text;
}

std::string random_query(std::mt19937& random) {
  std::string query;
  const int words = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < words; ++i) {
    std::string piece = kPieces[random() % kPieces.size()];
    if (random() % 3 == 0) piece += kPieces[random() % kPieces.size()];  // across a piece boundary
    if (random() % 3 == 0) {  // a word without its first character
      // The cut moves past UTF-8 continuation bytes so that a whole character goes. In "日本語" the
      // first character takes three bytes, so the cut ends at 3 and leaves "本語"; cutting one byte
      // would leave text that is not valid UTF-8.
      size_t cut = 1;
      while (cut < piece.size() && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) ++cut;
      piece.erase(0, cut);
    }
    query += (i ? " " : "") + piece;
  }
  return query;
}

// A workspace of its own, sealed with a key of its own, with one account.
class HistoryIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
    // The variable must be set and the cached key dropped before the store opens, or a key left by
    // an earlier test could seal this workspace.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(workspace);
    ASSERT_TRUE(opened) << opened.error().message;
    opened_store.emplace(std::move(*opened));
    ASSERT_TRUE(
        store::write_entity(*opened_store, store::EntityKind::accounts, json{{"id", "acc"}, {"provider", "openai"}}));
  }
  void TearDown() override {
    ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
    // The variable belongs to the whole process, so it is removed and the cached key dropped for
    // whichever test runs next.
    store::reset_data_key_cache_for_tests();
  }

  // The order of these members matters: the workspace path is built from dir, and the store,
  // declared last, is destroyed first, while dir still exists. The store is optional because it
  // can open only after SetUp has put the key in place.
  velmar::testing::TempDir dir{"history-index"};
  const std::filesystem::path workspace = dir / "workspace.sqlite3";
  std::optional<store::WorkspaceStore> opened_store;
};

// Runs 3000 rounds against one history handle while a second connection, ws, changes the
// workspace. A round may make a change, then runs the same search both ways with no write between
// them and compares the texts. Most changes come every tenth round; the rare large ones have
// rounds of their own: the copy from 600 on, the lost change log at 1500, its return at 1800, the
// restore at 2100 and the burst at 2400.
TEST_F(HistoryIndex, SearchGivesTheFullScansResultsWhileTheWorkspaceChanges) {
  store::WorkspaceStore& ws = *opened_store;
  ASSERT_TRUE(store::write_entity(ws, store::EntityKind::projects, json{{"id", "p1"}, {"name", "Alpha"}}));
  // The fixed seed repeats the draws made from this generator. Rows picked by ORDER BY random()
  // come from SQLite's own generator, so two runs are not identical, and the query text printed
  // with a failure matters.
  std::mt19937 random(20270101);
  std::vector<std::string> chats;
  // About two chats in three go to the project, and a chat gets 0 to 7 messages, so empty ones
  // occur too. A failed ASSERT inside these lambdas leaves the lambda but not the test.
  auto add_chat = [&] {
    auto chat = store::create_native_chat(ws, "acc", "", random() % 3 ? "p1" : "");
    ASSERT_TRUE(chat) << chat.error().message;
    chats.push_back(*chat);
    const int messages = static_cast<int>(random() % 8);
    for (int m = 0; m < messages; ++m)
      ASSERT_TRUE(store::append_chat_message(ws, *chat, m % 2 ? "assistant" : "user",
                                             random_text(random, 1 + static_cast<int>(random() % 12)),
                                             json::object()));
  };
  for (int c = 0; c < 40; ++c) add_chat();
  // A row's sealed payload changed in place (same row, new seal).
  auto reseal = [&](const std::string& table, const std::string& key, auto&& change) {
    // Not the message broken on purpose below: it has no payload to change.
    auto select = ws.prepare("SELECT " + key + ", payload FROM " + table +
                             " WHERE payload <> x'00' ORDER BY random() LIMIT 1");
    ASSERT_TRUE(select);
    // With no row left to change, the round goes on without a change.
    if (!select->step().value_or(false)) return;
    const std::string id = select->column_text(0);
    auto payload = store::open_json_value(select->column_blob_view(1));
    ASSERT_TRUE(payload);
    // The blob view belongs to the row the statement stands on, so the payload has to be opened
    // before this reset. The reset also ends the read before the same table is written.
    select->reset();
    change(*payload);
    auto sealed = store::seal_json_value(*payload);
    ASSERT_TRUE(sealed);
    auto update = ws.prepare("UPDATE " + table + " SET payload=?2 WHERE " + key + "=?1");
    ASSERT_TRUE(update && update->bind_text(1, id) && update->bind_blob(2, *sealed) && update->run());
  };
  // Times the date bounds cut between: seconds, milliseconds, a date text,
  // and values that read as no time.
  const std::vector<json> times = {json(1'577'836'800),     json(1'577'923'199.5), json(1'577'923'200'000LL),
                                   json("2020-01-02T10:00:00Z"), json(4'102'358'400), json(-86'400),
                                   json("not a date"),        json::object(),        json(nullptr)};
  auto rewrite_message = [&] {
    // A rewrite can change the words, take the text away or move the message across a date bound,
    // so a conversation can enter or leave a result without any row being added or removed.
    reseal("messages", "id", [&](json& payload) {
      switch (random() % 6) {
        case 0: payload["text"] = json{{"nested", random_text(random, 3)}}; break;  // no text
        case 1: payload.erase("timestamp"); break;
        default: payload["text"] = random_text(random, 6);
      }
      payload["timestamp"] = times[random() % times.size()];
    });
  };
  auto change_visibility = [&] {
    // Visibility is changed from two sides: a field in the conversation's own sealed payload, or
    // the project kept in its organization, which moves the chat into or out of scope p1.
    if (random() % 2) {
      reseal("conversations", "id", [&](json& payload) { payload["teamInternal"] = random() % 2 == 0; });
    } else {
      const std::string& chat = chats[random() % chats.size()];
      ASSERT_TRUE(store::update_conversation_organization(ws, chat, json{{"projectId", random() % 2 ? "p1" : ""}}));
    }
  };
  // A message that cannot be opened fails every search that reads it, until
  // it is written again.
  std::optional<std::pair<std::string, std::string>> broken;  // (id, sealed payload)
  auto break_or_mend = [&] {
    // At most one message is broken at a time: one call breaks it and the next puts the kept bytes
    // back. If the message or its chat was deleted in between, the update matches no row and the
    // record is simply dropped.
    if (broken) {
      auto update = ws.prepare("UPDATE messages SET payload=?2 WHERE id=?1");
      ASSERT_TRUE(update && update->bind_text(1, broken->first) && update->bind_blob(2, broken->second) && update->run());
      broken.reset();
      return;
    }
    auto select = ws.prepare("SELECT id, payload FROM messages ORDER BY random() LIMIT 1");
    ASSERT_TRUE(select);
    if (!select->step().value_or(false)) return;
    // The pair owns its strings, so the id and the sealed bytes outlive the reset of the select on
    // the next line.
    broken = {select->column_text(0), select->column_blob(1)};
    select->reset();
    auto update = ws.prepare("UPDATE messages SET payload=x'00' WHERE id=?1");
    ASSERT_TRUE(update && update->bind_text(1, broken->first) && update->run());
  };

  // Messages removed, moved to another chat, or put in another order; a
  // chat's title changed in its header or its organisation.
  auto random_message = [&]() -> std::string {
    // Skips the broken message, whose payload the burst could not open. With no row to pick it
    // gives an empty id; deleting or moving by that id matches nothing, while the burst asserts
    // that its row exists.
    auto select = ws.prepare("SELECT id FROM messages WHERE payload <> x'00' ORDER BY random() LIMIT 1");
    if (!select || !select->step().value_or(false)) return {};
    return select->column_text(0);
  };
  auto delete_message = [&] {
    const std::string id = random_message();
    auto remove = ws.prepare("DELETE FROM messages WHERE id=?1");
    ASSERT_TRUE(remove && remove->bind_text(1, id) && remove->run());
  };
  auto move_message = [&] {
    const std::string id = random_message();
    const std::string& to = chats[random() % chats.size()];
    // The message goes after the last one of its new chat. For an empty chat max gives null,
    // coalesce turns that into -1, and the message gets position 0.
    auto move = ws.prepare(
        "UPDATE messages SET conversation_id=?2, position=(SELECT coalesce(max(position),-1)+1 FROM messages WHERE "
        "conversation_id=?2) WHERE id=?1");
    ASSERT_TRUE(move && move->bind_text(1, id) && move->bind_text(2, to) && move->run());
  };
  auto reorder_chat = [&] {
    // Negating the positions reverses the chat. Halving whole numbers makes ties, as 0, 1, 2, 3
    // become 0, 0, 1, 1, and both searches must then settle on the same order for equal positions.
    auto reorder = ws.prepare(random() % 2 ? "UPDATE messages SET position=-position WHERE conversation_id=?1"
                                           : "UPDATE messages SET position=position/2 WHERE conversation_id=?1");
    ASSERT_TRUE(reorder && reorder->bind_text(1, chats[random() % chats.size()]) && reorder->run());
  };
  auto retitle = [&] {
    // The title changes either in the header payload or in the organization. About one
    // organization title in three is empty, which makes the result fall back to the header's
    // title.
    if (random() % 2) {
      reseal("conversations", "id", [&](json& payload) { payload["title"] = random_text(random, 2); });
    } else {
      ASSERT_TRUE(store::update_conversation_organization(ws, chats[random() % chats.size()],
                                                          json{{"title", random() % 3 ? random_text(random, 2) : ""}}));
    }
  };
  // Several changes in one transaction, some undoing each other: a message
  // added then removed, another added then moved, a chat made and emptied.
  auto changes_in_one_transaction = [&] {
    auto done = store::with_transaction(ws, [&]() -> Result<void> {
      const std::string& chat = chats[random() % chats.size()];
      VELMAR_TRY(gone, store::append_chat_message(ws, chat, "user", random_text(random, 4), json::object()));
      VELMAR_TRY(remove, ws.prepare("DELETE FROM messages WHERE id=?1"));
      VELMAR_TRY_VOID(remove->bind_text(1, *gone));
      VELMAR_TRY_VOID(remove->run());
      VELMAR_TRY(moved, store::append_chat_message(ws, chat, "assistant", random_text(random, 4), json::object()));
      // The position is left as it was, so in its new chat the message can land between others or
      // share a position with one of them, unlike in move_message.
      VELMAR_TRY(move, ws.prepare("UPDATE messages SET conversation_id=?2 WHERE id=?1"));
      VELMAR_TRY_VOID(move->bind_text(1, *moved));
      VELMAR_TRY_VOID(move->bind_text(2, chats[random() % chats.size()]));
      VELMAR_TRY_VOID(move->run());
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
  };
  // More changes at once than the workspace's change log keeps, all of
  // them but the first elsewhere: the index misses that one unless it sees
  // the gap and builds itself again.
  auto burst = [&] {
    auto last = ws.prepare("SELECT max(seq) FROM history_changes");
    ASSERT_TRUE(last && last->step().value_or(false));
    // Suppose the log's last number is 500. The rewrite below is then logged at 501 or higher, and
    // the loop goes on until the oldest number kept is at least 502, by which time the entry at
    // 501 has left the log.
    const int64_t before = last->column_int64(0);
    last->reset();
    const std::string id = random_message();
    auto select = ws.prepare("SELECT conversation_id, payload FROM messages WHERE id=?1");
    ASSERT_TRUE(select && select->bind_text(1, id) && select->step().value_or(false));
    const std::string chat = select->column_text(0);
    auto payload = store::open_json_value(select->column_blob_view(1));
    ASSERT_TRUE(payload);
    select->reset();
    (*payload)["text"] = random_text(random, 12);
    auto sealed = store::seal_json_value(*payload);
    auto update = ws.prepare("UPDATE messages SET payload=?2 WHERE id=?1");
    ASSERT_TRUE(sealed && update && update->bind_text(1, id) && update->bind_blob(2, *sealed) && update->run());
    for (int64_t oldest = 0; oldest <= before + 1;) {
      // Setting a position to itself leaves the data alone but still counts as an update for
      // triggers, so it fills the log. The rewritten chat is left out, so no later entry points
      // the index to it.
      auto touch = ws.prepare("UPDATE messages SET position=position WHERE conversation_id<>?1");
      ASSERT_TRUE(touch && touch->bind_text(1, chat) && touch->run());
      auto first = ws.prepare("SELECT min(seq) FROM history_changes");
      ASSERT_TRUE(first && first->step().value_or(false));
      oldest = first->column_int64(0);
    }
  };
  // The copy of an earlier state put back under the open connection, as a
  // restore does; then enough writes for the log to pass the numbers the
  // index has seen.
  auto restore = [&] {
    auto newest = [&] {
      auto select = ws.prepare("SELECT max(seq) FROM history_changes");
      return select && select->step().value_or(false) ? select->column_int64(0) : int64_t{0};
    };
    const int64_t before = newest();
    auto source = store::Connection::open((dir / "copy.sqlite3").string(), store::OpenMode::read_only);
    ASSERT_TRUE(source);
    // The backup writes the copy's pages over the main database of the open connection. A page
    // count of -1 copies everything in one step, and the finish call must follow to release the
    // backup before the connection is used again.
    sqlite3_backup* replace = sqlite3_backup_init(ws.connection.raw(), "main", source->raw(), "main");
    ASSERT_NE(replace, nullptr);
    ASSERT_EQ(sqlite3_backup_step(replace, -1), SQLITE_DONE);
    ASSERT_EQ(sqlite3_backup_finish(replace), SQLITE_OK);
    // Chats made since the copy no longer exist and deleted ones are back, so the list is read
    // anew; later rounds pick ids from it.
    chats.clear();
    auto select = ws.prepare("SELECT id FROM conversations");
    ASSERT_TRUE(select && select->for_each_row([&] { chats.push_back(select->column_text(0)); }));
    // The copy was taken while no message was broken, so there is nothing left to mend, and the
    // kept payload belongs to the state just replaced.
    broken.reset();
    while (newest() <= before) ASSERT_TRUE(ws.exec("UPDATE organization SET payload=payload"));
  };
  auto append_somewhere = [&] {
    (void)store::append_chat_message(ws, chats[random() % chats.size()], "user", random_text(random, 5), json::object());
  };

  // Opened once, before the rounds, and used by both searches, so the index has to follow changes
  // made through another connection rather than start from a fresh handle.
  auto history = open_history_store(workspace);
  ASSERT_TRUE(history) << history.error().message;
  const std::vector<std::string> scopes = {"*", "p1", ""};
  // An empty entry leaves the argument out, and "yesterday" is text that the reference ignores as
  // a bound. The two days are drawn independently, so "from" can fall after "to" and leave an
  // empty range.
  const std::vector<std::string> days = {"", "2020-01-01", "2020-01-02", "2099-12-31", "yesterday"};
  size_t found_some = 0, failed = 0;
  bool copied = false;
  for (int q = 0; q < 3000; ++q) {
    // Mending at every fiftieth round limits how long a message stays broken; otherwise long
    // stretches would compare nothing but error messages.
    if (q % 50 == 49 && broken) {
      break_or_mend();
    } else if (q == 1500) {
      // A file whose writer keeps no change log (an older build's): the
      // index reads everything again at each change, until the log is back.
      for (const char* subject : {"message", "conversation", "organization"})
        for (const char* change : {"added", "changed", "removed"})
          ASSERT_TRUE(ws.exec(std::string("DROP TRIGGER temp.history_") + subject + "_" + change));
      // The triggers go first: one left behind would try to write to the missing table and make
      // the next write fail.
      ASSERT_TRUE(ws.exec("DROP TABLE history_changes"));
      append_somewhere();
    } else if (q == 1800) {
      auto reopened = store::open_workspace_store(workspace);
      ASSERT_TRUE(reopened) << reopened.error().message;
      // Assigned into the same object, so the ws reference held by the lambdas above now works on
      // the new connection.
      ws = std::move(*reopened);
      append_somewhere();
    } else if (q >= 600 && !copied && !broken) {  // an earlier state without a broken message
      // VACUUM INTO refuses a target file that already has content, so the copy is made once and
      // the flag guards it. Should a message be broken at round 600, the copy waits for the mend,
      // which comes at round 649 at the latest.
      ASSERT_TRUE(ws.exec("VACUUM INTO '" + (dir / "copy.sqlite3").string() + "'"));
      copied = true;
    } else if (q == 2100 && copied) {
      restore();
    } else if (q == 2400) {
      burst();
    } else if (q % 10 == 9) {
      // Draws 0 to 12 make one kind of change each; 13 and 14 reach the default, which rewrites
      // five messages before the next search.
      switch (random() % 15) {
        case 0: add_chat(); break;
        case 1: append_somewhere(); break;
        case 2: rewrite_message(); break;
        case 3: {
          const size_t at = random() % chats.size();
          ASSERT_TRUE(store::delete_conversation(ws, chats[at]));
          // The id leaves the list together with the chat, so later rounds do not pick a chat that
          // is gone.
          chats.erase(chats.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        }
        case 4:
          ASSERT_TRUE(store::update_conversation_organization(ws, chats[random() % chats.size()],
                                                              json{{"archived", random() % 2 == 0}}));
          break;
        case 5: change_visibility(); break;
        case 6: break_or_mend(); break;
        case 7: delete_message(); break;
        case 8: move_message(); break;
        case 9: reorder_chat(); break;
        case 10: retitle(); break;
        case 11: changes_in_one_transaction(); break;
        case 12: append_somewhere(); break;
        default:
          for (int m = 0; m < 5; ++m) rewrite_message();
      }
    }
    // Mostly a few words; sometimes none that count (every conversation in
    // the date range), or more distinct words than the index ranks at once.
    std::string query = random_query(random);
    if (random() % 10 == 0) query = "is it ok";
    // The number at the end of each added word keeps all 70 distinct even when the same piece is
    // drawn again, as in "gate3" and "gate9".
    if (random() % 40 == 0)
      for (int w = 0; w < 70; ++w) query += " " + kPieces[random() % kPieces.size()] + std::to_string(w);
    json arguments = {{"query", query}};
    // The values run from 0 to 24, so both ends of the clamp are met: 0 is raised to 1, and 21 to
    // 24 are lowered to 20.
    if (random() % 4 == 0) arguments["limit"] = static_cast<int>(random() % 25);
    if (const std::string& from = days[random() % days.size()]; !from.empty()) arguments["from"] = from;
    if (const std::string& to = days[random() % days.size()]; !to.empty()) arguments["to"] = to;
    const std::string& scope = scopes[random() % scopes.size()];
    const std::string excluded = random() % 4 == 0 && !chats.empty() ? chats[random() % chats.size()] : "";
    auto indexed = search_history_tool(**history, scope, arguments, excluded);
    auto reference = reference_search(**history, scope, arguments, excluded);
    // Replacing invalid bytes keeps dump from throwing while the failure text is put together.
    const std::string asked = arguments.dump(-1, ' ', false, json::error_handler_t::replace) + " scope " + scope;
    // The reference reads every visible conversation, so a broken message in one of them fails it
    // even if none of its words would match. The indexed search must fail in the same rounds, and
    // with the same message.
    ASSERT_EQ(indexed.has_value(), reference.has_value()) << asked;
    if (!indexed) {
      EXPECT_EQ(indexed.error().message, reference.error().message) << asked;
      ++failed;
      continue;
    }
    ASSERT_EQ(*indexed, *reference) << asked;
    // A search with hits returns a JSON object and one without returns a plain sentence, so the
    // first character tells them apart.
    if (indexed->starts_with("{")) ++found_some;
  }
  // The queries are no empty exercise: most of them find something.
  EXPECT_GT(found_some, 700u);
  EXPECT_GT(failed, 0u);  // the broken message was met
}

// Texts past what the server keeps of them: a message written again whose
// new text no longer fits is read as it now stands, not as it was kept.
TEST_F(HistoryIndex, AMessageWrittenAgainPastTheKeptTextsIsShownAsItNowStands) {
  store::WorkspaceStore& ws = *opened_store;
  // 16 KiB texts (32 with their lowercase), 5 MiB in all.
  const std::string filler(16 * 1024 - 40, 'x');
  // Ends up as the id of the last message of chat 9, the one rewritten below.
  std::string newest_message;
  // 10 chats of 16 messages make 160 texts of 16352 bytes each, about 2.5 MiB, and twice that with
  // the lowercase forms.
  for (int c = 0; c < 10; ++c) {
    auto chat = store::create_native_chat(ws, "acc", "", "");
    ASSERT_TRUE(chat) << chat.error().message;
    for (int m = 0; m < 16; ++m) {
      auto id = store::append_chat_message(ws, *chat, "user", "Before" + std::to_string(c) + " " + filler,
                                           json::object());
      ASSERT_TRUE(id) << id.error().message;
      newest_message = *id;
    }
  }
  auto history = open_history_store(workspace);
  ASSERT_TRUE(history) << history.error().message;
  ASSERT_TRUE(search_history_tool(**history, "", json{{"query", "before9"}}, ""));  // builds the index

  auto select = ws.prepare("SELECT payload FROM messages WHERE id=?1");
  ASSERT_TRUE(select && select->bind_text(1, newest_message) && select->step().value_or(false));
  auto payload = store::open_json_value(select->column_blob_view(0));
  ASSERT_TRUE(payload);
  // Ends the read before the update below writes to the same row.
  select->reset();
  (*payload)["text"] = "After " + filler;
  auto sealed = store::seal_json_value(*payload);
  auto update = ws.prepare("UPDATE messages SET payload=?2 WHERE id=?1");
  ASSERT_TRUE(sealed && update && update->bind_text(1, newest_message) && update->bind_blob(2, *sealed) &&
              update->run());
  // "after" stands in the rewritten message alone, "before9" in the 15 others of its chat, and
  // "xxxx" inside the filler of all 160. The limit of 20 is above the 10 chats, so no result is
  // cut off.
  for (const char* query : {"after", "before9", "xxxx"}) {
    auto indexed = search_history_tool(**history, "", json{{"query", query}, {"limit", 20}}, "");
    auto reference = reference_search(**history, "", json{{"query", query}, {"limit", 20}}, "");
    ASSERT_TRUE(indexed && reference) << query;
    EXPECT_EQ(*indexed, *reference) << query;
  }
}

// Most messages gone at once (chats deleted between the ones kept), then new
// ones written: the index renumbers what is left and the next searches,
// through words held by messages on both sides of that, still give what a
// full read gives.
TEST_F(HistoryIndex, SearchAfterMostMessagesGoAndNewOnesComeGivesTheFullScansResults) {
  store::WorkspaceStore& ws = *opened_store;
  std::mt19937 random(7);
  // Four words from tag0 to tag39, so words repeat across many chats, and "tag1" is also found
  // inside tag10 to tag19.
  auto text = [&] {
    std::string t;
    for (int w = 0; w < 4; ++w) t += "tag" + std::to_string(random() % 40) + " ";
    return t;
  };
  std::vector<std::string> chats;
  auto add_chat = [&](int messages) {
    // A chat and its messages are committed together, which spares a commit per message for the
    // 9000 messages written below.
    auto written = store::with_transaction(ws, [&]() -> Result<void> {
      VELMAR_TRY(chat, store::create_native_chat(ws, "acc", "", ""));
      chats.push_back(*chat);
      for (int m = 0; m < messages; ++m)
        VELMAR_TRY_VOID(store::append_chat_message(ws, *chat, "user", text(), json::object()));
      return {};
    });
    ASSERT_TRUE(written) << written.error().message;
  };
  for (int c = 0; c < 600; ++c) add_chat(15);
  auto history = open_history_store(workspace);
  ASSERT_TRUE(history) << history.error().message;
  auto same_as_full_read = [&](const std::string& when) {
    // The queries cover a word that is also the start of others, two words, a repeated word and
    // one that begins inside a word. Far more chats match than the limit of 20 lets through, so
    // the ranking is compared as well.
    for (const char* query : {"tag1", "tag3 tag39", "tag7 tag7 tag2", "ag2"}) {
      auto indexed = search_history_tool(**history, "", json{{"query", query}, {"limit", 20}}, "");
      auto reference = reference_search(**history, "", json{{"query", query}, {"limit", 20}}, "");
      ASSERT_TRUE(indexed && reference) << when << query;
      EXPECT_EQ(*indexed, *reference) << when << query;
    }
  };
  // The index has to exist before the deletions, or it would be built from the remaining messages
  // and have nothing to renumber.
  same_as_full_read("built: ");
  // Every third chat stays: 200 of 600, and 3000 of the 9000 messages. The deleted ids remain in
  // the list, so only indexes divisible by 3 may be used after this.
  for (size_t c = 0; c < chats.size(); ++c)
    if (c % 3 != 0) ASSERT_TRUE(store::delete_conversation(ws, chats[c]));
  same_as_full_read("after the deletions: ");
  // Steps of 30 are multiples of 3, so these 20 chats are among those kept.
  for (size_t c = 0; c < chats.size(); c += 30)
    ASSERT_TRUE(store::append_chat_message(ws, chats[c], "user", text(), json::object()));
  for (int c = 0; c < 5; ++c) add_chat(3);
  same_as_full_read("after new messages: ");
}

// Messages written by another connection right after a search, each kind of
// place a new row can take in its chat: after the others (one or several in
// one transaction), before the last one, at a place that is no whole number,
// in a chat that then has a row moved to its end. The next search finds
// each one where a full read puts it.
TEST_F(HistoryIndex, NewMessagesOfAnotherConnectionAreFoundByTheNextSearchInTheirPlace) {
  store::WorkspaceStore& ws = *opened_store;
  std::vector<std::string> chats;
  for (int c = 0; c < 4; ++c) {
    auto chat = store::create_native_chat(ws, "acc", "", "");
    ASSERT_TRUE(chat) << chat.error().message;
    chats.push_back(*chat);
    for (int m = 0; m < 3; ++m)
      ASSERT_TRUE(store::append_chat_message(ws, *chat, "user", "older text " + std::to_string(m), json::object()));
  }
  auto history = open_history_store(workspace);
  ASSERT_TRUE(history) << history.error().message;
  ASSERT_TRUE(search_history_tool(**history, "", json{{"query", "older"}}, ""));  // builds the index

  // A message sealed as the store seals one, put at a place of its own.
  auto insert_at = [&](const std::string& chat, const std::string& text, const std::string& position) {
    // The id comes from the text, so each case needs a text of its own to avoid a clash of ids.
    const std::string id = "placed-" + std::to_string(std::hash<std::string>()(text));
    auto sealed = store::seal_json_value(json{{"id", id}, {"role", "user"}, {"text", text}, {"timestamp", 1'700'000'000}});
    ASSERT_TRUE(sealed);
    // The position is put into the statement as an expression, not bound as a value. That lets a
    // case pass 0.5 or a subquery, which can name the chat through ?2.
    auto insert = ws.prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2," + position + ",?3)");
    ASSERT_TRUE(insert && insert->bind_text(1, id) && insert->bind_text(2, chat) && insert->bind_blob(3, *sealed) &&
                insert->run());
  };
  struct Case {
    const char* word;
    std::function<void()> write;
  };
  // The cases run in this order on the same workspace and each builds on the ones before: chats[0]
  // is used by the first and again by the last.
  const Case cases[] = {
      {"appendedone", [&] { ASSERT_TRUE(store::append_chat_message(ws, chats[0], "user", "appendedone", json::object())); }},
      {"appendedtwo",
       [&] {
         // Both messages are committed at once, so the next search meets two new rows of one chat
         // together.
         ASSERT_TRUE(store::with_transaction(ws, [&]() -> Result<void> {
           VELMAR_TRY_VOID(store::append_chat_message(ws, chats[1], "user", "first appendedtwo", json::object()));
           VELMAR_TRY_VOID(store::append_chat_message(ws, chats[1], "assistant", "then appendedtwo", json::object()));
           return {};
         }));
       }},
      {"beforelast", [&] { insert_at(chats[2], "beforelast", "1"); }},
      {"halfway", [&] { insert_at(chats[3], "halfway", "0.5"); }},
      {"movedlast",
       [&] {
         insert_at(chats[0], "movedlast", "(SELECT max(position)+1 FROM messages WHERE conversation_id=?2)");
         // The lowest rowid is the first message written, which belongs to chats[0]. Adding 100
         // puts it behind the message just inserted at the end, so that one is last only for a
         // moment.
         ASSERT_TRUE(ws.exec("UPDATE messages SET position=position+100 WHERE rowid=(SELECT min(rowid) FROM messages)"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    c.write();
    // Searching "older" as well checks that the messages already indexed still come out as in a
    // full read after the new row has shifted places.
    for (const std::string& query : {std::string(c.word), std::string("older")}) {
      auto indexed = search_history_tool(**history, "", json{{"query", query}, {"limit", 20}}, "");
      auto reference = reference_search(**history, "", json{{"query", query}, {"limit", 20}}, "");
      ASSERT_TRUE(indexed && reference) << query;
      EXPECT_EQ(*indexed, *reference) << query;
      // Equal texts alone would also pass if both searches found nothing, so the word itself has
      // to appear in the answer.
      if (query == c.word) {
        EXPECT_NE(indexed->find(c.word), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace velmar::tools
