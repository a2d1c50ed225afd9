/*
 * Turns a session log, one JSON object per line, into a single conversation record. Bytes pass
 * from the source through the line reader's buffer to the JSON parser. Lines holding a user or
 * assistant message are then reduced to id, role, text and timestamp. The provider decides where a
 * line keeps its message and where the session id comes from. A read error, a malformed line or an
 * exceeded limit fails the whole session, so a caller gets a complete record or an error, not a
 * partial list.
 */
#include "import/session_lines.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/digest.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "import/import_limits.h"
#include "import/json_members.h"
#include "store/workspace_store.h"

namespace velmar::imports {

using nlohmann::json;

// Bytes left in the buffer after a line feed serve the next call, so one reader must stay with its
// source for the whole read. A last line without a line feed is still returned as true; false
// means the source ended with nothing gathered.
Result<bool> LineReader::next(std::string& line, std::size_t max_line) {
  line.clear();
  for (;;) {
    if (start_ == end_) {
      VELMAR_TRY(got, source_.read(buffer_, sizeof buffer_));
      if (*got == 0) return !line.empty();
      start_ = 0;
      end_ = *got;
    }
    const char* from = buffer_ + start_;
    const std::size_t available = end_ - start_;
    const void* feed = std::memchr(from, '\n', available);
    std::size_t take = feed ? static_cast<const char*>(feed) - from + 1 : available;
    // The line feed counts towards the limit. With a limit of 10 and 8 bytes gathered, room is 2:
    // a piece of 5 bytes gives up 2, and the other 3 stay buffered and would come back as a new
    // line, so the caller has to stop after a cut line.
    const std::size_t room = max_line > line.size() ? max_line - line.size() : 0;
    if (take > room) {
      line.append(from, room);
      start_ += room;
      return true;
    }
    line.append(from, take);
    start_ += take;
    if (feed) return true;
  }
}

std::string session_message_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (!content.is_array()) return text;
  // A flag rather than a test for empty text, because an empty first block still earns its
  // separator: "" and "b" give "\nb".
  bool first = true;
  for (const json& block : content) {
    const json& type = member(block, "type");
    const json& piece = member(block, "text");
    if (!type.is_string() || !piece.is_string()) continue;
    const auto& t = type.get_ref<const std::string&>();
    if (t != "text" && t != "input_text" && t != "output_text") continue;
    if (!first) text += '\n';
    text += piece.get_ref<const std::string&>();
    first = false;
  }
  return text;
}

namespace {

bool is_text_block(const json& block) {
  const json& type = member(block, "type");
  if (!type.is_string() || !member(block, "text").is_string()) return false;
  const auto& t = type.get_ref<const std::string&>();
  return t == "text" || t == "input_text" || t == "output_text";
}

bool has_non_text_block(const json& content) {
  if (!content.is_array()) return false;
  for (const json& block : content)
    if (!is_text_block(block)) return true;
  return false;
}

// The view points into the value's own string and is valid only while that value is alive and
// unchanged.
std::string_view text_of(const json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

Result<json> read_session_lines(ByteSource& source, const CancelProbe& cancelled, std::string_view provider,
                                const std::optional<std::string>& hint) {
  const bool codex = provider == "codex";
  std::optional<std::string> identifier;
  std::vector<json> messages;
  std::unordered_map<std::string, std::size_t> positions;
  std::uint64_t text_total = 0;
  std::uint64_t byte_total = 0;
  std::uint64_t omitted = 0;
  LineReader lines(source);
  std::string line;
  for (;;) {
    if (cancelled && cancelled()) return fail(std::string(kSessionCancelled));
    // One byte above the limit lets a line of exactly the limit pass, while a longer one arrives
    // with limit + 1 bytes and is refused below.
    auto more = lines.next(line, kMaxSessionLineBytes + 1);
    if (!more) return fail(std::string(kUnreadableSessionLine));
    if (!*more) break;
    if (line.size() > kMaxSessionLineBytes) return fail(std::string(kSessionLineTooLong));
    byte_total += line.size();
    if (byte_total > kMaxSessionBytes) return fail(std::string(kSessionTooLarge));
    json value = parse_outside_json(line, kMaxSessionLineDepth);
    if (value.is_discarded()) return fail(std::string(kMalformedSession));

    const json* message = nullptr;
    if (codex) {
      const json& type = member(value, "type");
      if (type == "session_meta") {
        const json& id = member(member(value, "payload"), "id");
        // The latest session_meta line decides: one without a string id clears an id found
        // earlier.
        identifier = id.is_string() ? std::optional<std::string>(id.get<std::string>()) : std::nullopt;
      }
      if (type == "response_item" && member(member(value, "payload"), "type") == "message")
        message = &value["payload"];
    } else {
      // Settled once, on the first line that offers an id; later lines cannot change it.
      if (!identifier) {
        if (hint) identifier = *hint;
        else if (const json& id = member(value, "sessionId"); id.is_string()) identifier = id.get<std::string>();
      }
      const json& type = member(value, "type");
      if (type == "user" || type == "assistant") message = &member(value, "message");
    }
    if (!message) continue;
    const json& role = member(*message, "role");
    if (role != "user" && role != "assistant") continue;

    const json& content = member(*message, "content");
    std::string text = session_message_text(content);
    // Counts messages, not blocks, and comes before the empty-text check so that a message made
    // only of other blocks is counted too.
    if (has_non_text_block(content)) ++omitted;
    if (text.empty()) continue;
    std::string id;
    // The line's uuid goes first, then the message's own id, then a number from the messages kept
    // so far: the third kept one becomes "message-2".
    if (const json& uuid = member(value, "uuid"); uuid.is_string()) id = uuid.get<std::string>();
    else if (const json& own = member(*message, "id"); own.is_string()) id = own.get<std::string>();
    else id = "message-" + std::to_string(messages.size());
    json kept = {{"id", id}, {"role", role}, {"content", text}, {"timestamp", member(value, "timestamp")}};
    // A repeated id replaces the earlier message in its original position, and the total swaps the
    // old size for the new: 100 bytes in total, 30 replaced by 50, gives 120.
    if (auto at = positions.find(id); at != positions.end()) {
      const std::uint64_t earlier = text_of(messages[at->second]["content"]).size();
      text_total = (text_total > earlier ? text_total - earlier : 0) + text.size();
      if (text_total > kMaxSessionTextBytes) return fail(std::string(kSessionTextTooLarge));
      messages[at->second] = std::move(kept);
    } else {
      text_total += text.size();
      if (text_total > kMaxSessionTextBytes || messages.size() >= kMaxSessionMessages)
        return fail(std::string(kSessionTextTooLarge));
      positions.emplace(id, messages.size());
      messages.push_back(std::move(kept));
    }
  }
  if (messages.empty()) return fail(std::string(kNoSessionText));
  json list(messages);
  // Without an id the hash of the messages stands in, so the same messages give the same id. The
  // replace handler keeps dump from throwing on invalid UTF-8.
  if (!identifier) identifier = sha256_hex(list.dump(-1, ' ', false, json::error_handler_t::replace));
  auto title = store::title_from_first_user_message(messages);
  return json{{"id", *identifier},
              {"title", title ? *title : "Imported " + std::string(provider) + " session"},
              {"messages", std::move(list)},
              {"sessionImport", {{"omittedNonTextBlocks", omitted}, {"notice", kSessionNotice}}}};
}

Result<json> read_session_file(const std::filesystem::path& path, std::string_view provider,
                               const CancelProbe& cancelled) {
  auto source = FileSource::open(path, kMaxSessionBytes + 1);
  if (!source) return fail(std::string(kCannotOpenSessionExport));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(std::string(kCannotInspectSessionExport));
  if (size > kMaxSessionBytes) return fail("Session exceeds 2 GiB");
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // Only the last extension is dropped: "a.b.jsonl" gives "a.b", while a name whose only dot comes
  // first stays whole.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return read_session_lines(*source, cancelled, provider,
                            utf8_lossy(stem) == stem ? std::optional<std::string>(stem) : std::nullopt);
}

}  // namespace velmar::imports
