/*
 * Streams an import file record by record, and separately turns a parsed record into a store
 * conversation. The reader finds where a value ends, the envelope walk hands the text of each
 * record to a step, and the normaliser fills in ids, messages and warnings. Nesting depth is
 * carried from the envelope down to the record parser, so one limit covers both. Records are
 * handed over as they are found, so an error can follow records already delivered.
 */
#include "import/export_envelope.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/json_members.h"
#include "base/json_limits.h"
#include "import/import_limits.h"
#include "store/fingerprint.h"

namespace velmar::imports {

using nlohmann::json;

namespace {

// A pull reader over an 8 KiB buffer: it finds the boundaries of values
// without building them, so a record is parsed (with the bounded parser)
// only once its bytes are complete, and skipped members are never kept.
class EnvelopeReader {
 public:
  explicit EnvelopeReader(ByteSource& source) : source_(source) {}

  // Overwrites the buffer, so it may run only when the buffered bytes are used up. After an empty
  // read or an error the source is not read again.
  bool fill() {
    if (eof_ || failed_) return false;
    auto got = source_.read(buffer_.data(), buffer_.size());
    if (!got) {
      failed_ = true;
      return false;
    }
    pos_ = 0;
    len_ = *got;
    if (len_ == 0) eof_ = true;
    return len_ > 0;
  }
  bool read_failed() const { return failed_; }
  // Returns -1 both at the end and on a read failure; read_failed() tells them apart. The cast
  // keeps bytes from 0x80 up from turning negative and passing for the end.
  int peek() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  int get() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }
  void skip_bom() {
    if (len_ - pos_ >= 3 && buffer_[pos_] == '\xEF' && buffer_[pos_ + 1] == '\xBB' && buffer_[pos_ + 2] == '\xBF')
      pos_ += 3;
  }
  int skip_ws() {
    for (;;) {
      const int c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
        continue;
      }
      return c;
    }
  }

  // Reads one value at nesting `depth` (the levels already open around it),
  // appending its bytes to `out` when given. False on a structural error or
  // nesting past the limit.
  bool scan_value(size_t depth, std::string* out) {
    // Holds the closing bracket each open container expects, so [} is refused. For [{"a":1}] at
    // depth 1 it grows to two entries, and the levels checked against the limit are 2 and 3.
    std::vector<char> open;
    int c = skip_ws();
    if (c < 0) return false;
    auto keep = [&](int ch) {
      if (out) out->push_back(static_cast<char>(ch));
    };
    for (;;) {
      c = get();
      if (c < 0) return false;
      if (c == '"') {
        keep(c);
        if (!scan_string_rest(out)) return false;
      } else if (c == '[' || c == '{') {
        if (depth + open.size() + 1 > kMaxEnvelopeDepth) return false;
        open.push_back(c == '[' ? ']' : '}');
        keep(c);
      } else if (c == ']' || c == '}') {
        if (open.empty() || open.back() != c) return false;
        open.pop_back();
        keep(c);
      } else {
        keep(c);
        if (open.empty()) {
          // A scalar at top level ends at the next delimiter.
          for (;;) {
            // Peeks so that the delimiter stays unread for the caller: from "12," the text kept is
            // 12 and the comma is still there.
            const int n = peek();
            if (n < 0 || n == ',' || n == ']' || n == '}' || n == ' ' || n == '\t' || n == '\n' || n == '\r') break;
            keep(get());
          }
          return true;
        }
      }
      if (open.empty()) return true;
    }
  }

  // After the opening quote; copies the rest of the string with its quote.
  bool scan_string_rest(std::string* out) {
    for (;;) {
      const int c = get();
      if (c < 0) return false;
      if (out) out->push_back(static_cast<char>(c));
      if (c == '\\') {
        const int e = get();
        if (e < 0) return false;
        if (out) out->push_back(static_cast<char>(e));
      } else if (c == '"') {
        return true;
      }
    }
  }

 private:
  ByteSource& source_;
  std::array<char, 8192> buffer_{};
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

struct StepStop {};

// False on any failure (the detail is not passed on).
bool read_envelope(EnvelopeReader& reader, size_t depth, const RecordTextStep& step) {
  // An array holds the records themselves. An object is searched for chats or conversations, whose
  // value is read by the same rules; an object with neither key is refused, as is a scalar.
  const int c = reader.skip_ws();
  if (c == '[') {
    reader.get();
    if (depth + 1 > kMaxEnvelopeDepth) return false;
    // The empty array needs its own test, because scan_value refuses a closing bracket where a
    // value should start. That refusal also rejects a trailing comma, as in [1,].
    if (reader.skip_ws() == ']') {
      reader.get();
      return true;
    }
    // One buffer for every record (a step may swap its own in).
    std::string text;
    for (;;) {
      text.clear();
      if (!reader.scan_value(depth + 1, &text)) return false;
      // The step is told how many levels remain for the record: one less than the limit in a
      // top-level array, two less in an array under a conversations key. A returned string stops
      // the walk.
      if (auto stop = step(text, kMaxEnvelopeDepth - (depth + 1))) return false;
      const int n = reader.skip_ws();
      reader.get();
      if (n == ']') return true;
      if (n != ',') return false;
    }
  }
  if (c == '{') {
    reader.get();
    if (depth + 1 > kMaxEnvelopeDepth) return false;
    bool found = false;
    if (reader.skip_ws() == '}') {
      reader.get();
      return false;
    }
    for (;;) {
      if (reader.skip_ws() != '"') return false;
      reader.get();
      // The opening quote is already consumed, so it is put back to give the parser a complete
      // JSON string. Parsing decodes escapes before the key is compared.
      std::string key_text = "\"";
      if (!reader.scan_string_rest(&key_text)) return false;
      const json key = parse_outside_json(key_text, 1);
      if (!key.is_string()) return false;
      if (reader.skip_ws() != ':') return false;
      reader.get();
      const std::string& name = key.get_ref<const std::string&>();
      if (name == "chats" || name == "conversations") {
        if (!read_envelope(reader, depth + 1, step)) return false;
        found = true;
      } else if (!reader.scan_value(depth + 1, nullptr)) {
        return false;
      }
      const int n = reader.skip_ws();
      reader.get();
      if (n == '}') return found;
      if (n != ',') return false;
    }
  }
  return false;
}

const json* member(const json& object, std::string_view key) { return json_member(object, key); }

// Presence decides, not type: an earlier key with an unusable value still hides the later ones.
const json* first_present(const json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (const json* value = member(object, key)) return value;
  return nullptr;
}

// Providers accepted inside a Velmar export. The size must match the number of names: with fewer,
// the remaining entries would be empty and an empty provider would pass.
constexpr std::array<std::string_view, 28> kVelmarSourceProviders = {
    "xai",      "zai",       "groq",       "qwen",         "local",        "codex",        "openai",
    "google",   "ollama",    "custom",     "gemini",       "vercel",       "mistral",      "minimax",
    "deepseek", "moonshot",  "together",   "cerebras",     "anthropic",    "fireworks",    "deepinfra",
    "openai-api", "openrouter", "perplexity", "claude-code", "ollama-cloud", "anthropic-api", "lmstudio"};

double node_time(const json& node) {
  const json* message = member(node, "message");
  if (!message || !message->is_object()) return 0;
  const json* time = member(*message, "create_time");
  return time && time->is_number() ? time->get<double>() : 0;
}

// Flattens a mapping of linked nodes: it finds each node's depth by climbing parent links, sorts
// by depth, then builds messages from the nodes that carry one.
void read_tree(const json& mapping, store::Conversation& conversation) {
  // Views of the mapping's own keys and parent strings, which outlive the
  // walk: a copy of each would be allocations per message.
  std::map<std::string_view, uint64_t> depth;  // also parent keys missing from the mapping
  bool cyclic = false;
  std::vector<std::string_view> path;
  std::set<std::string_view> seen;
  for (auto item = mapping.begin(); item != mapping.end(); ++item) {
    path.clear();
    seen.clear();
    std::string_view cur = item.key();
    uint64_t base = 0;
    for (;;) {
      // Depths from earlier walks are reused, so a node is climbed through once and a cycle
      // already reported is not reported again.
      if (auto it = depth.find(cur); it != depth.end()) {
        base = it->second;
        break;
      }
      if (seen.contains(cur)) {
        conversation.warnings.push_back("Cyclic conversation links retained; branch reader stops at repeats");
        cyclic = true;
        break;
      }
      seen.insert(cur);
      path.push_back(cur);
      const json* n = member(mapping, cur);
      const json* parent = n ? member(*n, "parent") : nullptr;
      if (!parent || !parent->is_string()) break;
      cur = parent->get_ref<const std::string&>();
    }
    // The path runs from the node upwards, so depths are given from the back. With 1 under 2 under
    // 3, a walk from 1 gives them depths 3, 2 and 1; a node 4 under 1 then finds base 3 and gets
    // 4.
    for (size_t i = path.size(); i-- > 0;) depth.emplace(path[i], base + (path.size() - i));
  }
  (void)cyclic;
  struct Entry {
    const std::string* key;
    const json* node;
    uint64_t depth;
    double time;
  };
  std::vector<Entry> entries;
  for (auto it = mapping.begin(); it != mapping.end(); ++it)
    entries.push_back({&it.key(), &it.value(), depth[it.key()], node_time(it.value())});
  // Outside a cycle, depth puts a parent before its children; nodes of equal depth go by time. The
  // unique key settles ties, so the order is the same on each run.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    if (a.time != b.time) return a.time < b.time;
    return *a.key < *b.key;
  });
  for (const Entry& e : entries) {
    if (!e.node->is_object()) continue;
    const json* message = member(*e.node, "message");
    if (!message || message->is_null()) continue;
    store::Message m;
    m.source_id = *e.key;
    m.id = derived_id({conversation.id, *e.key});
    if (const json* parent = member(*e.node, "parent"); parent && parent->is_string()) {
      // Keeps the parent's key from the export, so it corresponds to source_id and not to the
      // derived id. It may name a node that produced no message; only a key absent from the
      // mapping gives a warning.
      m.parent_id = parent->get<std::string>();
      if (!mapping.contains(*m.parent_id)) conversation.warnings.push_back("Missing parent for node " + *e.key);
    }
    const json* author = member(*message, "author");
    const json* role = author ? member(*author, "role") : nullptr;
    m.role = role && role->is_string() ? role->get<std::string>() : "unknown";
    const json* content = member(*message, "content");
    m.text = content ? extract_content_text(*content) : "";
    const json* time = member(*message, "create_time");
    m.timestamp = time ? *time : json(nullptr);
    m.metadata = message_metadata(*message);
    conversation.messages.push_back(std::move(m));
  }
}

// Entries that are not objects still become messages, with the whole value kept as metadata.
// Entries without a string identifier are named by position, so the third becomes message-2.
void read_list(const json& list, store::Conversation& conversation) {
  for (size_t i = 0; i < list.size(); ++i) {
    const json& element = list[i];
    store::Message m;
    if (!element.is_object()) {
      m.source_id = "message-" + std::to_string(i);
      m.id = derived_id({conversation.id, m.source_id});
      m.role = "unknown";
      m.timestamp = nullptr;
      m.metadata = element;
      conversation.messages.push_back(std::move(m));
      continue;
    }
    const json* source = first_present(element, {"uuid", "id"});
    m.source_id = source && source->is_string() ? source->get<std::string>() : "message-" + std::to_string(i);
    const json* role = first_present(element, {"sender", "role"});
    m.role = role && role->is_string() ? role->get<std::string>() : "unknown";
    if (m.role == "human") m.role = "user";
    m.id = derived_id({conversation.id, m.source_id});
    if (const json* parent = member(element, "parent_uuid"); parent && parent->is_string())
      m.parent_id = parent->get<std::string>();
    if (const json* text = member(element, "text"))
      m.text = extract_content_text(*text);
    else if (const json* content = member(element, "content"))
      m.text = extract_content_text(*content);
    const json* time = first_present(element, {"created_at", "timestamp"});
    m.timestamp = time ? *time : json(nullptr);
    m.metadata = message_metadata(element);
    conversation.messages.push_back(std::move(m));
  }
}

}  // namespace

// Hashes the parts joined by colons: p, a and 42 hash as p:a:42. Equal parts give equal ids on
// each import, so changing their order or the separator would give known conversations new ids.
std::string derived_id(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (auto part : parts) {
    if (!first) joined += ':';
    first = false;
    joined += part;
  }
  return store::sha256_hex(joined);
}

Result<void> read_import_json(ByteSource& source, const RecordStep& step) {
  return read_import_json_texts(source, [&](std::string& text, std::size_t max_depth) -> std::optional<std::string> {
    json record = parse_outside_json(text, max_depth);
    if (record.is_discarded()) return std::string(kImportJsonFailed);
    return step(std::move(record));
  });
}

Result<void> read_import_json_texts(ByteSource& source, const RecordTextStep& step) {
  EnvelopeReader reader(source);
  // An empty source is not a read failure: it passes here and fails in the envelope walk instead.
  if (!reader.fill() && reader.read_failed()) return fail(std::string(kCannotReadImport));
  reader.skip_bom();
  if (!read_envelope(reader, 0, step)) return fail(std::string(kImportJsonFailed));
  // Only whitespace may follow the top-level value. A read failure also shows up as -1, hence the
  // second test. By now the step has seen all the records, and whatever it did with them has
  // already happened.
  if (reader.skip_ws() >= 0 || reader.read_failed()) return fail(std::string(kTrailingContent));
  return {};
}

// Joins the non-empty pieces of an array with newlines, by recursion:
// {"parts":["a","",{"text":"b"}]} gives a, a newline and b. In an object a string text wins over
// parts, and parts over content; other values give an empty string.
std::string extract_content_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.is_array()) {
    std::string out;
    for (const json& part : content) {
      std::string text = extract_content_text(part);
      if (text.empty()) continue;
      if (!out.empty()) out += '\n';
      out += text;
    }
    return out;
  }
  if (content.is_object()) {
    if (const json* text = member(content, "text"); text && text->is_string()) return text->get<std::string>();
    if (const json* parts = member(content, "parts")) return extract_content_text(*parts);
    if (const json* inner = member(content, "content")) return extract_content_text(*inner);
  }
  return "";
}

// Drops text and content at the top level only; members of those names deeper down stay.
json message_metadata(const json& message) {
  if (!message.is_object()) return message;
  json out = json::object();  // nlohmann's object keeps its keys in byte order
  for (auto it = message.begin(); it != message.end(); ++it)
    if (it.key() != "text" && it.key() != "content") out[it.key()] = it.value();
  return out;
}

Result<store::Conversation> normalize_export_conversation(std::string_view provider_in, std::string_view account_id,
                                                          json record) {
  std::string provider(provider_in);
  if (provider == "velmar") {
    const json* version = member(record, "velmarExportVersion");
    if (!version || !version->is_number_integer() || version->get<int64_t>() != 1)
      return fail("Unsupported Velmar export version");
    const json* source = member(record, "source");
    const json* named = source ? member(*source, "provider") : nullptr;
    if (!named || !named->is_string() ||
        std::find(kVelmarSourceProviders.begin(), kVelmarSourceProviders.end(),
                  named->get_ref<const std::string&>()) == kVelmarSourceProviders.end())
      return fail("Unknown Velmar source provider");
    // From here the inner provider replaces velmar, so the ids come out as they would for an
    // import straight from that provider under the same account.
    provider = named->get<std::string>();
  }
  const json* source_id = record.is_object() ? first_present(record, {"id", "uuid", "conversation_id"}) : nullptr;
  if (!source_id || !source_id->is_string() || source_id->get_ref<const std::string&>().empty())
    return fail("Record has no conversation identifier");
  store::Conversation c;
  c.source_id = source_id->get<std::string>();
  c.provider = provider;
  c.account_id = std::string(account_id);
  c.id = derived_id({provider, account_id, c.source_id});
  const json* title = first_present(record, {"title", "name"});
  c.title = title && title->is_string() ? title->get<std::string>() : "Untitled conversation";
  const json* time = first_present(record, {"create_time", "created_at"});
  c.timestamp = time ? *time : json(nullptr);
  if (const json* node = member(record, "current_node"); node && node->is_string()) c.current_node = node->get<std::string>();
  // An object mapping takes precedence over a message list; a mapping of another type is ignored
  // and the list is tried.
  if (const json* mapping = member(record, "mapping"); mapping && mapping->is_object()) {
    read_tree(*mapping, c);
  } else {
    const json* list = first_present(record, {"chat_messages", "messages"});
    if (!list || !list->is_array()) return fail("Unknown conversation schema: expected mapping, chat_messages or messages");
    read_list(*list, c);
  }
  if (const json* session = member(record, "sessionImport")) {
    if (const json* notice = member(*session, "notice"); notice && notice->is_string())
      c.warnings.push_back(notice->get<std::string>());
    if (const json* skipped = member(*session, "skipped"); skipped && skipped->is_array())
      for (const json& s : *skipped)
        if (s.is_string()) c.warnings.push_back("Skipped session " + s.get<std::string>());
  }
  if (c.messages.empty()) {
    c.warnings.push_back("No displayable messages; original record is retained");
  } else {
    // Relies on message_metadata having kept these members. One warning covers the whole
    // conversation.
    for (const auto& m : c.messages)
      if (m.metadata.is_object() && (m.metadata.contains("attachments") || m.metadata.contains("files"))) {
        c.warnings.push_back("Attachment metadata retained; archive files are not opened or uploaded");
        break;
      }
  }
  // Moved last, since the pointers above refer into record; the other fields hold copies.
  c.raw = std::move(record);
  return c;
}

}  // namespace velmar::imports
