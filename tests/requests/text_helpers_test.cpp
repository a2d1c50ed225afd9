/*
 * Checks small helpers that turn request data into short texts, yes-or-no choices and lists of
 * names, by comparing their results for literal input. Much of that input is deliberately odd: a
 * wrong JSON type, a missing member or an unknown name is skipped or gives a default and does not
 * raise an error. Order matters in several results, so whole texts and lists are compared.
 */
#include <gtest/gtest.h>

#include "requests/light_model.h"
#include "requests/text_helpers.h"
#include "requests/tool_catalogue.h"

namespace velmar::requests {
namespace {

using Json = nlohmann::json;

// The limit covers the kept characters only; the ellipsis comes on top. Cutting "abcdefgh" at 6
// gives six letters and the mark, while "abcdef" fits exactly and gets none.
TEST(ShortenToOneLine, CollapsesWhiteSpaceAndCutsByCharacters) {
  EXPECT_EQ(shorten_to_one_line("  one\n\n two\tthree  ", 120), "one two three");
  EXPECT_EQ(shorten_to_one_line("abcdefgh", 6), "abcdef\u2026");
  EXPECT_EQ(shorten_to_one_line("abcdef", 6), "abcdef");
  // An accented letter counts once; a no-break space is white space too.
  EXPECT_EQ(shorten_to_one_line("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  // Two different kinds of space side by side collapse into one plain space.
  EXPECT_EQ(shorten_to_one_line("a\u00a0\u2003b", 10), "a b");
}

TEST(EarlierChatReferenceText, FlattensAChatEndingWithTheUser) {
  // With nothing before the last message, the "Earlier in this chat" heading is left out.
  Json one = Json::array({{{"role", "user"}, {"content", "Hi"}}});
  EXPECT_EQ(earlier_chat_reference_text(one), "The user's request now:\nHi");

  // The system text leads without a label, content that is not text appears as compact JSON, and
  // the message without a role is labelled as the user's.
  Json chat = Json::array({{{"role", "system"}, {"content", "Rules"}},
                           {{"role", "user"}, {"content", "A"}},
                           {{"role", "assistant"}, {"content", Json::array({1, 2})}},
                           {{"content", "B"}},
                           {{"role", "user"}, {"content", "Now"}}});
  EXPECT_EQ(earlier_chat_reference_text(chat),
            "Rules\n\nEarlier in this chat (for reference):\nuser: A\n\nassistant: [1,2]\n\nuser: B\n\n"
            "The user's request now:\nNow");

  // When the assistant spoke last there is no current request to set apart, so the whole chat is
  // returned as JSON.
  Json ends_with_assistant = Json::array({{{"role", "user"}, {"content", "A"}}, {{"role", "assistant"}, {"content", "B"}}});
  EXPECT_EQ(earlier_chat_reference_text(ends_with_assistant), ends_with_assistant.dump());
  EXPECT_EQ(message_content_text(Json("not an object")), "null");
}

TEST(BlockTitles, QuotesTitlesAndSkipsOthers) {
  // Double quotes inside a title become single ones, so the outer pair still marks where the title
  // ends. The numeric title and the bare string are dropped.
  Json records = Json::array({{{"title", "Say \"hi\""}}, {{"title", 3}}, "x", {{"title", "Plan"}}});
  EXPECT_EQ(block_titles(&records), (std::vector<std::string>{"\"Say 'hi'\"", "\"Plan\""}));
  EXPECT_TRUE(block_titles(nullptr).empty());
}

TEST(RequestNeedsBrowser, PhrasesAfterFullLowerCasing) {
  struct Case {
    Json task;
    bool expected;
  };
  // Either flag is enough on its own with a neutral prompt, but it must be the boolean true: the
  // text "true" does not count. A prompt that is not text matches no phrase.
  const Case cases[] = {
      {{{"prompt", "Please LOG IN to the portal"}}, true},
      {{{"prompt", "P\u0159ihlas se na web"}}, true},  // Czech imperative, capital with caron
      {{{"prompt", "Clean up the registry keys"}}, true},
      {{{"prompt", "Summarise this text"}}, false},
      {{{"prompt", 5}}, false},
      {{{"prompt", "text"}, {"continued", true}}, true},
      {{{"prompt", "text"}, {"needsBrowser", "true"}}, false},
      {{{"prompt", "text"}, {"needsBrowser", true}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(request_needs_browser(c.task), c.expected) << c.task.dump();
}

TEST(ToolCatalogue, FamiliesInRequestedOrder) {
  EXPECT_EQ(collect_app_tool_names({"velmar_marketing"}, false),
            (std::vector<std::string>{"mcp__velmar_marketing__read_playbook"}));
  EXPECT_EQ(collect_app_tool_names({"velmar_projects"}, true),
            (std::vector<std::string>{"mcp__velmar_projects__list_projects", "mcp__velmar_projects__list_files",
                                      "mcp__velmar_projects__read_file", "mcp__velmar_projects__search_files"}));
  // Names come out family by family in the order asked for, and the unknown family adds nothing.
  auto a = collect_app_tool_names({"velmar_folder", "velmar_skills", "velmar_unknown"}, false);
  EXPECT_EQ(a, (std::vector<std::string>{"mcp__velmar_folder__list_files", "mcp__velmar_folder__read_file",
                                         "mcp__velmar_folder__search_files", "mcp__velmar_skills__read_skill"}));
  auto b = collect_app_tool_names({"velmar_skills", "velmar_folder"}, false);
  // Sorting both lists shows that the order of the request changes only the sequence, not which
  // tools are offered.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(collect_app_tool_names({"velmar_browser"}, false).size(), 10u);
  EXPECT_TRUE(collect_app_tool_names({}, false).empty());

  // The order is by byte value, so "W" comes before "m" and "m" before "w". Duplicates stay.
  std::vector<std::string> names = {"mcp__b", "Write", "mcp__a", "mcp__b", "write"};
  sort_tool_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Write", "mcp__a", "mcp__b", "mcp__b", "write"}));
}

TEST(LightModel, ByMethodAndNewestSmallCodexModel) {
  struct Case {
    Json account;
    std::string expected;
  };
  // Codex accounts choose from their own model list: only small models count and the highest
  // version wins, so [5, 1] beats [5] and [4, 1]. At equal versions, a1-mini and b1-nano both
  // being [1], the first listed is the answer. The x model's number does not fit 32 bits and gives
  // no version, so z2-mini wins with [2]. The match on "mini" is case-sensitive, and a models
  // value that is not an array gives no choice.
  const Case cases[] = {
      {{{"models", {"gpt-5-mini"}}}, ""},
      {{{"method", "api"}}, ""},
      {{{"method", "ollama"}, {"models", {"mini"}}}, ""},
      {{{"method", "gemini-cli"}}, "flash"},
      {{{"method", "claude-code"}}, "haiku"},
      {{{"method", "codex"}, {"models", {"gpt-5", "o3"}}}, ""},
      {{{"method", "codex"}, {"models", {"gpt-5", "gpt-5-mini", "gpt-4.1-nano", "gpt-5.1-codex-mini"}}},
       "gpt-5.1-codex-mini"},
      {{{"method", "codex"}, {"models", {"gpt-5-mini", "gpt-5.1-mini"}}}, "gpt-5.1-mini"},
      {{{"method", "codex"}, {"models", {"a1-mini", "b1-nano"}}}, "a1-mini"},
      {{{"method", "codex"}, {"models", {"x99999999999-mini", "y-mini", "z2-mini"}}}, "z2-mini"},
      {{{"method", "codex"}, {"models", {"gpt-5-Mini"}}}, ""},
      {{{"method", "codex"}, {"models", "gpt-5-mini"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(light_model_for_account(c.account), c.expected) << c.account.dump();
  EXPECT_EQ(model_version_numbers("gpt-5.1-codex-mini"), (std::vector<uint32_t>{5, 1}));
  // The number exceeds 4294967295, the largest uint32_t, and is dropped rather than wrapped or
  // capped.
  EXPECT_TRUE(model_version_numbers("99999999999").empty());
}

}  // namespace
}  // namespace velmar::requests
