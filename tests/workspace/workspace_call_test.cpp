/*
 * Runs workspace actions by name with a JSON payload, where ok() yields the answer and refusal()
 * the error message. The tests follow records through their life from creation to deletion, and
 * several look beyond the answer at stored rows, the bytes of the database files and folders on
 * disk. Records that the save action refuses to write, such as tasks, are placed directly with
 * put(). A closing table sends refused calls and then checks that the workspace is unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/dispatcher/install.h"
#include "files/attachments.h"
#include "support/workspace_fixture.h"

namespace velmar::imports::testing {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that the bytes stay untranslated. A file that cannot be opened gives an
// empty string, not an error, so a search in the result also finds nothing when the file is
// missing.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The is_object() test comes first because value() throws on anything that is not an object. An
// entry without an id reads as "" and does not match a real one.
bool has_id(const json& list, const std::string& id) {
  for (const json& entry : list)
    if (entry.is_object() && entry.value("id", "") == id) return true;
  return false;
}

class WorkspaceCall : public WorkspaceFixture {
 protected:
  // A payload the accounts rules accept. The isolated profile keeps it from claiming the default
  // CLI identity, which one account at most may hold.
  json codex_account() {
    return {{"id", "acc-1"}, {"alias", "Codex here"}, {"method", "codex"}, {"provider", "openai"}, {"profile", "isolated"}};
  }
};

TEST_F(WorkspaceCall, MainDispatcherHasTheBody) {
  // Checks registration alone: each name must have a body in the main dispatcher, and none of them
  // is called.
  for (const char* name : {"workspace_call", "local_work", "adopt_local_work", "export_conversation"})
    EXPECT_TRUE(app::main_dispatcher().has_body(name)) << name;
}

// The names are unusual on purpose: the test later searches raw database bytes for them, and a
// common word could turn up there by chance.
TEST_F(WorkspaceCall, AgentAndProjectAreStoredSealedAndShownInTheSnapshot) {
  const std::string agent_name = "Zebrafinch Analyst Unique";
  const std::string project_name = "Quokka Harbour Project";
  EXPECT_EQ(ok("save", {{"kind", "agents"}, {"value", {{"id", "agent-1"}, {"name", agent_name}, {"permission", "work"}}}}),
            json(true));
  EXPECT_EQ(ok("save", {{"kind", "projects"}, {"value", {{"id", "proj-1"}, {"name", project_name}}}}), json(true));

  json snapshot = ok("bootstrap", json::object());
  ASSERT_TRUE(snapshot.contains("agents"));
  EXPECT_TRUE(has_id(snapshot["agents"], "agent-1"));
  // Asserted, not just expected, because the loop below would check nothing if the project were
  // absent.
  ASSERT_TRUE(has_id(snapshot["projects"], "proj-1"));
  for (const json& p : snapshot["projects"]) {
    if (p["id"] == "proj-1") {
      // The slug is the name in lower case with hyphens for spaces, followed by a hyphen and a
      // further part that is not fixed here: "Quokka Harbour Project" gives
      // "quokka-harbour-project-" and more.
      EXPECT_TRUE(p.value("workSlug", "").starts_with("quokka-harbour-project-"));
    }
  }
  // The same digest back: the six lists are left out.
  json again = ok("bootstrap", {{"restDigest", snapshot["restDigest"]}});
  EXPECT_EQ(again.value("restSame", false), true);
  EXPECT_FALSE(again.contains("projects"));

  // Sealed at rest: neither name appears in the database or its journal.
  ASSERT_GT(file_bytes(root() / "workspace.sqlite3").size() + file_bytes(root() / "workspace.sqlite3-wal").size(), 0u);
  // The write-ahead log is searched as well, because SQLite keeps recent commits there until a
  // checkpoint moves them to the main file. The size check above matters since missing files read
  // as empty and would pass this search.
  for (const char* name : {"workspace.sqlite3", "workspace.sqlite3-wal"}) {
    const std::string bytes = file_bytes(root() / name);
    EXPECT_EQ(bytes.find(agent_name), std::string::npos) << name;
    EXPECT_EQ(bytes.find(project_name), std::string::npos) << name;
  }

  // The window removes them again.
  EXPECT_EQ(ok("deleteEntity", {{"kind", "agents"}, {"id", "agent-1"}}), json(true));
  EXPECT_EQ(ok("deleteEntity", {{"kind", "projects"}, {"id", "proj-1"}}), json(true));
  EXPECT_FALSE(record("agents", "agent-1").has_value());
  // Deleting the same project again is refused, so the action reports a missing record instead of
  // answering true.
  EXPECT_EQ(refusal("deleteEntity", {{"kind", "projects"}, {"id", "proj-1"}}), "Record not found");
}

// One conversation goes through its whole life here, and each step relies on the one before it.
TEST_F(WorkspaceCall, ConversationIsCreatedRenamedPinnedSearchedAndDeleted) {
  // The account has to be stored first, because newConversation refuses an account it does not
  // know; the project is stored for the same call.
  ASSERT_EQ(ok("save", {{"kind", "accounts"}, {"value", codex_account()}}), json(true));
  ASSERT_EQ(ok("save", {{"kind", "projects"}, {"value", {{"id", "proj-1"}, {"name", "Garden"}}}}), json(true));
  json created = ok("newConversation", {{"accountId", "acc-1"}, {"projectId", "proj-1"}});
  ASSERT_TRUE(created.contains("id"));
  const std::string id = created["id"];

  json renamed = ok("organize", {{"id", id}, {"patch", {{"title", "Otter migration notes"}, {"pinned", true}}}});
  EXPECT_EQ(renamed["title"], "Otter migration notes");
  EXPECT_EQ(renamed["pinned"], true);
  json loaded = ok("conversation", {{"id", id}});
  // Title and pin live under "organization" in the loaded conversation, while the organize answer
  // returns them at the top level.
  EXPECT_EQ(loaded["organization"]["title"], "Otter migration notes");

  // The query is in lower case and the title says "Otter", so the match ignores case.
  json found = ok("search", {{"query", "otter"}});
  ASSERT_EQ(found["total"], 1) << found.dump();
  EXPECT_EQ(found["items"][0]["id"], id);
  // The conversation was not archived, so the archived filter leaves it out although the words
  // match.
  EXPECT_EQ(ok("search", {{"query", "otter"}, {"archived", true}})["total"], 0);
  for (const char* name : {"workspace.sqlite3", "workspace.sqlite3-wal"})
    EXPECT_EQ(file_bytes(root() / name).find("Otter migration"), std::string::npos) << name;

  // Unfiled through the all-or-nothing move, then the export preview.
  EXPECT_EQ(ok("assignConversations", {{"ids", {id}}}), json(true));
  // Leaving projectId out of the move above takes the conversation out of its project, which reads
  // back as an empty string and not as null.
  EXPECT_EQ(ok("conversation", {{"id", id}})["organization"]["projectId"], "");
  json exported = ok("exportPreview", {{"id", id}});
  EXPECT_EQ(exported["format"], "velmar-conversations");
  EXPECT_EQ(exported["conversations"][0]["velmarExportVersion"], 1);

  // Deleting removes its attachment and imported-file folders too.
  auto attached = files::conversation_attachments_dir(root(), id);
  // The path is dereferenced below, so a failure has to end the test here.
  ASSERT_TRUE(attached);
  velmar::testing::write_file(*attached / "a.txt", "x");
  velmar::testing::write_file(root() / "attachments" / "imported" / id / "b.txt", "y");
  EXPECT_EQ(ok("deleteConversation", {{"id", id}}), json(true));
  // The path was worked out before the deletion, so this looks at the folder that really held the
  // file.
  EXPECT_FALSE(fs::exists(*attached));
  EXPECT_FALSE(fs::exists(root() / "attachments" / "imported" / id));
  EXPECT_EQ(refusal("deleteConversation", {{"id", id}}), "Conversation not found");
  // The title must be gone from search too, not only from the conversation lookup.
  EXPECT_EQ(ok("search", {{"query", "otter"}})["total"], 0);
}

// A running task is refused and a cancelled one is hidden. Both are stored with put(), since tasks
// cannot be written through save.
TEST_F(WorkspaceCall, RunsAreHiddenOnlyWhenStopped) {
  put("tasks", {{"id", "t-run"}, {"status", "running"}});
  put("tasks", {{"id", "t-done"}, {"status", "cancelled"}});
  put("task_events", {{"id", "e1"}, {"taskId", "t-done"}, {"status", "cancelled"}});
  EXPECT_EQ(refusal("hideRun", {{"id", "t-run"}}), "Only a stopped or failed run can be hidden");
  EXPECT_EQ(ok("hideRun", {{"id", "t-done"}}), json(true));
  EXPECT_EQ(record("tasks", "t-done")->value("hidden", false), true);
  // The refused call must not have touched its task: the key is absent, not just false.
  EXPECT_FALSE(record("tasks", "t-run")->contains("hidden"));
  EXPECT_EQ(refusal("hideRun", {{"id", "nope"}}), "Run not found");
  // The payload is a string instead of an object and has to end in a normal refusal, not an
  // exception.
  EXPECT_EQ(refusal("task", "not an object"), "Unknown run");
  // Events are found by their taskId, so "e1" belongs to "t-done". A run without events answers an
  // empty array and is not refused.
  EXPECT_EQ(ok("taskEvents", {{"id", "t-done"}}).size(), 1u);
  EXPECT_EQ(ok("taskEvents", {{"id", "t-run"}}), json::array());
  EXPECT_EQ(ok("startupTimes", json::object()), json(nullptr));
}

// The answer joins two records with the same id: status and action come from the approval, the
// messages from its task. Ids are left out of it.
TEST_F(WorkspaceCall, AnApprovalShowsItsPreviewAndFrozenMessages) {
  const json messages = json::array({{{"role", "user"}, {"content", "Frozen words"}}});
  put("tasks", {{"id", "t-wait"}, {"status", "waiting-approval"}, {"requestMessages", messages}});
  put("approvals", {{"id", "t-wait"}, {"taskId", "t-wait"}, {"status", "pending"}, {"action", "Answer only"}});
  // The outer parentheses keep the commas inside the braces from being read as extra macro
  // arguments.
  EXPECT_EQ(ok("approval", {{"id", "t-wait"}}),
            (json{{"status", "pending"}, {"action", "Answer only"}, {"requestMessages", messages}}));
  // This task exists but has no approval, and gets the same refusal as an id that is not stored at
  // all.
  put("tasks", {{"id", "t-alone"}, {"status", "queued"}});
  EXPECT_EQ(refusal("approval", {{"id", "t-alone"}}), "Unknown run");
  EXPECT_EQ(refusal("approval", {{"id", "nope"}}), "Unknown run");
}

TEST_F(WorkspaceCall, BackupPolicyAndManualBackup) {
  json policy = ok("backupPolicy", json::object());
  // Nothing has been saved yet, so these are the defaults: on, every 12 hours, 6 copies.
  EXPECT_EQ(policy["policy"], (json{{"enabled", true}, {"intervalHours", 12}, {"keep", 6}}));
  // Each policy breaks a single bound and is otherwise valid: 0 hours is below 1, 169 is above
  // 168, and 101 copies is above 100.
  for (json bad : {json{{"enabled", true}, {"intervalHours", 0}, {"keep", 6}},
                   json{{"enabled", true}, {"intervalHours", 169}, {"keep", 6}},
                   json{{"enabled", true}, {"intervalHours", 12}, {"keep", 101}}})
    EXPECT_EQ(refusal("saveBackupPolicy", bad), "Choose 1–168 hours and 1–100 copies") << bad.dump();
  // Neither reading the defaults nor the three refusals may leave a settings row behind.
  EXPECT_FALSE(record("settings", "automatic-backups").has_value());
  EXPECT_EQ(ok("saveBackupPolicy", {{"enabled", false}, {"intervalHours", 24}, {"keep", 3}}),
            (json{{"enabled", false}, {"intervalHours", 24}, {"keep", 3}}));
  EXPECT_EQ(ok("backupPolicy", json::object())["policy"]["intervalHours"], 24);

  json made = ok("backup", json::object());
  ASSERT_TRUE(made.contains("path"));
  EXPECT_TRUE(fs::exists(made["path"].get<std::string>()));
  json listed = ok("backups", json::object());
  // The count is asserted before listed[0] is read. One entry also means that the manual backup is
  // the only one in this workspace.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["filename"], fs::path(made["path"].get<std::string>()).filename().string());
}

// Each refused call answers its message and leaves the workspace unchanged.
TEST_F(WorkspaceCall, RefusedInputs) {
  // Gives the workspace some content, so that the digest taken next describes a real state that a
  // stray write would change.
  ASSERT_EQ(ok("save", {{"kind", "agents"}, {"value", {{"id", "keep"}, {"name", "Kept"}}}}), json(true));
  const std::string digest = ok("bootstrap", json::object())["restDigest"];
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  velmar::testing::write_file(outside / "keep.txt", "x");
  fs::create_directories(root() / "attachments" / "conversations");
  // The link sits where a conversation's attachment folder would be and points outside that tree.
  // If deleteConversation accepted the id "link" and followed it, keep.txt would be lost.
  fs::create_symlink(outside, root() / "attachments" / "conversations" / "link");

  struct Case {
    std::string action;
    json payload;
    std::string message;
  };
  // Action and kind names are case sensitive, so "Bootstrap" and "Agents" are unknown. Several
  // values sit just past a limit: 1001 selected conversations against 1000, a title of 501
  // characters, and an offset of 4294967296, one more than 32 unsigned bits can hold. An unknown
  // destination project is refused even when no conversation is selected.
  const std::vector<Case> cases = {
      {"Bootstrap", json::object(), "Unsupported workspace operation"},
      {"dropTables", json::object(), "Unsupported workspace operation"},
      {"save", {{"value", {{"id", "a"}, {"name", "A"}}}}, "Missing entity type"},
      {"save", {{"kind", "tasks"}, {"value", {{"id", "a"}}}}, "This record is managed by the application"},
      {"save", {{"kind", "Agents"}, {"value", {{"id", "a"}, {"name", "A"}}}}, "This record is managed by the application"},
      {"save", {{"kind", "agents"}, {"value", {{"id", std::string(200, 'a')}, {"name", "A"}}}}, "Invalid record identifier"},
      {"save", {{"kind", "agents"}, {"value", {{"id", ""}, {"name", "A"}}}}, "Invalid record identifier"},
      {"save", {{"kind", "agents"}, {"value", {{"name", "A"}}}}, "Invalid record identifier"},
      {"save", {{"kind", "agents"}, {"value", {{"id", "a"}, {"name", "   "}}}}, "Provide a name up to 120 characters"},
      {"save", {{"kind", "agents"}, {"value", {{"id", "a"}, {"name", "A"}, {"permission", "admin"}}}},
       "Permission must be read-only, work, ask or full"},
      {"save", {{"kind", "agents"}, {"value", {{"id", "a"}, {"name", "A"}, {"allowedCommands", {"bash"}}}}},
       "bash cannot be allowed: shells and network tools stay blocked"},
      {"save", {{"kind", "projects"}, {"value", {{"id", "p"}, {"name", "P"}, {"folder", (dir_ / "missing").string()}}}},
       "The project folder is unavailable. Choose an existing folder or leave it empty."},
      {"save", {{"kind", "settings"}, {"value", {{"id", "api-key:acc"}, {"key", "sk-secret"}}}},
       "Use the connection form for API keys"},
      {"save", {{"kind", "settings"}, {"value", {{"id", "workspace-folder"}, {"path", "/tmp"}}}},
       "Use the working-folder preview and confirmation workflow"},
      {"save", {{"kind", "settings"}, {"value", {{"id", "skill-proposal:x"}, {"status", "approved"}}}},
       "Skills are approved in the Proposals window or by a role pack"},
      {"save", {{"kind", "settings"}, {"value", {{"id", "cli-session:c1"}, {"sessionId", "s"}}}},
       "This record is managed by the application"},
      {"save", {{"kind", "accounts"}, {"value", {{"id", "../x"}, {"alias", "A"}}}}, "Invalid account identifier"},
      {"save", {{"kind", "accounts"}, {"value", {{"id", "a1"}, {"alias", "A"}, {"method", "codex"}, {"provider", "openai"}, {"apiKey", "sk"}}}},
       "Keys are stored separately, never in account metadata"},
      {"deleteEntity", {{"kind", "accounts"}}, "Missing account id"},
      {"deleteEntity", {{"id", "keep"}}, "Missing entity type"},
      {"deleteEntity", {{"kind", "tasks"}, {"id", "keep"}}, "Only agents and projects can be deleted"},
      {"deleteConversation", {{"id", "../../outside"}}, "Conversation not found"},
      {"deleteConversation", {{"id", "link"}}, "Conversation not found"},
      {"search", {{"offset", -1}}, "Invalid search filters"},
      {"search", {{"offset", 1.5}}, "Invalid search filters"},
      {"search", {{"offset", 4294967296ULL}}, "Invalid search filters"},
      {"search", json::array({nullptr, nullptr}), "Invalid search filters"},
      {"assignConversations", {{"ids", {"a", 3}}}, "Invalid selection"},
      {"assignConversations", {{"ids", json(std::vector<std::string>(1001, "c"))}}, "Select at most 1000 conversations at once"},
      {"assignConversations", {{"ids", json::array()}, {"projectId", "nope"}}, "Unknown destination project"},
      {"organize", {{"id", "c"}, {"value", {{"title", std::string(501, 'x')}}}}, "Organization values are too long"},
      {"mapImport", {{"id", "job"}}, "Choose a conversation"},
      {"newConversation", {{"accountId", "nobody"}}, "Choose an account"},
      {"applyRolePack", json::object(), "Invalid pack operation"},
      {"importExportParts", {{"path", "/x"}}, "Choose the export ZIP or its projects.json / memories.json"},
  };
  // The payload is cut at 120 characters because the list of 1001 ids would flood the failure
  // text.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.action, c.payload), c.message) << c.action << " " << c.payload.dump().substr(0, 120);

  // Sending back the digest from before the table gives restSame only if the lists it covers are
  // unchanged, so one check serves for all the cases above.
  EXPECT_EQ(ok("bootstrap", {{"restDigest", digest}}).value("restSame", false), true) << "a refused call wrote";
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // The link itself has to survive as well as the file behind it: the refused deletion may remove
  // neither.
  EXPECT_TRUE(fs::is_symlink(root() / "attachments" / "conversations" / "link"));
}

}  // namespace
}  // namespace velmar::imports::testing
