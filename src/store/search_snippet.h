#pragma once
// The snippet of a matched message without a second full-text match: the
// text is tokenized once with the index's own tokenizer (FTS5's unicode61,
// diacritics removed, taken from the connection), the query's phrases are
// found among its tokens, and the window and marks are chosen as FTS5's
// snippet() chooses them, so the answer is the same text that snippet()
// gives for a row holding the message in its indexed column.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar::store {

class Connection;

// The marks of snippet(): before and after each match, at a cut end, and the
// window's length in tokens.
struct SnippetMarks {
  std::string_view open, close, ellipsis;
  int tokens = 0;
};

class MessageSnippets {
 public:
  // Finds the tokenizer through the connection's FTS5; the object does not
  // depend on the connection afterwards. Not for two threads at once.
  static Result<MessageSnippets> create(Connection& connection);
  MessageSnippets(MessageSnippets&&) noexcept;
  MessageSnippets& operator=(MessageSnippets&&) noexcept;
  ~MessageSnippets();

  // The query's phrases: each word as FTS5 reads it between double quotes,
  // the last one a prefix when `last_is_prefix`.
  Result<void> set_query(const std::vector<std::string>& words, bool last_is_prefix);
  // The snippet of `text` for the phrases set; none when a phrase does not
  // occur in it (the row would not have matched).
  Result<std::optional<std::string>> snippet(std::string_view text, const SnippetMarks& marks);

 private:
  struct Impl;
  explicit MessageSnippets(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmar::store
