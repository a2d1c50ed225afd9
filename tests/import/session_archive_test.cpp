// ZIP archives of agent-program session logs through the import commands:
// the ticked entries are staged, an unreadable one is noted, and a bad
// selection or a bad archive ends the job with nothing staged.
#include <gtest/gtest.h>

#include <cstring>

#include "export_fixtures.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"

namespace velmar::imports::testing {
namespace {

std::string codex_session(const std::string& id, const std::string& text) {
  std::string lines = json{{"type", "session_meta"}, {"payload", {{"id", id}}}}.dump() + "\n";
  for (const char* role : {"user", "assistant"})
    lines += json{{"type", "response_item"},
                  {"payload", {{"type", "message"}, {"role", role}, {"content", std::string(role) + ": " + text}}}}
                 .dump() +
             "\n";
  return lines;
}

std::string claude_line(const std::string& text) {
  return json{{"type", "user"}, {"sessionId", "from-line"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() +
         "\n";
}

// Rewrites the uncompressed size that the archive states for `name` (local
// header, data descriptor and central directory), as a lying or hostile
// archive would.
void declare_size(const fs::path& zip, const std::string& name, uint32_t size) {
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto put = [&](size_t at) { std::memcpy(bytes.data() + at, &size, 4); };  // little-endian host
  auto name_at = [&](size_t at, size_t length_field, size_t name_field) {
    uint16_t length;
    std::memcpy(&length, bytes.data() + at + length_field, 2);
    return bytes.compare(at + name_field, length, name) == 0 && length == name.size();
  };
  int patched = 0;
  for (size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4)
    if (name_at(at, 26, 30)) {
      put(at + 22);
      if (size_t descriptor = bytes.find("PK\x07\x08", at); descriptor != std::string::npos) put(descriptor + 12);
      ++patched;
    }
  for (size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4)
    if (name_at(at, 28, 46)) put(at + 24), ++patched;
  ASSERT_EQ(patched, 2) << name;
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The job's warnings about skipped sessions, without their record prefix.
json skip_notes(const json& job) {
  json notes = json::array();
  for (const json& w : job["warnings"])
    if (auto at = w.get<std::string>().find("Skipped session "); at != std::string::npos)
      notes.push_back(w.get<std::string>().substr(at));
  return notes;
}

class SessionArchive : public ImportFixture {
 protected:
  // begin_import with ticked entries, then waits for staging; the job.
  json stage_archive(const fs::path& zip, const json& entries, const std::string& provider = "codex") {
    json args = {{"path", zip.string()}, {"provider", provider}, {"accountId", provider == "codex" ? "acc" : "claude"}};
    if (!entries.is_null()) args["sessionEntries"] = entries;
    auto id = command("begin_import", args);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    if (!id) return json();
    app_.wait_for_status(id->get<std::string>());
    return job(id->get<std::string>());
  }
};

TEST_F(SessionArchive, TickedSessionsAreStagedAndAnUnreadableOneIsNoted) {
  const fs::path zip = file("sessions.zip");
  write_zip(zip, {{"sessions/", ""},
                  {"sessions/2026/a.jsonl", codex_session("sa", "first")},
                  {"sessions/2026/b.jsonl", "{not json\n"},
                  {"sessions/2026/untouched.jsonl", "{not json either\n"},
                  {"notes.txt", "hello"},
                  {"c.jsonl", codex_session("sc", "third")}});
  const json record =
      stage_archive(zip, {"c.jsonl", "sessions/2026/a.jsonl", "sessions/2026/b.jsonl"});
  EXPECT_EQ(record["status"], "ready") << record.dump();
  EXPECT_EQ(record["count"], 2);
  EXPECT_EQ(record["messages"], 4);
  EXPECT_EQ(skip_notes(record), json({"Skipped session sessions/2026/b.jsonl: " + std::string(kMalformedSession)}));
  EXPECT_EQ(count_rows("staged"), 2);
  json report = ok("finish_import", {{"id", record["id"]}});
  EXPECT_EQ(report["newConversations"], 2);
  EXPECT_EQ(count_rows("conversations"), 2);

  // What the reader hands to staging: archive order, the entry name on each
  // record, the notes on the last, and for Claude Code the entry's stem as
  // the session's id.
  write_zip(zip, {{"x/one.jsonl", claude_line("hello")}, {"two.jsonl", "\n"}, {"three.JSONL", claude_line("bye")}});
  std::vector<json> records;
  auto read = inspect_session_export(
      zip, "claude-code", [&](json r) -> std::optional<std::string> { return records.push_back(std::move(r)), std::nullopt; },
      {}, std::vector<std::string>{"three.JSONL", "two.jsonl", "x/one.jsonl"});
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "one");
  EXPECT_EQ(records[0]["sessionImport"]["archiveEntry"], "x/one.jsonl");
  EXPECT_FALSE(records[0]["sessionImport"].contains("skipped"));
  EXPECT_EQ(records[1]["id"], "three");
  EXPECT_EQ(records[1]["sessionImport"]["skipped"], json({"two.jsonl: " + std::string(kMalformedSession)}));
}

TEST_F(SessionArchive, BadSelectionsAndBadArchivesEndTheJobWithNothingStaged) {
  const std::string good = codex_session("s", "text");
  write_zip(file("plain.zip"), {{"a.jsonl", good},
                                {"b.jsonl", "\n"},
                                {"../up.jsonl", good},
                                {".hidden/x.jsonl", good},
                                {"dir/../y.jsonl", good},
                                {"roles.jsonl", claude_line("only a Claude line")}});
  write_zip(file("twice.zip"), {{"a.jsonl", good}, {"a.jsonl", good}});
  write_zip(file("huge.zip"), {{"a.jsonl", good}, {"big.jsonl", good}});
  declare_size(file("huge.zip"), "big.jsonl", 0xFFFFFFF0u);  // about 4 GiB
  {  // Cut in the middle: the directory at its end is gone.
    write_zip(file("cut.zip"), {{"a.jsonl", good}, {"b.jsonl", good}});
    fs::resize_file(file("cut.zip"), fs::file_size(file("cut.zip")) / 2);
  }
  json many = json::array();
  for (int i = 0; i <= 1000; ++i) many.push_back(std::to_string(i) + ".jsonl");

  struct Case {
    std::string zip;
    json entries;
    std::string message;
  };
  const std::string tick(kTickSessions);
  const std::vector<Case> cases = {
      {"plain.zip", nullptr, tick},
      {"plain.zip", json::array(), tick},
      {"plain.zip", many, tick},
      {"plain.zip", {"a.jsonl", "a.jsonl"}, std::string(kDuplicateSelection)},
      {"plain.zip", {"a.jsonl", "gone.jsonl"}, std::string(kSelectionChanged)},
      {"plain.zip", {"a.jsonl", "../up.jsonl"}, std::string(kUnsupportedSelectedSession)},
      {"plain.zip", {".hidden/x.jsonl"}, std::string(kUnsupportedSelectedSession)},
      {"plain.zip", {"dir/../y.jsonl"}, std::string(kUnsupportedSelectedSession)},
      {"huge.zip", {"a.jsonl", "big.jsonl"}, std::string(kUnsupportedSelectedSession)},
      {"twice.zip", {"a.jsonl"}, std::string(kDuplicateEntryNames)},
      {"cut.zip", {"a.jsonl"}, std::string(kInvalidZip)},
      {"plain.zip", {"b.jsonl", "roles.jsonl"},
       std::string(kNoSelectedSessionRead) + "b.jsonl: " + std::string(kMalformedSession) + "; roles.jsonl: " +
           std::string(kNoSessionText)},
  };
  for (const Case& c : cases) {
    const json record = stage_archive(file(c.zip), c.entries);
    EXPECT_EQ(record["status"], "failed") << c.zip << " " << c.entries;
    EXPECT_EQ(record.value("error", ""), c.message) << c.zip << " " << c.entries;
    EXPECT_EQ(count_rows("staged"), 0) << c.zip << " " << c.entries;
  }
  // Entry names are matched, never used as paths.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "up.jsonl"));
}

// A header that understates an entry's size does not let it be read past
// the session limits: the line limit cuts it after 16 MiB.
TEST_F(SessionArchive, AnEntryLargerThanItsHeaderSaysIsCutAtTheLineLimit) {
  const fs::path zip = file("lying.zip");
  write_zip(zip, {{"a.jsonl", codex_session("s", "kept")}, {"long.jsonl", std::string(20 << 20, 'x')}});
  declare_size(zip, "long.jsonl", 100);
  const json record = stage_archive(zip, {"a.jsonl", "long.jsonl"});
  EXPECT_EQ(record["status"], "ready") << record.dump();
  EXPECT_EQ(record["count"], 1);
  EXPECT_EQ(skip_notes(record), json({"Skipped session long.jsonl: " + std::string(kSessionLineTooLong)}));
  ok("cancel_import", {{"id", record["id"]}});
  EXPECT_EQ(count_rows("staged"), 0);
}

TEST_F(SessionArchive, EntryCountIsBoundedAndCancelStopsAtTheNextEntry) {
  // 10,000 entries are within the limit; one more than 100,000 is refused.
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 10'000; ++i) entries.push_back({"n/" + std::to_string(i) + ".jsonl", ""});
  entries.push_back({"last.jsonl", codex_session("s", "end")});
  write_zip(file("ten-thousand.zip"), entries);
  const json within = stage_archive(file("ten-thousand.zip"), {"last.jsonl"});
  EXPECT_EQ(within["status"], "ready") << within.dump();
  ok("cancel_import", {{"id", within["id"]}});

  entries.clear();
  for (uint64_t i = 0; i <= kMaxZipEntries; ++i) entries.push_back({std::to_string(i), ""});
  write_zip(file("too-many.zip"), entries);
  const json refused = stage_archive(file("too-many.zip"), {"absent.jsonl"});
  EXPECT_EQ(refused.value("error", ""), std::string(kTooManyEntries));

  // Cancel asked while walking the directory, then while reading a session.
  write_zip(file("two.zip"), {{"a.jsonl", codex_session("a", "one")}, {"b.jsonl", codex_session("b", "two")}});
  for (const int stop_after : {1, 4}) {
    int asked = 0, stepped = 0;
    auto read = inspect_session_export(
        file("two.zip"), "codex", [&](json) -> std::optional<std::string> { return ++stepped, std::nullopt; },
        [&] { return ++asked >= stop_after; }, std::vector<std::string>{"a.jsonl", "b.jsonl"});
    ASSERT_FALSE(read) << stop_after;
    EXPECT_EQ(read.error().message, kSessionCancelled);
    EXPECT_EQ(asked, stop_after);
    EXPECT_EQ(stepped, 0);
  }
}

}  // namespace
}  // namespace velmar::imports::testing
