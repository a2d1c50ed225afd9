#pragma once
// The word index of the history server: for every word of every message
// text (the text lowercased and cut into runs of word characters, exactly as
// the search reads it), the conversations that hold it. A word of a query
// occurs in a text only inside one of the text's runs, so the runs that
// contain it name every conversation the search can find: the index narrows
// the conversations the search reads, and the search's own rules decide.
//
// It lives in the server's memory only (texts never reach the disk) and is
// built once per process; afterwards only the conversations whose message
// rows changed are read again, found by each row's seal (a fresh random
// nonce on every write) without opening a single message.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::tools {

class HistoryWordIndex {
 public:
  using LoadConversation = std::function<Result<nlohmann::json>(const std::string& id)>;

  // Brings the index up to the workspace's committed state; `load` reads one
  // conversation with its messages as the search does.
  Result<void> refresh(store::WorkspaceStore& ws, const LoadConversation& load);
  // The conversations in which one of the words (lowercased, word
  // characters only) may occur in a message text.
  std::unordered_set<std::string> conversations_with_any(const std::vector<std::string>& words) const;

 private:
  struct Row {
    int64_t rowid = 0;
    uint64_t seal_head = 0, seal_nonce = 0;
    uint32_t conversation = 0;
  };
  uint32_t conversation_number(const std::string& id);
  void forget_words(uint32_t conversation);
  Result<void> read_words(uint32_t conversation, const LoadConversation& load);

  std::optional<int64_t> data_version_;
  std::vector<Row> rows_;  // by rowid
  std::vector<std::string> conversation_ids_;
  std::unordered_map<std::string, uint32_t> conversation_numbers_;
  std::vector<std::vector<uint32_t>> conversation_words_;  // word numbers, each once
  std::unordered_set<uint32_t> unread_;  // could not be read: always a candidate, read again next time
  std::vector<std::string> words_;
  std::unordered_map<std::string, uint32_t> word_numbers_;
  std::vector<std::vector<uint32_t>> postings_;  // word -> conversation numbers, ascending
};

}  // namespace velmar::tools
