/*
 * Checks the JSON document that export_conversation_document builds for one conversation. The
 * fixture opens a store and adds an account; each test then stores conversations, as a native chat
 * or as bare headers, exports them by id and compares the entry with what was stored. The first
 * test covers the envelope and the messages in their order, the second how title, id and creation
 * time are chosen.
 */
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

class ExportDocumentTest : public OpenStoreTest {
 protected:
  void SetUp() override {
    OpenStoreTest::SetUp();
    ASSERT_TRUE(write_entity(store(), "accounts", json{{"id", "acc"}, {"provider", "openai"}}));
  }
  // A failed export is reported here and gives a null json; indexing that yields nulls, so the
  // caller's checks fail instead of throwing.
  json exported(const std::string& id) {
    auto document = export_conversation_document(store(), id);
    EXPECT_TRUE(document) << (document ? "" : document.error().message);
    return document ? *document : json();
  }
};

TEST_F(ExportDocumentTest, NativeChatExportsEveryMessageInOrder) {
  auto id = create_native_chat(store(), "acc", "", "");
  ASSERT_TRUE(id);
  auto first = append_chat_message(store(), *id, "user", "hello", json{{"k", 1}});
  auto second = append_chat_message(store(), *id, "assistant", "hi", nullptr);
  ASSERT_TRUE(first && second);
  json document = exported(*id);
  ASSERT_EQ(document["format"], "velmar-conversations");
  ASSERT_EQ(document["version"], 1);
  ASSERT_EQ(document["conversations"].size(), 1u);
  const json& entry = document["conversations"][0];
  // Keys in byte order, as written.
  EXPECT_EQ(entry.dump().substr(0, 14), "{\"created_at\":");
  EXPECT_EQ(entry["velmarExportVersion"], 1);
  EXPECT_EQ(entry["id"], *id);
  EXPECT_EQ(entry["title"], "New conversation");
  EXPECT_EQ(entry["current_node"], nullptr);
  // The source is the stored header, so this default title was written when the chat was created
  // and is not a fallback of the export.
  EXPECT_EQ(entry["source"]["title"], "New conversation");
  EXPECT_EQ(entry["organization"], default_conversation_organization());
  ASSERT_EQ(entry["messages"].size(), 2u);
  const json& m = entry["messages"][0];
  EXPECT_EQ(m["id"], *first);
  EXPECT_EQ(m["parent_uuid"], nullptr);
  EXPECT_EQ(m["role"], "user");
  EXPECT_EQ(m["text"], "hello");
  EXPECT_EQ(m["source_metadata"], json({{"k", 1}}));
  EXPECT_TRUE(m["timestamp"].is_number_integer());
  EXPECT_EQ(entry["messages"][1]["role"], "assistant");
}

TEST_F(ExportDocumentTest, TitleAndIdRules) {
  struct Case {
    json header;
    json organization_title;
    json title;
  };
  // The organization title wins unless it is empty; then comes the header's title if it is a
  // string, even an empty one. A number such as 7 counts as no title.
  const Case cases[] = {
      {{{"title", "Header"}}, "Mine", "Mine"},
      {{{"title", "Header"}}, "", "Header"},
      {{{"title", ""}}, "", ""},
      {json::object(), "", "Untitled conversation"},
      {{{"title", 7}}, nullptr, "Untitled conversation"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    put_conversation(id, c.header);
    // Null stands for a conversation without organization settings, as opposed to one whose title
    // there is empty.
    if (!c.organization_title.is_null()) {
      ASSERT_TRUE(write_conversation_organization(store(), id, json{{"title", c.organization_title}}));
    }
    json entry = exported(id)["conversations"][0];
    EXPECT_EQ(entry["title"], c.title) << c.header.dump();
    EXPECT_EQ(entry["id"], id) << "no header id: the requested one";
    EXPECT_EQ(entry["source"], c.header);
    EXPECT_EQ(entry["messages"], json::array());
    EXPECT_EQ(entry["created_at"], nullptr);
  }
  // An id inside the header replaces the requested one, and the header's timestamp becomes
  // created_at.
  put_conversation("with-id", {{"id", "stored-id"}, {"timestamp", "2024-05-06T07:08:09Z"}});
  EXPECT_EQ(exported("with-id")["conversations"][0]["id"], "stored-id");
  EXPECT_EQ(exported("with-id")["conversations"][0]["created_at"], "2024-05-06T07:08:09Z");
  EXPECT_FALSE(export_conversation_document(store(), "missing"));
}

}  // namespace
}  // namespace velmar::store::testing
