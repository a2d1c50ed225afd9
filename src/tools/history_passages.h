#pragma once
// Passages of the project's imported chats for a run's prompt, found through
// the workspace's full-text index with the longest words of the message.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::tools {

// Yields each lowercased word of at least 4 characters once, in order.
class QueryWords {
 public:
  explicit QueryWords(std::string_view text);
  std::optional<std::string> next_query_word();

 private:
  std::string text_;
  size_t at_ = 0;
  std::vector<std::string> seen_;
};

// The at most 8 longest query words, earlier ones first among equals.
std::vector<std::string> passage_query_words(std::string_view text);

// White space folded to single blanks, ends trimmed, cut to n characters
// with "…" when longer.
std::string compact_passage_text(std::string_view text, size_t n);

// The block for the prompt and its passage count ("" and 0 when none).
Result<std::pair<std::string, int64_t>> imported_history_passages(store::WorkspaceStore& store,
                                                                  std::string_view project_id,
                                                                  std::string_view message,
                                                                  std::string_view conversation_id);

}  // namespace velmar::tools
