/*
 * Turns the text of a request into a short title and stores it for a conversation that still has
 * the default one. Naming checks the stored header and organization record, derives the title,
 * writes it to the organization record and then refreshes the title index. The backfill sends
 * stored tasks through that same naming step in order of creation, at most one per conversation,
 * and writes its marker last.
 */
#include "followups/titles.h"

#include <algorithm>
#include <set>
#include <vector>

#include "prompts/task_text.h"
#include "requests/unicode_text.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::followups {

// Only the first line that is not blank is used, so "# Fix  the *log*" loses its marks and then
// its extra spaces and becomes "Fix the log". If that line holds nothing but marks, such as "***",
// the title is empty even when later lines have words.
std::string title_from_first_line(std::string_view text) {
  std::string_view line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view piece = requests::trim_unicode(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty()) {
      line = piece;
      break;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string bare;
  for (char c : line)
    if (c != '#' && c != '*' && c != '`' && c != '>' && c != '_' && c != '[' && c != ']') bare += c;
  // Words joined by single spaces.
  std::string joined;
  size_t pos = 0;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  while (pos < bare.size()) {
    size_t at = pos;
    // The call moves pos past one whole character, so the bytes from at to pos are copied together
    // and a multi-byte character is never split.
    char32_t c = requests::next_utf8_char(bare, pos);
    if (requests::is_unicode_space(c)) flush();
    else word.append(bare, at, pos - at);
  }
  flush();
  if (requests::char_count(joined) <= kMaxTitleChars) return joined;
  std::string cut = requests::first_chars(joined, kMaxTitleChars);
  // The cut may fall inside a word, so everything from the last space on is dropped. A single word
  // longer than the limit has no space and stays cut where it is.
  if (size_t space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  while (!cut.empty() && std::string_view(",.;:-").find(cut.back()) != std::string_view::npos) cut.pop_back();
  return cut + "\u2026";
}

Result<bool> name_untitled_conversation(store::WorkspaceStore& store, std::string_view conversation_id,
                                        std::string_view text) {
  VELMAR_TRY(header, store::read_conversation_payload(store, conversation_id));
  if (!*header) return false;
  VELMAR_TRY(organization, store::read_conversation_organization(store, conversation_id));
  const nlohmann::json& payload = **header;
  auto title = payload.is_object() ? payload.find("title") : payload.end();
  if (!payload.is_object() || title == payload.end() || !title->is_string() || *title != "New conversation")
    return false;
  nlohmann::json record = organization->is_object() ? *organization : nlohmann::json::object();
  if (auto own = record.find("title"); own != record.end() && own->is_string() && !own->get_ref<const std::string&>().empty())
    return false;
  std::string automatic = title_from_first_line(text);
  if (automatic.empty()) return false;
  // The title goes into the organization record and the header keeps "New conversation", so a
  // later call stops at the check for an own title above.
  record["title"] = automatic;
  VELMAR_TRY_VOID(store::write_conversation_organization(store, conversation_id, record));
  VELMAR_TRY_VOID(store::reindex_conversation_title(store, conversation_id));
  return true;
}

Result<void> backfill_conversation_titles(store::WorkspaceStore& store) {
  VELMAR_TRY(marker, store::read_entity(store, store::EntityKind::settings, kTitlesBackfilled));
  if (*marker) return {};
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
  // Oldest first (a stable sort keeps the listing order on a tie), so each
  // conversation is named from the request that started it.
  std::vector<const nlohmann::json*> order;
  for (const nlohmann::json& task : *tasks)
    if (task.is_object()) order.push_back(&task);
  const auto created = [](const nlohmann::json* task) {
    auto at = task->find("createdAt");
    // A task without a numeric creation time counts as 0 and sorts before the dated ones.
    return at != task->end() && at->is_number() ? at->get<double>() : 0.0;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const nlohmann::json* a, const nlohmann::json* b) { return created(a) < created(b); });
  std::set<std::string> seen;
  for (const nlohmann::json* task : order) {
    auto chat = task->find("conversationId");
    // The failed insert skips later tasks of a conversation already seen, even if its oldest task
    // gave no usable title.
    if (chat == task->end() || !chat->is_string() || !seen.insert(chat->get<std::string>()).second) continue;
    VELMAR_TRY_VOID(name_untitled_conversation(store, chat->get_ref<const std::string&>(),
                                               prompts::request_prompt_text(*task)));
  }
  return store::write_entity(store, store::EntityKind::settings,
                             nlohmann::json{{"id", std::string(kTitlesBackfilled)},
                                            {"kind", "migration"},
                                            {"at", store::unix_now_secs()}});
}

}  // namespace velmar::followups
