#include "tools/history_index.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "store/data_key.h"

#include "tools/history_tool.h"

namespace velmar::tools {

namespace {

std::pair<uint64_t, uint64_t> seal_of(std::string_view head) {
  char bytes[16] = {};
  std::memcpy(bytes, head.data(), std::min<size_t>(head.size(), sizeof bytes));
  uint64_t a = 0, b = 0;
  std::memcpy(&a, bytes, 8);
  std::memcpy(&b, bytes + 8, 8);
  return {a ^ head.size(), b};
}

}  // namespace

uint32_t HistoryWordIndex::conversation_number(const std::string& id) {
  auto [it, fresh] = conversation_numbers_.try_emplace(id, static_cast<uint32_t>(conversation_ids_.size()));
  if (fresh) {
    conversation_ids_.push_back(id);
    conversation_messages_.emplace_back();
  }
  return it->second;
}

void HistoryWordIndex::forget_words(uint32_t conversation) {
  for (const MessageWords& message : conversation_messages_[conversation])
    for (uint32_t word : message.words) {
      auto& list = postings_[word];
      auto at = std::lower_bound(list.begin(), list.end(), conversation);
      if (at != list.end() && *at == conversation) list.erase(at);
    }
  conversation_messages_[conversation].clear();
}

// Reads the conversation's messages as the store's conversation loading
// opens them, and takes the words of each text.
Result<void> HistoryWordIndex::read_words(store::WorkspaceStore& ws, uint32_t conversation) {
  VELMAR_TRY(select, ws.prepare("SELECT rowid, payload FROM messages WHERE conversation_id=?1"));
  VELMAR_TRY_VOID(select->bind_text(1, conversation_ids_[conversation]));
  std::vector<MessageWords> messages;
  auto each = select->for_each_row([&]() -> Result<void> {
    VELMAR_TRY(message, store::open_json_value(select->column_blob_view(1)));
    MessageWords entry{select->column_int64(0), {}};
    std::set<std::string> seen;
    for (auto& word : history_query_words(history_message_text(*message))) seen.insert(std::move(word));
    for (const std::string& word : seen) {
      auto [it, fresh] = word_numbers_.try_emplace(word, static_cast<uint32_t>(words_.size()));
      if (fresh) {
        words_.push_back(word);
        postings_.emplace_back();
      }
      entry.words.push_back(it->second);
    }
    messages.push_back(std::move(entry));
    return {};
  });
  if (!each) return each;
  for (const MessageWords& message : messages)
    for (uint32_t word : message.words) {
      auto& list = postings_[word];
      auto at = std::lower_bound(list.begin(), list.end(), conversation);
      if (at == list.end() || *at != conversation) list.insert(at, conversation);
    }
  conversation_messages_[conversation] = std::move(messages);
  return {};
}

Result<void> HistoryWordIndex::refresh(store::WorkspaceStore& ws) {
  VELMAR_TRY(pragma, ws.prepare("PRAGMA main.data_version"));
  VELMAR_TRY(stepped, pragma->step());
  if (!*stepped) return fail("History unavailable");
  const int64_t version = pragma->column_int64(0);
  pragma->reset();
  if (data_version_ == version && unread_.empty()) return {};

  // Rows added, removed or sealed again since the last look mark their
  // conversations (the old one and the new one) to be read again.
  std::set<uint32_t> changed(unread_.begin(), unread_.end());
  std::vector<bool> present(conversation_ids_.size(), false);
  std::string last_id;  // rows of one conversation mostly come together
  uint32_t last_number = 0;
  std::vector<Row> rows;
  rows.reserve(rows_.size() + 64);
  size_t old = 0;
  VELMAR_TRY(scan, ws.prepare("SELECT rowid, conversation_id, substr(payload, 1, 16) FROM messages ORDER BY rowid"));
  auto each = scan->for_each_row([&] {
    Row row;
    row.rowid = scan->column_int64(0);
    const auto [head, nonce] = seal_of(scan->column_blob_view(2));
    row.seal_head = head;
    row.seal_nonce = nonce;
    const std::string_view id = scan->column_blob_view(1);
    if (rows.empty() || id != last_id) {
      last_id.assign(id);
      last_number = conversation_number(last_id);
      if (last_number >= present.size()) present.resize(last_number + 1, false);
      present[last_number] = true;
    }
    row.conversation = last_number;
    for (; old < rows_.size() && rows_[old].rowid < row.rowid; ++old) changed.insert(rows_[old].conversation);
    if (old < rows_.size() && rows_[old].rowid == row.rowid) {
      const Row& was = rows_[old++];
      if (was.seal_head != row.seal_head || was.seal_nonce != row.seal_nonce || was.conversation != row.conversation) {
        changed.insert(was.conversation);
        changed.insert(row.conversation);
      }
    } else {
      changed.insert(row.conversation);
    }
    rows.push_back(row);
  });
  if (!each) return std::unexpected(each.error());
  for (; old < rows_.size(); ++old) changed.insert(rows_[old].conversation);
  rows_ = std::move(rows);
  unread_.clear();
  for (uint32_t conversation : changed) {
    forget_words(conversation);
    if (conversation < present.size() && present[conversation] && !read_words(ws, conversation))
      unread_.insert(conversation);
  }
  data_version_ = version;
  return {};
}

std::unordered_set<std::string> HistoryWordIndex::conversations_with_any(const std::vector<std::string>& words) {
  asked_.assign(words_.size(), false);
  std::vector<bool> hit(conversation_ids_.size(), false);
  for (uint32_t conversation : unread_) hit[conversation] = true;
  for (size_t w = 0; w < words_.size(); ++w) {
    if (postings_[w].empty()) continue;
    const std::string& indexed = words_[w];
    for (const std::string& word : words)
      if (indexed.size() >= word.size() && indexed.find(word) != std::string::npos) {
        asked_[w] = true;
        break;
      }
    if (!asked_[w]) continue;
    for (uint32_t conversation : postings_[w]) hit[conversation] = true;
  }
  std::unordered_set<std::string> out;
  for (size_t c = 0; c < hit.size(); ++c)
    if (hit[c]) out.insert(conversation_ids_[c]);
  return out;
}

std::optional<std::unordered_set<int64_t>> HistoryWordIndex::rows_with_words(const std::string& conversation_id) const {
  auto found = conversation_numbers_.find(conversation_id);
  if (found == conversation_numbers_.end()) return std::unordered_set<int64_t>();
  if (unread_.contains(found->second)) return std::nullopt;
  std::unordered_set<int64_t> rows;
  for (const MessageWords& message : conversation_messages_[found->second])
    for (uint32_t word : message.words)
      if (word < asked_.size() && asked_[word]) {
        rows.insert(message.rowid);
        break;
      }
  return rows;
}

}  // namespace velmar::tools
