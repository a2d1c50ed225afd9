#include <gtest/gtest.h>

#include <atomic>

#include "files/attachments.h"
#include "workspace/conversation_calls.h"
#include "support/workspace_fixture.h"

namespace velmar::imports::testing {
namespace {

namespace fs = std::filesystem;

TEST(ReadSearchRequest, ObjectAndArrayForms) {
  auto object = read_search_request({{"agent", "a1"}, {"kind", "native"}, {"color", "blue"}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->agent, "a1");
  EXPECT_EQ(object->kind, "native");
  EXPECT_EQ(object->query, "");

  auto nulls = read_search_request(json(std::vector<json>(10, nullptr)));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->archived);
  EXPECT_EQ(nulls->offset, 0u);

  auto ten = read_search_request(json::array({"q", nullptr, nullptr, "p", nullptr, true, nullptr, nullptr, nullptr, 4294967295ULL}));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->query, "q");
  EXPECT_EQ(ten->project, "p");
  EXPECT_TRUE(ten->archived);
  EXPECT_EQ(ten->offset, 4294967295u);

  for (json bad : {json(std::vector<json>(9, nullptr)), json(std::vector<json>(11, nullptr)), json("text"), json(3),
                   json{{"query", 3}}, json{{"archived", "yes"}}, json{{"offset", -1}}, json{{"offset", 1.5}},
                   json{{"offset", "2"}}, json{{"offset", 4294967296ULL}}})
    EXPECT_FALSE(read_search_request(bad)) << bad.dump();
}

TEST(CollectRecordIds, KeepsTextIdsInOrder) {
  EXPECT_EQ(collect_record_ids({json{{"id", "a"}}, json{{"id", 3}}, json::object(), json{{"id", "b"}}}),
            (std::vector<std::string>{"a", "b"}));
}

class ConversationCalls : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    put("accounts", {{"id", "acc"}, {"alias", "A"}, {"method", "codex"}, {"provider", "openai"}});
    put("projects", {{"id", "p1"}, {"name", "One"}});
  }
  std::string chat() { return ok("newConversation", {{"accountId", "acc"}})["id"]; }
  void stage(const std::string& job, int rows) {
    put("import_jobs", {{"id", job}, {"status", "ready"}});
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    for (int i = 0; i < rows; ++i) {
      std::string id = std::to_string(i);
      id = "c" + std::string(3 - id.size(), '0') + id;
      store::Conversation staged;
      staged.id = id;
      staged.source_id = "src-" + id;
      staged.provider = "chatgpt";
      staged.account_id = "acc";
      staged.title = "staged";
      staged.messages.push_back({id + "-m", "src-" + id + "-m", std::nullopt, "user", "otter " + id, 1, nullptr});
      ASSERT_TRUE(store::stage_import_conversation(locked->store(), job, staged));
    }
  }
};

TEST_F(ConversationCalls, MoveIsAllOrNothing) {
  const std::string a = chat(), b = chat();
  EXPECT_EQ(ok("assignConversations", {{"ids", {a, b}}, {"projectId", "p1"}}), json(true));
  EXPECT_EQ(ok("conversation", {{"id", b}})["organization"]["projectId"], "p1");
  // The second id has no conversation, so its organisation cannot be stored.
  EXPECT_NE(refusal("assignConversations", {{"ids", {a, "no-such-chat"}}}), "<ok>");
  EXPECT_EQ(ok("conversation", {{"id", a}})["organization"]["projectId"], "p1");
  EXPECT_EQ(ok("assignConversations", {{"ids", json::array()}}), json(true));
}

TEST_F(ConversationCalls, FirstMessageTitlesReadOnlyUpToTheQualifyingMessage) {
  const std::string plain = chat(), long_line = chat(), none = chat();
  std::string euros;
  for (int i = 0; i < 80; ++i) euros += "\xE2\x82\xAC";
  {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    auto add = [&](const std::string& id, const char* role, const std::string& text) {
      ASSERT_TRUE(store::append_chat_message(locked->store(), id, role, text, json::object()));
    };
    add(plain, "assistant", "Welcome");
    add(plain, "user", " \t ");
    add(plain, "user", "<context>notes</context>");
    add(plain, "user", "  [tool output]");
    add(plain, "user", "\xC2\xA0 Plan the\xC2\xA0  launch\r\nwith details");
    add(plain, "user", "Later words");
    add(long_line, "user", euros);
    add(none, "user", "<only markup>");
    // A message past the qualifying one that cannot be opened: the whole
    // history fails to load, the title does not.
    ASSERT_TRUE(locked->store().exec("INSERT INTO messages(id,conversation_id,position,payload) VALUES('broken','" +
                                     plain + "',99,x'00')"));
  }
  EXPECT_NE(refusal("conversation", {{"id", plain}}), "<ok>");
  json titles = ok("firstMessageTitles", {{"ids", {plain, long_line, none, "no-such-chat", "", plain}}})["titles"];
  EXPECT_EQ(titles, json({{plain, "Plan the launch"}, {long_line, euros.substr(0, 70 * 3) + "\xE2\x80\xA6"}}));

  EXPECT_EQ(ok("firstMessageTitles", {{"ids", json::array()}}), json({{"titles", json::object()}}));
  for (json bad : {json::object(), json{{"ids", "x"}}, json{{"ids", {plain, 3}}},
                   json{{"ids", json(std::vector<std::string>(101, plain))}}})
    EXPECT_EQ(refusal("firstMessageTitles", bad), "Invalid selection") << bad.dump();
}

TEST_F(ConversationCalls, DeletingAProjectOrAgentClearsWhatPointsAtIt) {
  put("agents", {{"id", "ag"}, {"name", "Ag"}, {"projects", {"p1", "p2"}}});
  put("agents", {{"id", "lead"}, {"name", "Lead"}, {"juniors", {"ag"}}, {"advisorId", "ag"}});
  const std::string id = ok("newConversation", {{"accountId", "acc"}, {"agentId", "ag"}, {"projectId", "p1"}})["id"];
  EXPECT_EQ(ok("deleteEntity", {{"kind", "projects"}, {"id", "p1"}}), json(true));
  EXPECT_EQ(ok("conversation", {{"id", id}})["organization"]["projectId"], "");
  EXPECT_EQ((*record("agents", "ag"))["projects"], json({"p2"}));
  EXPECT_EQ(ok("deleteEntity", {{"kind", "agents"}, {"id", "ag"}}), json(true));
  EXPECT_EQ(ok("conversation", {{"id", id}})["header"]["agentId"], nullptr);
  EXPECT_EQ((*record("agents", "lead"))["juniors"], json::array());
  EXPECT_EQ((*record("agents", "lead"))["advisorId"], "");
}

TEST_F(ConversationCalls, OrganizeByValueLimits) {
  const std::string id = chat();
  json value = {{"title", std::string(500, 'x')}, {"tags", json(std::vector<std::string>(50, "t"))}, {"pinned", true},
                {"archived", false}, {"projectId", ""}};
  EXPECT_EQ(ok("organize", {{"id", id}, {"value", value}}), json(true));
  value["tags"].push_back("t");
  EXPECT_EQ(refusal("organize", {{"id", id}, {"value", value}}), "Organization values are too long");
  std::string three_byte;
  for (int i = 0; i < 167; ++i) three_byte += "\xE2\x82\xAC";
  EXPECT_EQ(refusal("organize", {{"id", id}, {"value", {{"title", three_byte}}}}), "Organization values are too long");
  EXPECT_EQ(ok("conversation", {{"id", id}})["organization"]["tags"].size(), 50u);
}

TEST_F(ConversationCalls, DeleteIsRefusedWhileWorkRuns) {
  const std::string id = chat();
  put("tasks", {{"id", "t1"}, {"conversationId", id}, {"status", "running"}});
  auto folder = files::conversation_attachments_dir(root(), id);
  ASSERT_TRUE(folder);
  velmar::testing::write_file(*folder / "f.txt", "x");
  EXPECT_EQ(refusal("deleteConversation", {{"id", id}}), "Stop or decide this chat's running work before deleting it");
  EXPECT_TRUE(fs::exists(*folder / "f.txt"));
  put("tasks", {{"id", "t1"}, {"conversationId", id}, {"status", "complete"}});
  velmar::testing::write_file(root() / "attachments" / "t1" / "x.txt", "x");
  EXPECT_EQ(ok("deleteConversation", {{"id", id}}), json(true));
  EXPECT_FALSE(fs::exists(root() / "attachments" / "t1"));
  EXPECT_FALSE(record("tasks", "t1").has_value());
}

TEST_F(ConversationCalls, StagedRowsArePagedAndMapped) {
  stage("job", 45);
  json page = ok("preview", {{"id", "job"}, {"offset", 40}});
  EXPECT_EQ(page["total"], 45);
  EXPECT_EQ(page["samples"].size(), 5u);
  EXPECT_EQ(ok("preview", {{"id", "job"}, {"offset", -3}})["samples"].size(), 20u);
  EXPECT_EQ(ok("preview", {{"id", "job"}, {"offset", 1e30}})["samples"].size(), 20u);  // not an integer: from 0

  EXPECT_EQ(ok("mapImport", {{"id", "job"}, {"conversationId", "c001"}, {"projectId", "p1"}}), json(true));
  json sample = ok("preview", {{"id", "job"}})["samples"][1];
  EXPECT_EQ(sample, json({{"id", "c001"},
                          {"title", "staged"},
                          {"messages", 1},
                          {"warnings", json::array()},
                          {"timestamp", nullptr},
                          {"destinationProject", "p1"}}));
  EXPECT_EQ(refusal("mapImport", {{"id", "job"}, {"conversationId", "c001"}, {"projectId", "nope"}}),
            "Unknown destination project");
  EXPECT_EQ(refusal("mapImport", {{"id", "other"}, {"conversationId", "c001"}}), "Unknown import");
  put("import_jobs", {{"id", "job"}, {"status", "completed"}});
  EXPECT_EQ(refusal("mapImport", {{"id", "job"}, {"conversationId", "c001"}}), "Only a ready import can be mapped");
}

TEST_F(ConversationCalls, CommittedImportIsSearchedExportedAndUnfiled) {
  store::set_search_index_status(store::SearchIndexStatus::ready);
  stage("job", 3);
  ASSERT_EQ(ok("mapImport", {{"id", "job"}, {"conversationId", "c002"}, {"projectId", "p1"}}), json(true));
  {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    std::atomic<bool> cancel{false};
    auto counts = store::commit_import_job(locked->store(), "job", "", cancel);
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ((*counts)["newConversations"], 3);
  }
  EXPECT_EQ(ok("preview", {{"id", "job"}})["total"], 0);
  EXPECT_EQ(ok("search", {{"query", "otter"}})["total"], 3);
  EXPECT_EQ(ok("conversation", {{"id", "c002"}})["organization"]["projectId"], "p1");
  json entry = ok("exportPreview", {{"id", "c002"}})["conversations"][0];
  EXPECT_EQ(entry["id"], "c002");
  EXPECT_EQ(entry["title"], "staged");
  EXPECT_EQ(entry["source"]["type"], "imported");
  EXPECT_EQ(entry["organization"]["projectId"], "p1");
  ASSERT_EQ(entry["messages"].size(), 1u);
  EXPECT_EQ(entry["messages"][0]["id"], "src-c002-m");
  EXPECT_EQ(entry["messages"][0]["text"], "otter c002");

  // Deleting the project through the window unfiles the imported chat.
  EXPECT_EQ(ok("deleteEntity", {{"kind", "projects"}, {"id", "p1"}}), json(true));
  EXPECT_EQ(ok("conversation", {{"id", "c002"}})["organization"]["projectId"], "");
}

TEST_F(ConversationCalls, RecordsWithPendingWorkOrOddKindsAreNotDeleted) {
  put("agents", {{"id", "ag"}, {"name", "Ag"}});
  put("tasks", {{"id", "t1"}, {"agentId", "ag"}, {"projectId", "p1"}, {"status", "waiting-approval"}});
  EXPECT_EQ(refusal("deleteEntity", {{"kind", "agents"}, {"id", "ag"}}),
            "Finish, cancel or reject this record's pending tasks first");
  EXPECT_EQ(refusal("deleteEntity", {{"kind", "projects"}, {"id", "p1"}}),
            "Finish, cancel or reject this record's pending tasks first");
  for (const char* kind : {"conversations", "../agents", "agents WHERE 1=1;--"})
    EXPECT_EQ(refusal("deleteEntity", {{"kind", kind}, {"id", "ag"}}), "Only agents and projects can be deleted") << kind;
  EXPECT_EQ(refusal("deleteEntity", {{"kind", "agents"}, {"id", "../ag"}}), "Record not found");
  EXPECT_TRUE(record("agents", "ag").has_value());
  EXPECT_TRUE(record("projects", "p1").has_value());
  put("tasks", {{"id", "t1"}, {"agentId", "ag"}, {"projectId", "p1"}, {"status", "completed"}});
  EXPECT_EQ(ok("deleteEntity", {{"kind", "agents"}, {"id", "ag"}}), json(true));
}

TEST_F(ConversationCalls, NewConversationRoutesAnEmptyAccountAutomatically) {
  // No routing record and no connected account: the automatic route fails.
  EXPECT_EQ(refusal("newConversation", {{"accountId", ""}}),
            "No valid connected route. Check connections or configure the selected role and fallback.");
  EXPECT_EQ(refusal("newConversation", {{"accountId", "acc"}, {"projectId", "missing"}}), "Unknown project");
}

}  // namespace
}  // namespace velmar::imports::testing
