/*
 * Checks how text is cut into passages and how knowledge documents are added, listed, moved
 * between scopes, read and deleted. The splitter tests need no store and measure passages in
 * characters. The store tests put attachment records directly, or write files to a temporary
 * folder and import them through a shared store. Documents share the attachments table with other
 * kinds of record, so listing and deleting have to look at the kind.
 */
#include <string>
#include <vector>

#include "organiser/knowledge.h"
#include "organiser/organiser_text.h"
#include "organiser_fixture.h"
#include "support/test_support.h"

namespace velmar::organiser::testing {
namespace {

// Counts characters, not bytes, so that expectations hold for text outside ASCII.
std::vector<size_t> lengths(const std::vector<std::string>& passages) {
  std::vector<size_t> out;
  for (const auto& p : passages) out.push_back(count_chars(p));
  return out;
}

TEST(SplitTextIntoPassages, ShortLinesLongLinesAndSentences) {
  // Runs of spaces and tabs shrink to one space, line ends are trimmed and blank lines vanish,
  // while the break between two filled lines stays.
  EXPECT_EQ(split_text_into_passages("  a \t b \n\n c  "), (std::vector<std::string>{"a b\nc"}));
  EXPECT_TRUE(split_text_into_passages(" \n \n").empty());

  // Two lines adding up to 1200 share a passage of 1201 characters; a third starts a new one.
  auto joined = split_text_into_passages(repeat("a", 600) + "\n" + repeat("b", 600) + "\n" + "c");
  EXPECT_EQ(lengths(joined), (std::vector<size_t>{1201, 1}));

  // One line without sentence marks is cut into runs, counted in characters.
  EXPECT_EQ(lengths(split_text_into_passages(repeat("\xC3\xA9", 3000))), (std::vector<size_t>{1200, 1200, 600}));

  // Many sentences: cut between them, never inside one.
  const std::string sentence = repeat("w", 99) + ".";  // 100 characters
  // Thirty sentences and 29 spaces make 3029 characters, which needs at least three passages of
  // 1200. Eleven sentences with their spaces take 1110 characters; a twelfth would make 1211.
  std::string line;
  for (int i = 0; i < 30; ++i) line += (i ? " " : "") + sentence;
  auto cut = split_text_into_passages(line);
  // Stops here on too few passages, since the loop below would pass without checking anything if
  // the result were empty.
  ASSERT_GE(cut.size(), 3u);
  for (const auto& passage : cut) {
    EXPECT_LE(count_chars(passage), 1200u);
    EXPECT_TRUE(passage.ends_with(".")) << passage;
    EXPECT_TRUE(passage.starts_with("w")) << "the space after a mark is trimmed away";
  }
}

class KnowledgeTest : public OrganiserTest {};

TEST_F(KnowledgeTest, ScopeListReadAndDelete) {
  put("projects", {{"id", "p1"}, {"name", "One"}});
  put("attachments", {{"id", "media-1"}, {"kind", "image"}});
  std::vector<std::string> passages(10, repeat("x", 1000));
  // The record has no chars field, which is why the moved document reports chars as null below.
  // Its passages come back as a count, not as texts.
  put("attachments", {{"id", "d1"}, {"kind", "document"}, {"title", "T"}, {"passages", passages}, {"bytes", 5}});

  EXPECT_EQ(change_document_scope(store(), "d1", "nope").error().message, "Unknown project");
  auto moved = change_document_scope(store(), "d1", "p1");
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["scope"], "project");
  EXPECT_EQ((*moved)["passages"], 10);
  EXPECT_TRUE((*moved)["chars"].is_null());
  auto shared = change_document_scope(store(), "d1", "");
  EXPECT_EQ((*shared)["projectId"], "");

  auto list = list_knowledge_documents(store());
  ASSERT_EQ(list->size(), 1u) << "records of other kinds are not documents";

  auto read = read_document_passages(store(), "d1");
  ASSERT_TRUE(read);
  // Ten passages hold 10000 characters, so the text is an excerpt ending in an ellipsis, while the
  // passage count still covers the whole document.
  const std::string text = (*read)["text"];
  EXPECT_TRUE(text.ends_with("…"));
  EXPECT_GT(count_chars(text), 3000u);
  EXPECT_LT(count_chars(text), 4100u);
  EXPECT_EQ((*read)["passages"], 10);

  // An image is refused with the same message as a missing document, and its record must survive
  // the attempt.
  EXPECT_EQ(delete_knowledge_document(store(), "media-1").error().message, "Document not found");
  EXPECT_TRUE(store::read_entity(store(), store::EntityKind::attachments, "media-1")->has_value());
  ASSERT_TRUE(delete_knowledge_document(store(), "d1"));
  EXPECT_EQ(read_document_passages(store(), "d1").error().message, "Document not found");
}

TEST_F(KnowledgeTest, AddedDocumentsKeepTheirFirstTwoMillionCharacters) {
  velmar::testing::TempDir dir;
  const auto file = dir.path() / "Long Notes.TXT";
  std::string text;
  // The text is plain ASCII, so size in bytes equals the number of characters and the loop ends
  // just past 2.1 million, above the limit.
  for (int i = 0; text.size() < 2'100'000; ++i) text += "Line " + std::to_string(i) + " of the notes.\n";
  velmar::testing::write_file(file, text);
  store::SharedWorkspaceStore shared(open());
  auto added = add_knowledge_document(shared, file, "");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ((*added)["title"], "Long Notes.TXT") << "a capitalised extension is read like its lower-case form";
  EXPECT_EQ((*added)["chars"], kMaxDocumentChars);
  EXPECT_EQ((*added)["scope"], "shared");
  // Two million characters at about 1200 a passage give roughly 1667 passages, so this shows that
  // the kept text was split to its end.
  EXPECT_GT((*added)["passages"].get<size_t>(), 1600u);

  velmar::testing::write_file(dir.path() / "blank.txt", "   \n  ");
  EXPECT_EQ(add_knowledge_document(shared, dir.path() / "blank.txt", "").error().message,
            "The document has no readable text");
  // Without an extension the file is refused even though its content is plain text.
  velmar::testing::write_file(dir.path() / "notes", "text");
  EXPECT_EQ(add_knowledge_document(shared, dir.path() / "notes", "").error().message,
            "Supported documents: PDF, Word (.docx), text, Markdown, CSV, JSON and HTML");
}

}  // namespace
}  // namespace velmar::organiser::testing
