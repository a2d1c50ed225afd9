#include "store/search_snippet.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "store/sqlite.h"

namespace velmar::store::testing {
namespace {

constexpr SnippetMarks kMarks{"\x02", "\x03", "\u2026", 12};

// Words that tokenize in every way that matters: accents and case folded
// away, prefixes of one another, several tokens in one word, separators only.
const char* const kWords[] = {"budget",  "Budgets", "budgeting", "café",   "CAFE",   "naïve",  "Über",  "über",
                              "e-mail",  "a.b",     "x",         "xy",     "zebra",  "Zèbre",  "日本語", "🙂",
                              "report.", "Report:", "n°5",       "--",     "it's",   "ŒUVRE",  "oeuvre", "straße"};
const char* const kGaps[] = {" ", " ", " ", "  ", ". ", ": ", ".", "\n", "\t", "! ", ".\n\n", ", ", " : "};

std::string random_text(std::mt19937& rng) {
  std::string text;
  const int words = 1 + static_cast<int>(rng() % 40);
  for (int w = 0; w < words; ++w) {
    if (w) text += kGaps[rng() % std::size(kGaps)];
    text += kWords[rng() % std::size(kWords)];
  }
  if (rng() % 4 == 0) text += ".";
  if (rng() % 9 == 0) text = " " + text;
  return text;
}

// The same snippet as FTS5's own snippet() of a row holding the text, for
// every row and query of a generated set: the rows that FTS5 matches get
// its snippet, the others none.
TEST(MessageSnippets, AgreeWithTheIndexsSnippetFunction) {
  auto connection = Connection::open(":memory:", OpenMode::read_write_create);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->exec(
      "CREATE VIRTUAL TABLE t USING fts5(id UNINDEXED,kind UNINDEXED,text, tokenize='unicode61 remove_diacritics "
      "2')"));
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 250; ++i) texts.push_back(random_text(rng));
  // A NUL cuts SQLite's printing of a piece; a token past 32,768 bytes is
  // cut in the index and in the query alike.
  texts.push_back(std::string("budget one\0two budget three", 27));
  texts.push_back(std::string(40'000, 'x') + " zebra");
  texts.push_back("budget");
  for (size_t i = 0; i < texts.size(); ++i) {
    auto insert = connection->prepare("INSERT INTO t(rowid,id,kind,text) VALUES(?1,'c','message',?2)");
    ASSERT_TRUE(insert && insert->bind_int64(1, static_cast<int64_t>(i) + 1) && insert->bind_text(2, texts[i]) &&
                insert->run());
  }
  auto snippets = MessageSnippets::create(*connection);
  ASSERT_TRUE(snippets);

  std::vector<std::pair<std::vector<std::string>, bool>> queries = {
      {{"budget"}, false},    {{"budget"}, true},          {{"BUDG"}, true},        {{"cafe", "naive"}, false},
      {{"e-mail"}, false},    {{"e-ma"}, true},            {{"a.b", "x"}, true},    {{"x", "x"}, false},
      {{"--"}, false},        {{"uber", "report"}, false}, {{"oeuvre"}, false},     {{"日本"}, true},
      {{std::string(40'000, 'x')}, false},                 {{"xxx"}, true},         {{"two"}, false},
  };
  for (int i = 0; i < 200; ++i) {
    std::vector<std::string> words;
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int w = 0; w < count; ++w) {
      std::string word = kWords[rng() % std::size(kWords)];
      if (rng() % 3 == 0 && word.size() > 2) word.resize(1 + rng() % (word.size() - 1));  // may split a character
      words.push_back(word);
    }
    queries.emplace_back(std::move(words), rng() % 2 == 0);
  }

  size_t matched = 0;
  for (const auto& [words, prefix] : queries) {
    std::string match;
    for (const auto& word : words) match += (match.empty() ? "\"" : " AND \"") + word + "\"";
    if (prefix) match += '*';
    std::map<int64_t, std::string> expected;
    auto statement =
        connection->prepare("SELECT rowid,snippet(t,2,char(2),char(3),'\u2026',12) FROM t WHERE t MATCH ?1");
    ASSERT_TRUE(statement && statement->bind_text(1, match));
    ASSERT_TRUE(statement->for_each_row([&] { expected[statement->column_int64(0)] = statement->column_text(1); }))
        << match;
    ASSERT_TRUE(snippets->set_query(words, prefix));
    for (size_t row = 0; row < texts.size(); ++row) {
      auto ours = snippets->snippet(texts[row], kMarks);
      ASSERT_TRUE(ours);
      auto it = expected.find(static_cast<int64_t>(row) + 1);
      if (it == expected.end()) {
        EXPECT_FALSE(*ours) << match << " | " << texts[row];
      } else {
        ++matched;
        EXPECT_EQ(ours->value_or("<none>"), it->second) << match << " | " << texts[row];
      }
    }
  }
  // The set is worth its name: thousands of matched rows, long and short.
  EXPECT_GT(matched, 3000u);
}

}  // namespace
}  // namespace velmar::store::testing
