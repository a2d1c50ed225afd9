#pragma once
// The word index of the history server: for every word of every message
// text (the text lowercased and cut into runs of word characters, exactly as
// the search reads it), the conversations and messages that hold it. A word
// of a query occurs in a text only inside one of the text's runs, so the runs
// that contain it name every message the search can count: the index narrows
// what the search reads, and the search's own rules decide.
//
// It lives in the server's memory only (texts never reach the disk) and is
// built once per process; afterwards only the conversations whose message
// rows changed are read again, found by each row's seal (a fresh random
// nonce on every write) without opening a single message.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::tools {

class HistoryWordIndex {
 public:
  // Brings the index up to the workspace's committed state.
  Result<void> refresh(store::WorkspaceStore& ws);
  // The conversations in which one of the words (lowercased, word
  // characters only) may occur in a message text; remembers the words for
  // `rows_with_words`.
  std::unordered_set<std::string> conversations_with_any(const std::vector<std::string>& words);
  // The message rows of the conversation whose text may hold one of the
  // words last given to `conversations_with_any`; nullopt when the
  // conversation could not be indexed (all of its messages must be read).
  std::optional<std::unordered_set<int64_t>> rows_with_words(const std::string& conversation_id) const;

 private:
  struct Row {
    int64_t rowid = 0;
    uint64_t seal_head = 0, seal_nonce = 0;
    uint32_t conversation = 0;
  };
  struct MessageWords {
    int64_t rowid = 0;
    std::vector<uint32_t> words;  // word numbers, each once
  };
  uint32_t conversation_number(const std::string& id);
  void forget_words(uint32_t conversation);
  Result<void> read_words(store::WorkspaceStore& ws, uint32_t conversation);

  std::optional<int64_t> data_version_;
  std::vector<Row> rows_;  // by rowid
  std::vector<std::string> conversation_ids_;
  std::unordered_map<std::string, uint32_t> conversation_numbers_;
  std::vector<std::vector<MessageWords>> conversation_messages_;
  std::unordered_set<uint32_t> unread_;  // could not be read: always a candidate, read again next time
  std::vector<std::string> words_;
  std::unordered_map<std::string, uint32_t> word_numbers_;
  std::vector<std::vector<uint32_t>> postings_;  // word -> conversation numbers, ascending
  std::vector<bool> asked_;                      // word -> holds one of the last words asked for
};

}  // namespace velmar::tools
