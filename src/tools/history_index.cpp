#include "tools/history_index.h"
#include "store/change_log.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "store/conversations.h"
#include "store/data_key.h"
#include "workfolders/unicode_lower.h"

namespace velmar::tools {

namespace {

// Distinct words of a query the index ranks in one pass (one bit each).
constexpr size_t kMaxQueryWords = 64;
// The texts kept of the messages read, in bytes; those of the messages a
// search shows are kept beyond it until the next refresh.
constexpr size_t kKeptTextBytes = size_t{4} << 20;
// The conversations whose shown records stay parsed, for the searches that
// show them again; past it they are let go before a search.
constexpr size_t kShownRecords = 512;

uint32_t trigram_at(std::string_view word, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(word[at])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(word[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(word[at + 2]));
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNull = nullptr;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Keeps of a message only the members the search reads (its text and time),
// so that opening one builds no other value.
class SearchMembers final : public nlohmann::json_sax<nlohmann::json> {
 public:
  nlohmann::json value;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) value = nlohmann::json::object();
    open_nested();
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) wanted_ = name == "text" || name == "timestamp" ? name : std::string();
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open_nested();
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  template <typename T>
  bool scalar(T&& v) {
    if (depth_ == 1 && !wanted_.empty()) value[wanted_] = std::forward<T>(v);
    return true;
  }
  // A nested value reads as neither text nor time: null stands for it.
  void open_nested() {
    if (depth_ == 1 && !wanted_.empty()) value[wanted_] = nullptr;
    ++depth_;
  }
  bool close() {
    --depth_;
    return true;
  }
  size_t depth_ = 0;
  std::string wanted_;
};

}  // namespace

Result<nlohmann::json> open_message_for_search(std::string_view envelope) {
  VELMAR_TRY(plain, store::apply_data_key(envelope, false));
  SearchMembers members;
  const bool parsed = nlohmann::json::sax_parse(*plain, &members);
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!parsed) return fail("Invalid encrypted data");
  return std::move(members.value);
}

void HistoryWordIndex::NumberList::push_back(uint32_t number) {
  if (bytes_.size() + 5 > bytes_.capacity()) bytes_.reserve(bytes_.size() + bytes_.size() / 4 + 8);
  uint32_t delta = number - last_;
  for (; delta >= 0x80; delta >>= 7) bytes_.push_back(static_cast<uint8_t>(delta | 0x80));
  bytes_.push_back(static_cast<uint8_t>(delta));
  last_ = number;
  ++count_;
}

uint32_t HistoryWordIndex::conversation_number(const std::string& id) {
  auto id_of = [this](uint32_t number) -> std::string_view { return conversations_[number].id; };
  if (auto found = conversation_numbers_.find(id, id_of)) return *found;
  const auto number = static_cast<uint32_t>(conversations_.size());
  conversations_.push_back(Conversation{.id = id});
  conversation_numbers_.insert(number, id_of);
  return number;
}

uint32_t HistoryWordIndex::word_number(std::string_view word) {
  auto word_of = [this](uint32_t number) -> std::string_view { return words_[number]; };
  if (auto found = word_numbers_.find(word, word_of)) return *found;
  const auto number = static_cast<uint32_t>(words_.size());
  words_.emplace_back(word);
  postings_.emplace_back();
  word_numbers_.insert(number, word_of);
  std::vector<uint32_t> seen;
  for (size_t at = 0; at + 3 <= word.size(); ++at) seen.push_back(trigram_at(word, at));
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (uint32_t trigram : seen) trigrams_[trigram].push_back(number);
  return number;
}

HistoryWordIndex::KeptText::~KeptText() {
  OPENSSL_cleanse(opened.text.data(), opened.text.size());
  OPENSSL_cleanse(opened.lower.data(), opened.lower.size());
}

void HistoryWordIndex::forget_text(int64_t row) {
  auto kept = kept_texts_.find(row);
  if (kept == kept_texts_.end()) return;
  kept_bytes_ -= kept->second.opened.text.size() + kept->second.opened.lower.size();
  kept_texts_.erase(kept);
}

const HistoryStore::OpenedText* HistoryWordIndex::kept_text(int64_t row) const {
  auto kept = kept_texts_.find(row);
  return kept == kept_texts_.end() ? nullptr : &kept->second.opened;
}

const HistoryStore::OpenedText& HistoryWordIndex::keep_text(int64_t row, HistoryStore::OpenedText opened) {
  forget_text(row);
  kept_bytes_ += opened.text.size() + opened.lower.size();
  HistoryStore::OpenedText& kept = kept_texts_[row].opened;
  kept = std::move(opened);
  return kept;
}

// The postings keep the numbers of forgotten messages until the next
// compaction; searches skip them.
void HistoryWordIndex::forget_messages(Conversation& conversation) {
  for (uint32_t message : conversation.messages) {
    messages_[message].conversation = kForgotten;
    forget_text(messages_[message].rowid);
    ++dead_messages_;
  }
  conversation.messages.clear();
  conversation.last_row = 0;
}

// A conversation's messages in list order, each told its place.
void HistoryWordIndex::set_list(Conversation& conversation, std::vector<uint32_t> list) {
  conversation.last_row = 0;
  for (uint32_t message : list) conversation.last_row = std::max<int64_t>(conversation.last_row, messages_[message].rowid);
  conversation.messages = std::move(list);
}

// Visibility as the search checks it, from the same records, and what a
// result shows of its header and organisation.
Result<void> HistoryWordIndex::read_facts(store::WorkspaceStore& ws, Conversation& conversation) {
  shown_records_.erase(static_cast<uint32_t>(&conversation - conversations_.data()));
  // Opened here rather than through the store's record cache, which would
  // keep a parsed copy of every conversation for as long as the index lives.
  VELMAR_TRY(select, ws.prepare("SELECT c.payload, o.payload, c.rowid FROM conversations c LEFT JOIN organization o "
                                "ON o.conversation_id = c.id WHERE c.id = ?1"));
  VELMAR_TRY_VOID(select->bind_text(1, conversation.id));
  VELMAR_TRY(row, select->step());
  conversation.present = *row;
  if (!*row) return {};
  conversation.order = select->column_int64(2);
  VELMAR_TRY(header, store::open_json_value(select->column_blob_view(0)));
  nlohmann::json organization = store::default_conversation_organization();
  if (!select->column_is_null(1)) {
    VELMAR_TRY(stored, store::open_json_value(select->column_blob_view(1)));
    organization = std::move(*stored);
  }
  conversation.archived = member(organization, "archived") == nlohmann::json(true);
  const nlohmann::json& project = member(organization, "projectId");
  conversation.project = project.is_string() ? project.get<std::string>() : std::string();
  conversation.team_internal = member(*header, "teamInternal") == nlohmann::json(true);
  auto shown = [](const nlohmann::json& record, std::initializer_list<const char*> keys) {
    nlohmann::json out = nlohmann::json::object();
    if (record.is_object())
      for (const char* key : keys)
        if (auto it = record.find(key); it != record.end()) out[key] = *it;
    return out;
  };
  // Written out: a parsed record is a tree of allocations, and only the few
  // conversations a search shows need it.
  conversation.shown = nlohmann::json::array({shown(*header, {"provider", "title"}),
                                              shown(organization, {"projectId", "title"})})
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {};
}

// The text is kept as well while the kept texts are within their bytes.
uint32_t HistoryWordIndex::add_message(uint32_t conversation, int64_t rowid, const nlohmann::json& message) {
  const auto number = static_cast<uint32_t>(messages_.size());
  // Past what the build made room for, by an eighth at a time: doubling a
  // million messages would hold both copies at once.
  if (messages_.size() == messages_.capacity()) messages_.reserve(messages_.size() + messages_.size() / 8 + 1024);
  messages_.push_back(Message{rowid, history_message_seconds(message), conversation});
  HistoryStore::OpenedText opened{history_message_text(message), {}};
  opened.lower = workfolders::unicode_lower(opened.text);
  std::vector<uint32_t> words;
  for (const std::string& word : history_lowercase_words(opened.lower)) words.push_back(word_number(word));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (uint32_t word : words) postings_[word].push_back(number);
  if (kept_bytes_ + opened.text.size() + opened.lower.size() <= kKeptTextBytes) keep_text(rowid, std::move(opened));
  return number;
}

// Reads the conversation's messages in list order, as the store's
// conversation loading opens them, and takes the words of each text.
Result<void> HistoryWordIndex::read_messages(store::WorkspaceStore& ws, uint32_t number) {
  forget_messages(conversations_[number]);
  VELMAR_TRY(select, ws.prepare("SELECT rowid, payload FROM messages WHERE conversation_id=?1 ORDER BY position,id"));
  VELMAR_TRY_VOID(select->bind_text(1, conversations_[number].id));
  std::vector<std::pair<int64_t, nlohmann::json>> read;
  VELMAR_TRY_VOID(select->for_each_row([&]() -> Result<void> {
    VELMAR_TRY(message, open_message_for_search(select->column_blob_view(1)));
    read.emplace_back(select->column_int64(0), std::move(*message));
    return {};
  }));
  std::vector<uint32_t> list;
  list.reserve(read.size());
  for (const auto& [rowid, message] : read) list.push_back(add_message(number, rowid, message));
  set_list(conversations_[number], std::move(list));
  return {};
}

// Messages added after the others of their conversation, as a chat grows:
// only their rows are read. False, with nothing taken in, when the change
// is another (a row written again, gone, or placed before others), which
// the conversation's whole list then settles. A row larger than all the
// conversation had is none of its known messages.
Result<bool> HistoryWordIndex::read_appended_messages(store::WorkspaceStore& ws, uint32_t number,
                                                      const std::unordered_set<int64_t>& changed) {
  Conversation& conversation = conversations_[number];
  // Every row of the conversation placed from the first new one on, in
  // list order: the new rows come last exactly when these are all of them.
  // (Each new row's place is looked up by row alone, so that finding it
  // reads no other row of the conversation; a new row found elsewhere, or
  // gone, fails the count.)
  std::optional<int64_t> first;
  VELMAR_TRY(place, ws.prepare("SELECT position FROM messages WHERE rowid=?1"));
  for (int64_t row : changed) {
    if (row <= conversation.last_row) return false;
    place->reset();
    VELMAR_TRY_VOID(place->bind_int64(1, row));
    VELMAR_TRY(found, place->step());
    // (A place that is not a whole number is left to the whole list.)
    if (!*found || place->column_type(0) != SQLITE_INTEGER) return false;
    const int64_t position = place->column_int64(0);
    first = first ? std::min(*first, position) : position;
  }
  place->reset();
  if (!first) return false;
  VELMAR_TRY(tail, ws.prepare("SELECT rowid, payload FROM messages WHERE conversation_id=?1 AND position>=?2 "
                              "ORDER BY position,id"));
  VELMAR_TRY_VOID(tail->bind_text(1, conversation.id));
  VELMAR_TRY_VOID(tail->bind_int64(2, *first));
  std::vector<std::pair<int64_t, nlohmann::json>> read;
  bool appended = true;
  VELMAR_TRY_VOID(tail->for_each_row([&]() -> Result<bool> {
    const int64_t row = tail->column_int64(0);
    appended = changed.contains(row);
    if (!appended) return false;
    VELMAR_TRY(message, open_message_for_search(tail->column_blob_view(1)));
    read.emplace_back(row, std::move(*message));
    return true;
  }));
  tail->reset();
  if (!appended || read.size() != changed.size()) return false;
  for (const auto& [row, message] : read) {
    const uint32_t added = add_message(number, row, message);
    conversation.messages.push_back(added);
    conversation.last_row = std::max(conversation.last_row, row);
  }
  return true;
}

// Of a conversation whose messages were written since the last refresh:
// its rows in list order (no record opened), and only the rows written
// again opened. What a failure leaves is read whole later.
Result<void> HistoryWordIndex::read_changed_messages(store::WorkspaceStore& ws, uint32_t number,
                                                     const std::unordered_set<int64_t>& changed) {
  VELMAR_TRY(appended, read_appended_messages(ws, number, changed));
  if (*appended) return {};
  Conversation& conversation = conversations_[number];
  std::unordered_map<int64_t, uint32_t> known;
  known.reserve(conversation.messages.size());
  for (uint32_t message : conversation.messages) known.emplace(int64_t{messages_[message].rowid}, message);
  VELMAR_TRY(order, ws.prepare("SELECT rowid FROM messages WHERE conversation_id=?1 ORDER BY position,id"));
  VELMAR_TRY_VOID(order->bind_text(1, conversation.id));
  std::vector<int64_t> rows;
  rows.reserve(conversation.messages.size() + changed.size());
  VELMAR_TRY_VOID(order->for_each_row([&] { rows.push_back(order->column_int64(0)); }));
  std::vector<std::pair<size_t, nlohmann::json>> read;  // (place in the list, message)
  for (size_t at = 0; at < rows.size(); ++at) {
    if (known.contains(rows[at]) && !changed.contains(rows[at])) continue;
    VELMAR_TRY(select, ws.prepare("SELECT payload FROM messages WHERE rowid=?1"));
    VELMAR_TRY_VOID(select->bind_int64(1, rows[at]));
    VELMAR_TRY(found, select->step());
    if (!*found) return fail("History unavailable");
    VELMAR_TRY(message, open_message_for_search(select->column_blob_view(0)));
    select->reset();
    read.emplace_back(at, std::move(*message));
  }
  std::vector<uint32_t> list(rows.size(), kForgotten);
  for (auto& [at, message] : read) list[at] = add_message(number, rows[at], message);
  for (size_t at = 0; at < rows.size(); ++at) {
    if (list[at] == kForgotten) {
      list[at] = known[rows[at]];
      known.erase(rows[at]);
    }
  }
  for (const auto& [rowid, message] : known) {  // removed, moved away or written again
    messages_[message].conversation = kForgotten;
    ++dead_messages_;
  }
  set_list(conversation, std::move(list));
  return {};
}

// A conversation's records and messages read again from scratch; one that
// cannot be read is searched whole by the tool, and read again next time.
void HistoryWordIndex::read_whole(store::WorkspaceStore& ws, uint32_t number) {
  Conversation& conversation = conversations_[number];
  conversation.unread = !read_facts(ws, conversation) || (conversation.present && !read_messages(ws, number));
  if (conversation.unread || !conversation.present) forget_messages(conversation);
}

// Renumbers the live messages once the forgotten ones outweigh them, in
// the order they had, so that every posting list stays increasing.
void HistoryWordIndex::compact() {
  std::vector<uint32_t> renumbered(messages_.size(), UINT32_MAX);
  for (const Conversation& conversation : conversations_)
    for (uint32_t message : conversation.messages) renumbered[message] = 0;
  std::vector<Message> kept;
  kept.reserve(messages_.size() - dead_messages_);
  for (size_t message = 0; message < messages_.size(); ++message)
    if (renumbered[message] != UINT32_MAX) {
      renumbered[message] = static_cast<uint32_t>(kept.size());
      kept.push_back(messages_[message]);
    }
  for (Conversation& conversation : conversations_)
    for (uint32_t& message : conversation.messages) message = renumbered[message];
  for (NumberList& list : postings_) {
    NumberList live;
    list.for_each([&](uint32_t message) {
      if (renumbered[message] != UINT32_MAX) live.push_back(renumbered[message]);
    });
    live.shrink_to_fit();
    list = std::move(live);
  }
  messages_ = std::move(kept);
  dead_messages_ = 0;
  message_words_.assign(messages_.size(), 0);
  touched_messages_.clear();
}

Result<void> HistoryWordIndex::refresh(store::WorkspaceStore& ws) {
  // Past their bytes, the kept texts give up a quarter of them, any.
  if (kept_bytes_ > kKeptTextBytes)
    while (kept_bytes_ > kKeptTextBytes / 4 * 3) forget_text(kept_texts_.begin()->first);
  auto done = update(ws);
  // A refresh cut short leaves no half-seen state: the next one starts over.
  if (!done) *this = HistoryWordIndex();
  return done;
}

Result<void> HistoryWordIndex::build(store::WorkspaceStore& ws) {
  *this = HistoryWordIndex();
  VELMAR_TRY(list, ws.prepare("SELECT id FROM conversations ORDER BY rowid"));
  std::vector<uint32_t> numbers;
  VELMAR_TRY_VOID(list->for_each_row([&] { numbers.push_back(conversation_number(list->column_text(0))); }));
  VELMAR_TRY(count, ws.prepare("SELECT count(*) FROM messages"));
  VELMAR_TRY(counted, count->step());
  // With room for an eighth more, so that the first writes after the build
  // copy nothing (the room is not touched before it is used).
  if (*counted) {
    const auto stored = static_cast<size_t>(std::max<int64_t>(0, count->column_int64(0)));
    messages_.reserve(stored + stored / 8 + 1024);
  }
  count->reset();
  // The newest first, so that the texts kept while reading are theirs.
  for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) read_whole(ws, *number);
  built_ = true;
  return {};
}

Result<void> HistoryWordIndex::update(store::WorkspaceStore& ws) {
  VELMAR_TRY(pragma, ws.prepare("PRAGMA main.data_version"));
  VELMAR_TRY(stepped, pragma->step());
  if (!*stepped) return fail("History unavailable");
  const int64_t version = pragma->column_int64(0);
  pragma->reset();
  if (data_version_ == version && unread_.empty()) return {};

  // An index that missed entries of the change log (trimmed away, or a log
  // started over) is built again, as is one of a workspace without a log.
  // The log's epoch changes with every open of the workspace and with a
  // restore, after which its numbers say nothing about what the index holds.
  std::optional<int64_t> epoch;
  if (auto read = ws.prepare("SELECT epoch FROM history_changes_epoch")) {
    auto row = read->step();
    if (row && *row && !read->column_is_null(0)) epoch = read->column_int64(0);
    read->reset();
  }
  std::optional<store::ChangesSince> changes;
  if (built_ && epoch && epoch == epoch_) {
    auto read = store::read_changes_since(ws.connection, seen_change_);
    if (read) changes = std::move(*read);
  }
  const bool everything = !changes;
  int64_t last = 0;
  if (changes) {
    last = changes->newest;
  } else if (auto newest = ws.prepare("SELECT coalesce(max(seq),0) FROM history_changes")) {
    // Built again from the records, the index has seen the log up to here.
    auto row = newest->step();
    if (row && *row) last = newest->column_int64(0);
    newest->reset();
  }
  std::map<uint32_t, std::unordered_set<int64_t>> messages_changed;
  std::set<uint32_t> facts_changed;
  for (const store::ChangeLogEntry& entry : changes ? changes->entries : std::vector<store::ChangeLogEntry>{}) {
    const uint32_t number = conversation_number(entry.conversation_id);
    if (!entry.message_row) {
      facts_changed.insert(number);
    } else {
      // Every write of a message row is logged with it: a kept text goes
      // with the first change of its row.
      forget_text(*entry.message_row);
      messages_changed[number].insert(*entry.message_row);
    }
  }
  auto still_unread = [&](uint32_t number) {
    if (conversations_[number].present && conversations_[number].unread) unread_.push_back(number);
  };
  if (everything) {
    VELMAR_TRY_VOID(build(ws));
    for (uint32_t number = 0; number < conversations_.size(); ++number) still_unread(number);
  } else {
    // A conversation not read before, or not readable then, is read whole.
    std::set<uint32_t> whole(unread_.begin(), unread_.end());
    for (uint32_t number : facts_changed) {
      Conversation& conversation = conversations_[number];
      if (!conversation.present || conversation.unread) {
        whole.insert(number);
        continue;
      }
      conversation.unread = !read_facts(ws, conversation);
      if (conversation.unread || !conversation.present) forget_messages(conversation);
    }
    for (uint32_t number : whole) read_whole(ws, number);
    for (auto& [number, rows] : messages_changed) {
      Conversation& conversation = conversations_[number];
      if (whole.contains(number) || conversation.unread) continue;
      if (!conversation.present) {
        forget_messages(conversation);
      } else if (!read_changed_messages(ws, number, rows)) {
        conversation.unread = true;
        forget_messages(conversation);
      }
    }
    // Only the conversations looked at can have become readable or not.
    std::set<uint32_t> touched = std::move(whole);
    touched.insert(facts_changed.begin(), facts_changed.end());
    for (const auto& [number, rows] : messages_changed) touched.insert(number);
    unread_.clear();
    for (uint32_t number : touched) still_unread(number);
  }
  seen_change_ = last;
  epoch_ = epoch;
  if (dead_messages_ > 4096 && dead_messages_ > messages_.size() / 2) compact();
  message_words_.resize(messages_.size(), 0);
  data_version_ = version;
  return {};
}

bool HistoryWordIndex::visible(const Conversation& conversation, const HistoryStore::IndexQuery& query) const {
  if (!conversation.present || conversation.unread || conversation.archived || conversation.team_internal) return false;
  if (!query.excluded.empty() && conversation.id == query.excluded) return false;
  return query.scope == "*" || conversation.project == query.scope;
}

std::optional<HistoryStore::IndexedSearch> HistoryWordIndex::search(const HistoryStore::IndexQuery& query) {
  // Each distinct word one bit; a word repeated in the query counts as often
  // in the score.
  std::vector<std::string> distinct;
  std::vector<size_t> repeats;
  for (const std::string& word : query.words) {
    auto at = std::find(distinct.begin(), distinct.end(), word);
    if (at == distinct.end()) {
      if (distinct.size() == kMaxQueryWords) return std::nullopt;
      distinct.push_back(word);
      repeats.push_back(1);
    } else {
      ++repeats[static_cast<size_t>(at - distinct.begin())];
    }
  }
  const bool single_counts = std::all_of(repeats.begin(), repeats.end(), [](size_t r) { return r == 1; });
  auto in_range = [&](double time) {
    return !(query.from && time < *query.from) && !(query.to && time >= *query.to);
  };

  for (uint32_t message : touched_messages_) message_words_[message] = 0;
  touched_messages_.clear();
  for (uint32_t number : found_conversations_) conversations_[number].found = false;
  found_conversations_.clear();
  if (shown_records_.size() > kShownRecords) shown_records_.clear();
  last_with_words_ = !distinct.empty();
  last_repeats_ = repeats;
  last_from_ = query.from;
  last_to_ = query.to;

  auto tally = [&](uint32_t number, uint64_t words, size_t score, double time) {
    Conversation& conversation = conversations_[number];
    if (!conversation.found) {
      conversation.found = true;
      conversation.found_words = 0;
      conversation.score = 0;
      conversation.newest = 0;
      found_conversations_.push_back(number);
    }
    conversation.found_words |= words;
    conversation.score += score;
    conversation.newest = std::max(conversation.newest, time);
  };

  if (distinct.empty()) {
    for (uint32_t number = 0; number < conversations_.size(); ++number) {
      const Conversation& conversation = conversations_[number];
      if (!visible(conversation, query)) continue;
      for (uint32_t message : conversation.messages)
        if (in_range(messages_[message].time)) tally(number, 0, 1, messages_[message].time);
    }
  } else {
    // The indexed words that hold a query word, through its rarest trigram.
    for (size_t q = 0; q < distinct.size(); ++q) {
      const std::string& word = distinct[q];
      const NumberList* rarest = nullptr;
      bool absent = false;
      for (size_t at = 0; at + 3 <= word.size() && !absent; ++at) {
        auto found = trigrams_.find(trigram_at(word, at));
        if (found == trigrams_.end()) {
          absent = true;
        } else if (!rarest || found->second.size() < rarest->size()) {
          rarest = &found->second;
        }
      }
      if (absent || !rarest) continue;
      const uint64_t bit = uint64_t{1} << q;
      rarest->for_each([&](uint32_t candidate) {
        const std::string& indexed = words_[candidate];
        if (indexed.size() < word.size() || indexed.find(word) == std::string::npos) return;
        postings_[candidate].for_each([&](uint32_t message) {
          if (messages_[message].conversation == kForgotten) return;
          if (!message_words_[message]) touched_messages_.push_back(message);
          message_words_[message] |= bit;
        });
      });
    }
    for (uint32_t message : touched_messages_) {
      const Message& m = messages_[message];
      if (!in_range(m.time) || !visible(conversations_[m.conversation], query)) continue;
      const uint64_t words = message_words_[message];
      size_t score = 0;
      if (single_counts) {
        score = static_cast<size_t>(std::popcount(words));
      } else {
        for (size_t q = 0; q < distinct.size(); ++q)
          if (words >> q & 1) score += repeats[q];
      }
      tally(m.conversation, words, score, m.time);
    }
  }

  HistoryStore::IndexedSearch out;
  out.found.reserve(found_conversations_.size());
  for (uint32_t number : found_conversations_) {
    const Conversation& conversation = conversations_[number];
    out.found.push_back({&conversation.id, conversation.order,
                         static_cast<size_t>(std::popcount(conversation.found_words)), conversation.score,
                         conversation.newest});
  }
  for (uint32_t number : unread_) {
    const Conversation& conversation = conversations_[number];
    if (query.excluded.empty() || conversation.id != query.excluded)
      out.unread.emplace_back(conversation.order, conversation.id);
  }
  return out;
}

std::optional<HistoryStore::FoundMessages> HistoryWordIndex::found_messages(const std::string& conversation_id) const {
  auto number = conversation_numbers_.find(
      conversation_id, [this](uint32_t n) -> std::string_view { return conversations_[n].id; });
  if (!number) return std::nullopt;
  const Conversation& conversation = conversations_[*number];
  if (!conversation.found) return std::nullopt;
  HistoryStore::FoundMessages out;
  auto [records, fresh] = shown_records_.try_emplace(*number);
  if (fresh) {
    nlohmann::json read = nlohmann::json::parse(conversation.shown, nullptr, false);
    if (read.is_array() && read.size() == 2) {
      records->second.first = std::move(read[0]);
      records->second.second = std::move(read[1]);
    }
  }
  out.header = &records->second.first;
  out.organization = &records->second.second;
  out.count = conversation.messages.size();
  for (size_t offset = 0; offset < conversation.messages.size(); ++offset) {
    const uint32_t message = conversation.messages[offset];
    const Message& m = messages_[message];
    if (last_from_ && m.time < *last_from_) continue;
    if (last_to_ && m.time >= *last_to_) continue;
    const uint64_t words = message_words_[message];
    if (last_with_words_ && !words) continue;
    size_t matched = 0;
    for (size_t q = 0; q < last_repeats_.size(); ++q)
      if (words >> q & 1) matched += last_repeats_[q];
    out.messages.push_back({offset, m.rowid, m.time, matched, words});
  }
  return out;
}

}  // namespace velmar::tools
