#pragma once
// The word index of the history server: for every word of every message
// text (the text lowercased and cut into runs of word characters, exactly as
// the search reads it), the messages that hold it, with each message's time
// and place, and each conversation's order and visibility. A word of a query
// occurs in a text only inside one of the text's runs, so the runs that
// contain it (found through the byte trigrams of the indexed words) name
// exactly the messages the search counts: the index ranks the conversations
// without opening a message, and only the results shown are read.
//
// It lives in the server's memory only (texts never reach the disk) and is
// built once per process; afterwards it follows the workspace's change log
// (the conversation ids and message rows each write leaves behind) and opens
// again only the messages written since, and the records of the
// conversations whose header or organisation changed.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "store/workspace_store.h"
#include "tools/history_tool.h"

namespace velmar::tools {

// A sealed message opened with only the members the search reads (`text`
// and `timestamp`, a nested value as null); fails as the store's opening does.
Result<nlohmann::json> open_message_for_search(std::string_view envelope);

class HistoryWordIndex {
 public:
  // Brings the index up to the workspace's committed state.
  Result<void> refresh(store::WorkspaceStore& ws);
  // The search's candidates with their ranking keys; nullopt when the query
  // has more distinct words than the index ranks at once.
  std::optional<HistoryStore::IndexedSearch> search(const HistoryStore::IndexQuery& query);
  // Of a conversation the last search found: what a result shows of its
  // header and organisation, its number of messages and the keys of each
  // message that counted, in list order.
  // The header and organisation it gives stay in place until the next search.
  std::optional<HistoryStore::FoundMessages> found_messages(const std::string& conversation_id) const;
  // The texts of messages read (within a budget of bytes, the newest
  // conversations first) and of those results showed, kept in memory (never
  // on disk) until their row changes, so that showing one opens nothing.
  // What a search is given stays in place until the next refresh.
  const HistoryStore::OpenedText* kept_text(int64_t row) const;
  const HistoryStore::OpenedText& keep_text(int64_t row, HistoryStore::OpenedText opened);

 private:
  static constexpr uint32_t kForgotten = UINT32_MAX;  // a message's conversation once it is forgotten
  // Packed: a million of them is most of what the index holds besides its
  // postings. A message's place in its list is where the list names it.
  struct __attribute__((packed)) Message {
    int64_t rowid = 0;
    double time = 0;
    uint32_t conversation = kForgotten;
  };
  // Increasing numbers, each stored as its distance from the one before in
  // seven-bit groups: the postings of a common word take a byte or two per
  // message rather than four, and grow by a quarter at a time.
  class NumberList {
   public:
    void push_back(uint32_t number);
    size_t size() const { return count_; }
    template <typename Visit>
    void for_each(Visit&& visit) const {
      uint32_t number = 0;
      for (size_t at = 0; at < bytes_.size();) {
        uint32_t delta = 0;
        for (unsigned shift = 0;; shift += 7) {
          const uint8_t byte = bytes_[at++];
          delta |= static_cast<uint32_t>(byte & 0x7f) << shift;
          if (!(byte & 0x80)) break;
        }
        number += delta;
        visit(number);
      }
    }
    void shrink_to_fit() { bytes_.shrink_to_fit(); }

   private:
    std::vector<uint8_t> bytes_;
    uint32_t last_ = 0, count_ = 0;
  };
  // Numbers of keys held elsewhere (words, conversation ids), found by the
  // key's hash in one flat array: no node or copy of the key per entry.
  class NumberTable {
   public:
    template <typename KeyOf>
    std::optional<uint32_t> find(std::string_view key, KeyOf key_of) const {
      if (slots_.empty()) return std::nullopt;
      for (size_t at = hash(key) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at] == kEmpty) return std::nullopt;
        if (key_of(slots_[at]) == key) return slots_[at];
      }
    }
    // The key of `number` must not be in the table yet.
    template <typename KeyOf>
    void insert(uint32_t number, KeyOf key_of) {
      if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<uint32_t> old(std::max<size_t>(16, slots_.size() * 2), kEmpty);
        old.swap(slots_);
        for (uint32_t kept : old)
          if (kept != kEmpty) place(kept, key_of(kept));
      }
      place(number, key_of(number));
      ++used_;
    }

   private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static size_t hash(std::string_view key) { return std::hash<std::string_view>()(key); }
    void place(uint32_t number, std::string_view key) {
      size_t at = hash(key) & (slots_.size() - 1);
      while (slots_[at] != kEmpty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = number;
    }
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
  };
  struct Conversation {
    std::string id;
    int64_t order = 0;
    bool present = false, unread = false;
    bool archived = false, team_internal = false;
    std::string project;
    std::string shown;  // what a result shows of its header and organisation, as JSON
    std::vector<uint32_t> messages;  // message numbers in list order
    int64_t last_row = 0;            // the largest row among them
    // The last search's tally.
    uint64_t found_words = 0;
    size_t score = 0;
    double newest = 0;
    bool found = false;
  };
  Result<void> update(store::WorkspaceStore& ws);
  Result<void> build(store::WorkspaceStore& ws);
  uint32_t conversation_number(const std::string& id);
  uint32_t word_number(std::string_view word);
  void forget_messages(Conversation& conversation);
  Result<void> read_facts(store::WorkspaceStore& ws, Conversation& conversation);
  void read_whole(store::WorkspaceStore& ws, uint32_t number);
  Result<void> read_messages(store::WorkspaceStore& ws, uint32_t number);
  Result<void> read_changed_messages(store::WorkspaceStore& ws, uint32_t number,
                                     const std::unordered_set<int64_t>& changed);
  Result<bool> read_appended_messages(store::WorkspaceStore& ws, uint32_t number,
                                      const std::unordered_set<int64_t>& changed);
  void set_list(Conversation& conversation, std::vector<uint32_t> list);
  uint32_t add_message(uint32_t conversation, int64_t rowid, const nlohmann::json& message);
  void compact();
  bool visible(const Conversation& conversation, const HistoryStore::IndexQuery& query) const;

  // The kept texts are wiped when they go.
  struct KeptText {
    HistoryStore::OpenedText opened;
    ~KeptText();
  };
  void forget_text(int64_t row);

  std::optional<int64_t> data_version_;
  bool built_ = false;
  int64_t seen_change_ = 0;  // the last entry of the change log taken in
  std::optional<int64_t> epoch_;  // of the change log it was taken from
  std::vector<Conversation> conversations_;
  std::vector<uint32_t> unread_;  // present but could not be read: read whole, and again at the next refresh
  NumberTable conversation_numbers_;
  std::vector<Message> messages_;
  size_t dead_messages_ = 0;
  std::vector<std::string> words_;
  NumberTable word_numbers_;
  std::vector<NumberList> postings_;                    // word -> message numbers
  std::unordered_map<uint32_t, NumberList> trigrams_;  // three bytes -> words holding them
  // The last search's working state, kept to spare its allocations.
  std::vector<uint64_t> message_words_;  // message -> which query words it holds
  std::vector<uint32_t> touched_messages_;
  std::vector<uint32_t> found_conversations_;
  bool last_with_words_ = false;
  std::vector<size_t> last_repeats_;  // per distinct query word
  std::optional<double> last_from_, last_to_;
  // The shown records of the conversations results showed lately, parsed.
  mutable std::unordered_map<uint32_t, std::pair<nlohmann::json, nlohmann::json>> shown_records_;
  std::unordered_map<int64_t, KeptText> kept_texts_;  // message row -> its text
  size_t kept_bytes_ = 0;
};

}  // namespace velmar::tools
