// The project and memory parts of a Claude export, role packs, and the
// export of one conversation, all through the window's commands.
#include <gtest/gtest.h>

#include "export_fixtures.h"
#include "import/export_envelope.h"
#include "workspace/role_packs.h"
#include "store/conversations.h"
#include "support/scripted_dialogs.h"

namespace velmar::imports::testing {
namespace {

using ExportParts = ImportFixture;

// The padded uuid and name test trimming. The documents of the first project cover one with its
// own id, one with blank content and two without an id.
json claude_projects() {
  return json::array({
      {{"uuid", " p.1 x "}, {"name", " Alpha "}, {"description", "d"}, {"prompt_template", "Be brief"},
       {"docs", json::array({{{"uuid", "d1"}, {"filename", "notes.md"}, {"content", "Notes text"}},
                             {{"uuid", "d2"}, {"content", "   "}},
                             {{"content", "no id one"}},
                             {{"content", "no id two"}}})}},
      {{"uuid", "p2"}, {"name", "Beta"}},
      {{"uuid", "p3"}},  // no name: left out
  });
}
// The project memory is keyed by the trimmed uuid "p.1 x", which ties it to the first project
// above.
json claude_memories() {
  return json::array({{{"conversations_memory", "Likes tea"}, {"project_memories", {{"p.1 x", "Alpha memory"}}}}});
}

TEST_F(ExportParts, PreviewThenImportOnceFromZipOrParts) {
  write_zip(file("export.zip"), {{"data/Projects.json", claude_projects().dump()},
                                 {"memories.json", claude_memories().dump()},
                                 {"conversations.json", "[]"}});
  json preview = ok("workspace_call", {{"action", "previewExportParts"}, {"payload", {{"path", file("export.zip")}}}});
  ASSERT_EQ(preview["projects"].size(), 2u);
  // The preview counts all 4 listed documents, including the blank one that the import leaves out.
  EXPECT_EQ(preview["projects"][0],
            (json{{"name", "Alpha"}, {"documents", 4}, {"instructions", true}, {"memory", true}, {"exists", false}}));
  EXPECT_EQ(preview["globalMemories"], 1);
  EXPECT_EQ(preview["projectMemories"], 1);

  json summary = ok("workspace_call", {{"action", "importExportParts"}, {"payload", {{"path", file("export.zip")}}}});
  // Three documents remain of four once the blank one is skipped. The two notes are the general
  // memory and the one for Alpha.
  EXPECT_EQ(summary, (json{{"projects", 2}, {"documents", 3}, {"notes", 2}}));
  // The record id keeps only the letters and digits of the uuid, so "p.1 x" becomes claude-p1x.
  // The trimmed uuid itself stays in source.
  auto alpha = record("projects", "claude-p1x");
  ASSERT_TRUE(alpha);
  EXPECT_EQ((*alpha)["instructions"], "Be brief");
  EXPECT_EQ((*alpha)["source"], (json{{"provider", "anthropic"}, {"uuid", "p.1 x"}}));
  auto doc = record("attachments", "claude-doc-d1");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["projectId"], "claude-p1x");
  EXPECT_EQ((*doc)["title"], "notes.md");
  // Documents without an id of their own do not overwrite one another.
  EXPECT_TRUE(record("attachments", "claude-doc-claude-p1x-3"));
  // Documents without an id are numbered by their place in the list, starting at 1. The skipped
  // blank document still holds place 2, so these two get 3 and 4.
  EXPECT_TRUE(record("attachments", "claude-doc-claude-p1x-4"));
  // A memory's id contains the uuid as it stands, but its projectId must be the derived one, or
  // the note would point to no project.
  EXPECT_EQ(record("memory", "claude-memory-p.1 x").value_or(json())["projectId"], "claude-p1x");
  EXPECT_EQ(record("memory", "claude-memory-global-0").value_or(json())["scope"], "shared");

  // Ids follow from the export's own data, so a second import meets the projects it made before
  // and adds none.
  json again = ok("workspace_call", {{"action", "importExportParts"}, {"payload", {{"path", file("export.zip")}}}});
  EXPECT_EQ(again["projects"], 0);
  EXPECT_EQ(ok("workspace_call", {{"action", "previewExportParts"}, {"payload", {{"path", file("export.zip")}}}})
                ["projects"][0]["exists"],
            true);

  // A single memory object is accepted too, without the surrounding list and under a file name
  // with a copy number.
  write_text(file("Memories (1).json"), claude_memories()[0].dump());
  json memories = ok("workspace_call", {{"action", "previewExportParts"}, {"payload", {{"path", file("Memories (1).json")}}}});
  EXPECT_EQ(memories["projects"], json::array());
  EXPECT_EQ(memories["globalMemories"], 1);
}

TEST_F(ExportParts, BadPartsAreRefusedAndAFailedImportKeepsNothing) {
  write_zip(file("chatgpt.zip"), {{"conversations.json", "[]"}});
  write_text(file("notes.txt"), "x");
  // The JSON breaks off inside the list, which gives the parse error rather than the message about
  // missing content.
  write_text(file("projects.json"), "{\"projects\": [");
  write_text(file("object.json"), "{\"other\": []}");
  struct Case {
    std::string action;
    fs::path path;
    std::string message;
  };
  // The two missing files are never written. Their extension decides the message: a .json path is
  // read as a file, a .zip path opened as an archive.
  const Case cases[] = {
      {"previewExportParts", file("chatgpt.zip"),
       "No projects.json or memories.json with content was found. ChatGPT exports have no project list; use "
       "\u201cChatGPT projects\u201d below for them."},
      {"previewExportParts", file("object.json"),
       "No projects.json or memories.json with content was found. ChatGPT exports have no project list; use "
       "\u201cChatGPT projects\u201d below for them."},
      {"importExportParts", file("notes.txt"), "Choose the export ZIP or its projects.json / memories.json"},
      {"importExportParts", file("projects.json"), "This part is not valid JSON"},
      {"importExportParts", file("missing.json"), "Cannot read the file"},
      {"importExportParts", file("missing.zip"), "Cannot open the ZIP"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal("workspace_call", {{"action", c.action}, {"payload", {{"path", c.path}}}}), c.message) << c.path;

  // The third project's document id is too long to store: nothing stays.
  json projects = claude_projects();
  // Two valid projects come before the broken one, so finding claude-p1x and claude-p2 absent
  // shows that the whole import is undone, not just the third project.
  projects[2] = {{"uuid", "p3"}, {"name", "Gamma"}, {"docs", {{{"uuid", std::string(300, 'z')}, {"content", "c"}}}}};
  write_text(file("three.json"), projects.dump());
  // Only the refusal itself matters here; the wording is left open.
  EXPECT_NE(refusal("workspace_call", {{"action", "importExportParts"}, {"payload", {{"path", file("three.json")}}}}),
            "<ok>");
  EXPECT_FALSE(record("projects", "claude-p1x"));
  EXPECT_FALSE(record("projects", "claude-p2"));
  EXPECT_FALSE(record("attachments", "claude-doc-d1"));
}

// n makes the id, name and instructions differ, so two skills clash only when a test gives them
// the same number.
json pack_skill(int n, const std::string& agent = "ag") {
  return {{"id", "skill-proposal:pack-" + std::to_string(n)}, {"name", "Skill " + std::to_string(n)},
          {"description", ""}, {"instructions", "Do " + std::to_string(n)}, {"source", "pack:writer"},
          {"agentId", agent}, {"status", "approved"}};
}
// A null agent adds the skills to the existing agent "ag"; an object asks for that agent to be
// created with the pack.
json pack(const std::string& operation, std::vector<json> skills, json agent = nullptr) {
  return {{"operationId", operation}, {"agentId", "ag"}, {"agent", agent}, {"skills", skills}};
}

using RolePacks = ImportFixture;

TEST_F(RolePacks, ApplyOnceAllOrNothing) {
  // Answers and refusals both become text, so a repeated request can be compared with its first
  // answer directly.
  auto apply = [&](const json& request) {
    auto r = command("workspace_call", {{"action", "applyRolePack"}, {"payload", request}});
    return r ? r->dump() : r.error().message;
  };
  const std::string op = "6f1c2a4e-3b5d-4e6f-8a9b-0c1d2e3f4a5b";
  json agent = {{"id", "ag"}, {"name", "Writer"}};
  const json first = pack(op, {pack_skill(1), pack_skill(2)}, agent);
  const std::string answer = apply(first);
  ASSERT_EQ(answer, json({{"added", 2}, {"agentName", "Writer"}}).dump()) << answer;
  EXPECT_EQ(apply(first), answer);  // the same request answers the same, writes nothing
  // The operation id stays the same while one description changes. An operation id is bound to the
  // content of its first request, so this is refused instead of being answered as a repeat.
  json changed = first;
  changed["skills"][0]["description"] = "other";
  EXPECT_EQ(apply(changed), "This pack operation belongs to a different request");
  auto skill = record("settings", "skill-proposal:pack-1");
  ASSERT_TRUE(skill);
  EXPECT_EQ((*skill)["status"], "approved");
  // pack_skill sends no agentName; it is filled in from the agent when the skill is stored.
  EXPECT_EQ((*skill)["agentName"], "Writer");

  // Names already in use are passed over; a full agent refuses the whole pack.
  EXPECT_EQ(apply(pack("{11111111-2222-4333-8444-555555555555}", {pack_skill(1), pack_skill(3), pack_skill(4),
                                                                  pack_skill(5), pack_skill(6)})),
            json({{"added", 4}, {"agentName", "Writer"}}).dump());
  // Six skills and three more would make nine, so the pack is refused.
  EXPECT_EQ(apply(pack("urn:uuid:21111111-2222-4333-8444-555555555555", {pack_skill(7), pack_skill(8), pack_skill(9)})),
            "The agent has no room for the whole pack. Remove some skills in Settings and try again.");
  // There was room for skill 7 alone, yet it is absent: a pack is not stored in part.
  EXPECT_FALSE(record("settings", "skill-proposal:pack-7"));
  // With two more the agent reaches eight, which still fits.
  EXPECT_EQ(apply(pack("31111111222243338444555555555555", {pack_skill(7), pack_skill(8)})),
            json({{"added", 2}, {"agentName", "Writer"}}).dump());

  // The agent is full by now, yet the requests below get their own messages and not the one about
  // room, so the content is checked before the free places.
  std::vector<json> nine(9, pack_skill(20));
  json dup_ids = pack(new_uuid(), {pack_skill(30), pack_skill(30)});
  // The names are made to differ, so it is the repeated id that is refused and not a repeated
  // name.
  dup_ids["skills"][1]["name"] = "Different";
  json bad_source = pack(new_uuid(), {pack_skill(31)});
  // "pack:" and 76 more characters make a source of 81.
  bad_source["skills"][0]["source"] = "pack:" + std::string(76, 's');
  json huge = pack(new_uuid(), {pack_skill(32)});
  huge["skills"][0]["instructions"] = std::string(6001, 'i');
  json short_id = pack(new_uuid(), {pack_skill(33)});
  // The prefix alone, with nothing after it, does not identify a skill.
  short_id["skills"][0]["id"] = "skill-proposal:";
  // The new agent's id differs from the pack's agentId "ag".
  json stranger = pack(new_uuid(), {}, {{"id", "someone-else"}, {"name", "X"}});
  const std::pair<json, std::string> refusals[] = {
      {pack("not-a-uuid", {}), "Invalid pack operation"},
      {pack(new_uuid(), nine), "The pack has too many skills"},
      {dup_ids, "Invalid pack skill assignment"},
      {bad_source, "Invalid pack source"},
      {huge, "Invalid pack skill instructions"},
      {short_id, "Invalid pack skill identity"},
      {stranger, "The new agent identity is already used; refresh the view"},
      {pack(new_uuid(), {}, agent), "The new agent identity is already used; refresh the view"},
  };
  // The request is cut to 200 characters in the failure output, since one of them carries 6001
  // characters of instructions.
  for (const auto& [request, message] : refusals) EXPECT_EQ(apply(request), message) << request.dump().substr(0, 200);
}

TEST_F(RolePacks, AThousandSkillsOrHugeTextsNeverReachTheStore) {
  // The agent exists, so the refusals below cannot come from a missing one.
  put("agents", {{"id", "ag"}, {"name", "Writer"}});
  std::vector<json> many;
  // All thousand ids and names are different, which leaves the number of skills as the reason for
  // the refusal.
  for (int i = 0; i < 1000; ++i) many.push_back(pack_skill(i));
  auto r = command("workspace_call", {{"action", "applyRolePack"}, {"payload", pack(new_uuid(), many)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The pack has too many skills");
  json big = pack(new_uuid(), {pack_skill(1)});
  // 8 MiB of instructions get the same message as the 6001 characters in the test above.
  big["skills"][0]["instructions"] = std::string(8 * 1'048'576, 'x');
  r = command("workspace_call", {{"action", "applyRolePack"}, {"payload", big}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Invalid pack skill instructions");
}

using ConversationExport = ImportFixture;

TEST_F(ConversationExport, WritesTheDocumentTheImportReadsBack) {
  write_text(file("chats.json"), conversations(1, 3).dump());
  const std::string job = stage(file("chats.json"));
  ok("finish_import", {{"id", job}});
  // The stored id is derived from provider, account and the conversation's own id "c0", so the
  // test can work it out without searching the store.
  const std::string id = derived_id({"openai", "acc", "c0"});

  auto dialogs = std::make_shared<velmar::testing::ScriptedDialogs>();
  app_.state().manage<gtk::Dialogs>(dialogs);
  // No chosen path stands for a cancelled dialog. The command then answers null, which is not an
  // error.
  dialogs->answer = {};
  EXPECT_EQ(ok("export_conversation", {{"id", id}}), json(nullptr));
  EXPECT_EQ(dialogs->asked.back().mode, gtk::FileDialogOptions::Mode::save_file);
  EXPECT_EQ(dialogs->asked.back().suggested_name, "velmar-conversation.json");
  EXPECT_EQ(dialogs->asked.back().filters.at(0).name, "Velmar conversation");

  const fs::path target = file("out.json");
  // The target already has content, so the export also has to replace an existing file.
  write_text(target, "old");
  dialogs->answer = {target};
  EXPECT_EQ(ok("export_conversation", {{"id", id}}), target.string());
  std::ifstream in(target);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  json document = json::parse(text);
  EXPECT_EQ(document["format"], "velmar-conversations");
  // A line break, two spaces and a quote occur only if the document is written indented.
  EXPECT_NE(text.find("\n  \""), std::string::npos);
  // A .part file left here would mean that a temporary file was not moved into place or removed.
  for (const auto& entry : fs::directory_iterator(file(""))) EXPECT_FALSE(entry.path().string().ends_with(".part"));

  // The import reads the file back as the same conversation.
  std::vector<store::Conversation> read_back;
  auto source = FileSource::open(target, 1 << 20);
  ASSERT_TRUE(source);
  // The callback returns nothing to accept a record, or the message of the error that made it
  // fail.
  ASSERT_TRUE(read_import_json(*source, [&](json record) -> std::optional<std::string> {
    auto c = normalize_export_conversation("velmar", "acc", std::move(record));
    if (!c) return c.error().message;
    read_back.push_back(std::move(*c));
    return std::nullopt;
  }));
  ASSERT_EQ(read_back.size(), 1u);
  // The reader is told "velmar", but the provider stored in the document is what comes back.
  EXPECT_EQ(read_back[0].provider, "openai");
  EXPECT_EQ(read_back[0].title, "Chat 0");
  ASSERT_EQ(read_back[0].messages.size(), 3u);
  // Index 2 is the last of the three messages tree_conversation made, so the whole chain has
  // survived the round trip.
  EXPECT_EQ(read_back[0].messages[2].text, "text c0-n2");

  dialogs->answer = {dir_ / "no-such-folder" / "x.json"};
  EXPECT_EQ(refusal("export_conversation", {{"id", id}}), "Cannot write export");
  // A relative path is refused for its form, with a different message from the write failure
  // above.
  dialogs->answer = {"relative.json"};
  EXPECT_EQ(refusal("export_conversation", {{"id", id}}), "Invalid export path");
}

// ChatGPT exports name each conversation's project only in its own record:
// the list groups the imported, unfiled ones, and filing one makes its project.
TEST_F(ExportParts, ChatgptProjectsAreListedFromImportedChatsAndFiledOnce) {
  json chats = json::array();
  // The extra members are merged into a normal two-message conversation, replacing any of the same
  // name.
  auto chat = [&](const std::string& id, const std::string& title, json extra) {
    json c = tree_conversation(id, title, 2);
    c.update(extra);
    chats.push_back(c);
  };
  chat("a1", " Plan A ", {{"gizmo_id", "g-p-AB12-cd"}});
  chat("a2", "Plan B", {{"gizmo_id", "g-p-AB12-cd"}});
  // gizmo_id is a number here, so the project has to be taken from conversation_template_id.
  chat("x1", "Other", {{"gizmo_id", 5}, {"conversation_template_id", "g-p-XY"}});
  // Only ids starting with "g-p-" are projects; "g-abc" has the plain "g-" prefix of a custom GPT
  // and stays off the list.
  chat("gpt", "A custom GPT", {{"gizmo_id", "g-abc"}});
  chat("plain", "No project", json::object());
  write_text(file("conversations.json"), chats.dump());
  ok("finish_import", {{"id", stage(file("conversations.json"))}});

  json listed = ok("workspace_call", {{"action", "chatgptProjects"}, {"payload", json::object()}});
  // Five chats give two projects: a1 and a2 share one, x1 has its own, and the last two have none.
  ASSERT_EQ(listed.size(), 2u) << listed.dump(2);
  EXPECT_EQ(listed[0]["id"], "g-p-AB12-cd");
  EXPECT_EQ(listed[0]["count"], 2);
  EXPECT_EQ(listed[0]["titles"], json({"Plan A", "Plan B"}));
  EXPECT_EQ(listed[0]["conversations"].size(), 2u);
  EXPECT_EQ(listed[1]["id"], "g-p-XY");

  // Returns the whole result, as the calls below read the error from some answers and the value
  // from others.
  auto file_project = [&](const std::string& id, const std::string& name) {
    return command("workspace_call", {{"action", "fileChatgptProject"}, {"payload", {{"id", id}, {"name", name}}}});
  };
  // The name is trimmed before the check, so spaces alone count as no name.
  EXPECT_EQ(file_project("g-p-AB12-cd", "  ").error().message, "Name the project");
  EXPECT_EQ(file_project("g-p-none", "Plans").error().message, "This ChatGPT project has no unfiled conversations");
  auto filed = file_project("g-p-AB12-cd", " Plans ");
  ASSERT_TRUE(filed) << filed.error().message;
  // The id drops the "g-p-" prefix and the hyphen and goes to lower case: AB12-cd becomes ab12cd.
  // The original spelling is kept in source.
  EXPECT_EQ(*filed, (json{{"projectId", "chatgpt-ab12cd"}, {"conversations", 2}}));
  json project = record("projects", "chatgpt-ab12cd").value_or(json());
  EXPECT_EQ(project["name"], "Plans");
  EXPECT_EQ(project["source"], (json{{"provider", "openai"}, {"gizmo", "g-p-AB12-cd"}}));
  for (const json& id : listed[0]["conversations"]) {
    // The lock is taken anew for each conversation and released at the end of the loop body, so
    // the store is free again for the commands that follow.
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    auto organization = store::read_conversation_organization(locked->store(), id.get<std::string>());
    ASSERT_TRUE(organization);
    EXPECT_EQ((*organization)["projectId"], "chatgpt-ab12cd");
  }

  // Both conversations are filed by now, so a second attempt finds nothing left to file.
  EXPECT_EQ(file_project("g-p-AB12-cd", "Plans").error().message, "This ChatGPT project has no unfiled conversations");
  listed = ok("workspace_call", {{"action", "chatgptProjects"}, {"payload", json::object()}});
  // The filed project has left the list, while the one that was not touched is still offered.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "g-p-XY");
}

}  // namespace
}  // namespace velmar::imports::testing
