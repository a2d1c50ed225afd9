// The export envelope reader and the conversation normaliser on small
// hand-made records.
#include <gtest/gtest.h>

#include "import/export_envelope.h"
#include "import/gemini_import.h"
#include "import/import_limits.h"
#include "store/fingerprint.h"

namespace velmar::imports {
namespace {

using nlohmann::json;

// Serves a string as the reader's input in pieces of at most chunk bytes, so that a test can
// decide where the reads are cut.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text, size_t chunk = 8192) : text_(std::move(text)), chunk_(chunk) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    // The smallest of three bounds: the caller's buffer, the chunk and what is left. pos_ advances
    // by n alone, so the subtraction cannot wrap, and at the end n is 0, which is how the reader
    // learns that the data is over.
    const size_t n = std::min({size, chunk_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, into);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

// The records handed over, and the outcome ("ok" or the message).
std::pair<std::vector<json>, std::string> read(const std::string& text, size_t stop_at = 0) {
  std::vector<json> records;
  StringSource source(text, 7);  // small reads cross every token boundary
  // The step answers nullopt to go on and a string to end the reading.
  auto result = read_import_json(source, [&](json record) -> std::optional<std::string> {
    records.push_back(std::move(record));
    // The record is kept before this check, so the one that stops the reading is in the list too.
    // With stop_at 0 nothing stops it.
    if (stop_at && records.size() == stop_at) return "stop";
    return std::nullopt;
  });
  // The records go back on failure as well, since the tests also check what was handed over before
  // the fault.
  return {records, result ? "ok" : result.error().message};
}

TEST(ExportEnvelope, ReadsEveryAcceptedFormAndRefusesTheRest) {
  const std::string bad(kImportJsonFailed);
  struct Case {
    std::string text;
    std::vector<json> records;
    std::string outcome;
  };
  // Records before a fault count as handed over: "[1] x" gives 1 and then the trailing content
  // message. A byte order mark is accepted at the very start but not between two values. Where an
  // object holds both "chats" and "conversations", both lists are read in the order written, and
  // brackets inside strings do not end a skipped member.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF[1, \"two\"]", {1, "two"}, "ok"},
      {"[]", {}, "ok"},
      {R"({"conversations": []})", {}, "ok"},
      {R"({"format": "velmar-conversations", "version": 1, "conversations": [{"a": "]}"}, {"b": 2}]})",
       {{{"a", "]}"}}, {{"b", 2}}},
       "ok"},
      {R"({"chats": [1], "skip": {"x": [1, {"y": "\"}"}]}, "conversations": [2]})", {1, 2}, "ok"},
      {R"({"conversations": {"chats": [{"n": null}]}})", {{{"n", nullptr}}}, "ok"},
      {"[1]  \n\n", {1}, "ok"},
      {"[1] x", {1}, std::string(kTrailingContent)},
      {R"({"data": []})", {}, bad},
      {"{}", {}, bad},
      {"\"text\"", {}, bad},
      {"42", {}, bad},
      {R"({"chats": null})", {}, bad},
      {"", {}, bad},
      {"[1, \xEF\xBB\xBF 2]", {1}, bad},
      {"[1, {\"open\": ", {1}, bad},
      {"[\"\xFF\"]", {}, bad},
  };
  for (const auto& c : cases) {
    auto [records, outcome] = read(c.text);
    EXPECT_EQ(outcome, c.outcome) << c.text;
    EXPECT_EQ(json(records), json(c.records)) << c.text;
  }
}

TEST(ExportEnvelope, BoundsNestingAndStopsAtTheStep) {
  // nested(3) is "[[[]]]"; the outermost pair is the list of records itself and counts towards the
  // depth.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(read(nested(127)).second, "ok");
  EXPECT_EQ(read(nested(128)).second, std::string(kImportJsonFailed));
  EXPECT_EQ(read(nested(10'000)).second, std::string(kImportJsonFailed));
  // The bound also holds inside a member that is skipped, not just inside records.
  EXPECT_EQ(read(R"({"skip": )" + nested(10'000) + R"(, "chats": []})").second, std::string(kImportJsonFailed));
  // Stopping at the second record leaves 3 unread. The outcome is the general message and not the
  // step's "stop", so a caller that needs its own reason has to keep it itself.
  auto [records, outcome] = read("[1, 2, 3]", 2);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(outcome, std::string(kImportJsonFailed));
}

TEST(ExportEnvelope, StreamsAHundredThousandRecords) {
  std::string text = "[";
  for (int i = 0; i < 100'000; ++i) text += (i ? "," : "") + std::string(R"({"id":"c)") + std::to_string(i) + "\"}";
  text += "]";
  size_t seen = 0;
  // With the default chunk of 8192 bytes a read holds many records and its end usually falls
  // inside one.
  StringSource source(text);
  ASSERT_TRUE(read_import_json(source, [&](json) -> std::optional<std::string> {
    ++seen;
    return std::nullopt;
  }));
  EXPECT_EQ(seen, 100'000u);
}

TEST(Normalise, TreeKeepsEveryBranchInDepthTimeKeyOrder) {
  // One record with the awkward shapes together: a root without a message, two branches under "a",
  // a cycle of x and y, and an orphan whose parent is not in the mapping.
  json record = {{"id", "c1"},
                 {"current_node", "b"},
                 {"mapping",
                  {{"root", {{"message", nullptr}}},
                   {"a", {{"parent", "root"}, {"message", {{"author", {{"role", "user"}}}, {"create_time", 2},
                                                           {"content", {{"parts", {"a", "", json::object(), "b"}}}}}}}},
                   {"b", {{"parent", "a"}, {"message", {{"author", {{"role", "assistant"}}}, {"create_time", 3}}}}},
                   {"b2", {{"parent", "a"}, {"message", {{"create_time", 1}, {"files", json::array()}}}}},
                   {"x", {{"parent", "y"}, {"message", {{"content", "cyc"}}}}},
                   {"y", {{"parent", "x"}, {"message", {{"content", "cyc"}}}}},
                   {"orphan", {{"parent", "gone"}, {"message", {{"content", "o"}}}}}}}};
  auto c = normalize_export_conversation("openai", "acc", record);
  ASSERT_TRUE(c) << c.error().message;
  // The id is a hash of provider, account and source id, so the same record read again under the
  // same account gets the same id.
  EXPECT_EQ(c->id, store::sha256_hex("openai:acc:c1"));
  EXPECT_EQ(c->title, "Untitled conversation");
  // Depth goes before time: "a" has time 2 and still precedes its child "b2" with time 1. Between
  // the siblings time decides, 1 for "b2" against 3 for "b".
  std::vector<std::string> order;
  for (const auto& m : c->messages) order.push_back(m.source_id);
  // Depth first (a missing parent or a cycle starts a chain), then time,
  // then key; "root" has no message.
  EXPECT_EQ(order, (std::vector<std::string>{"y", "orphan", "x", "a", "b2", "b"}));
  // Index 3 is the place of "a" in the sorted order above. Its parent stays "root" although that
  // node yields no message, and its text joins the non-empty string parts, leaving out "" and the
  // object.
  const store::Message& a = c->messages[3];
  EXPECT_EQ(a.id, store::sha256_hex(c->id + ":a"));
  EXPECT_EQ(a.parent_id, "root");
  EXPECT_EQ(a.text, "a\nb");
  EXPECT_EQ(a.role, "user");
  EXPECT_EQ(c->messages[4].role, "unknown");
  EXPECT_EQ(c->current_node, "b");
  const json warnings = c->warnings;
  EXPECT_TRUE(std::find(warnings.begin(), warnings.end(),
                        "Cyclic conversation links retained; branch reader stops at repeats") != warnings.end());
  EXPECT_TRUE(std::find(warnings.begin(), warnings.end(), "Missing parent for node orphan") != warnings.end());
  // Counted rather than just found, because the warning may stand once per conversation.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "Attachment metadata retained; archive files are not opened or uploaded"),
            1);
}

TEST(Normalise, ListRecordsAndRefusals) {
  auto list = normalize_export_conversation("anthropic", "acc", json::parse(R"({"uuid": "u1", "name": "N",
      "chat_messages": [
        {"uuid": "m1", "sender": "human", "text": "", "content": [{"text": "hi"}], "model": "x"},
        {"role": "assistant", "content": "x"},
        7]})"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title, "N");
  ASSERT_EQ(list->messages.size(), 3u);
  EXPECT_EQ(list->messages[0].role, "user");
  // A "text" that is present wins even when empty, so the "hi" in content is not used.
  EXPECT_EQ(list->messages[0].text, "");
  EXPECT_EQ(list->messages[0].metadata, (json{{"model", "x"}, {"sender", "human"}, {"uuid", "m1"}}));
  // Without an id of its own a message is named by its position counted from 0. The bare 7 is
  // still kept as a message, with its raw value as metadata.
  EXPECT_EQ(list->messages[1].source_id, "message-1");
  EXPECT_EQ(list->messages[1].text, "x");
  EXPECT_EQ(list->messages[2].metadata, 7);

  // The first key present decides: a numeric id is refused although a usable uuid stands beside
  // it, and a chat_messages of the wrong type is refused although messages is a list.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"id", 7}, {"uuid", "u"}, {"messages", json::array()}}, "Record has no conversation identifier"},
      {"text", "Record has no conversation identifier"},
      {{{"id", "c"}, {"chat_messages", "s"}, {"messages", json::array()}},
       "Unknown conversation schema: expected mapping, chat_messages or messages"},
  };
  for (const auto& [record, message] : refused) {
    auto r = normalize_export_conversation("openai", "acc", record);
    ASSERT_FALSE(r) << record.dump();
    EXPECT_EQ(r.error().message, message);
  }
  // The version has to be the integer 1; the float 1.0 and the string "1" are refused like 2.
  for (const json& version : {json(1.0), json(2), json("1")}) {
    auto r = normalize_export_conversation("velmar", "acc", {{"velmarExportVersion", version}, {"id", "c"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unsupported Velmar export version");
  }
  auto upper = normalize_export_conversation(
      "velmar", "acc", {{"velmarExportVersion", 1}, {"id", "c"}, {"source", {{"provider", "OpenAI"}}}});
  EXPECT_EQ(upper.error().message, "Unknown Velmar source provider");
}

TEST(GeminiActivity, GroupsByWrittenDayAndOrdersByInstant) {
  // The 23:30-05:00 entry is 04:30 UTC on the next day, yet it belongs to the day as written, May
  // 1, and sorts last there by its instant. The entry without a clock time and the one with an
  // empty prompt are dropped.
  const json entries = {
      {{"time", "2024-05-02T08:00:00Z"}, {"title", "Prompted Later day"}},
      {{"time", "2024-05-01T10:00:00Z"}, {"title", "Prompted: Ten"}, {"safeHtmlItem", {{{"html", "<p>One</p><p>Two &amp; three</p>"}}}}},
      {{"time", "2024-05-01T23:30:00-05:00"}, {"title", "Zadáno:  Late  "}},
      {{"time", "2024-05-01T09:00:00Z"}, {"title", "prompted lower"}},
      {{"time", "2024-05-01"}, {"title", "Prompted short"}},
      {{"time", "2024-05-01T09:30:00Z"}, {"title", "Prompted "}},
  };
  auto records = import_gemini_activity(std::vector<json>(entries.begin(), entries.end()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "gemini-2024-05-01");
  // The title comes from the earliest entry, 09:00. Its lower-case "prompted" is not taken for the
  // prefix and stays in the text.
  EXPECT_EQ(records[0]["title"], "2024-05-01 prompted lower");
  const json& messages = records[0]["messages"];
  // Three prompts and the one answer, which follows its own prompt.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"], "Ten");
  EXPECT_EQ(messages[2]["content"], "One\nTwo & three");
  EXPECT_EQ(messages[3]["content"], "Late");
  EXPECT_EQ(records[1]["id"], "gemini-2024-05-02");
}

TEST(GeminiActivity, AnswerHtmlBecomesPlainText) {
  // Breaks in a row give one newline, and those at the ends are trimmed. Entities are decoded
  // once, so "&amp;lt;" becomes "&lt;" and not "<"; an unknown one stays as written. An unclosed
  // tag drops the rest of the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<br><br>Text", "Text"},
      {"A<br/><BR />B", "A\nB"},
      {"&lt;b&gt; &amp;lt; &ndash;", "<b> &lt; &ndash;"},
      {"x <unclosed", "x"},
      {"<div></div>", ""},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(gemini_answer_text(html), text) << html;
  EXPECT_EQ(gemini_prompt_text("Prompted:  Hello "), "Hello");
}

}  // namespace
}  // namespace velmar::imports
