/*
 * Checks how the answer language is worked out, which messages belong to the shown branch of a
 * conversation, and how the user's own words are taken from a task. Language detection works on
 * text alone and may give no answer; the request language then falls back from the task's words to
 * earlier user messages. The remaining tests feed small JSON objects, some with wrong types or
 * broken links, and expect a plain fallback value.
 */
#include "prompts/language.h"

#include <gtest/gtest.h>

#include "prompts/task_text.h"

namespace velmar::prompts {
namespace {

using nlohmann::json;

// Turns a missing answer into "none", so the table below can hold plain strings for both outcomes.
std::string detected(const std::string& text) { return detect_language_of_text(text).value_or("none"); }

TEST(Language, DetectsTheLanguageOfTheUsersWords) {
  struct Case {
    std::string text, expected;
  };
  // The first three are too short to decide, even "díky" with its accented letter. In the second
  // Czech case the quoted English is longer than the sentence around it, yet the surrounding words
  // must win.
  std::vector<Case> cases = {
      {"ok", "none"},
      {"díky", "none"},
      {"Hello", "none"},
      {"Please write a summary of this file and save it", "English"},
      {"Napiš mi prosím shrnutí toho souboru", "Czech"},
      {"Přelož tuhle větu: „Please write the summary of the file and send it to me“ a pošli mi to", "Czech"},
      {"Bitte erstelle eine Liste der Dateien für mich", "German"},
      {"Proszę, napisz podsumowanie tego pliku", "Polish"},
      {"Peux-tu écrire un résumé de ce fichier pour moi", "French"},
      {"¿Puedes escribir un resumen de este archivo?", "Spanish"},
      {"Puoi scrivere un riassunto di questo file per me", "Italian"},
      {"Kun je een samenvatting van dit bestand maken", "Dutch"},
      {"Você pode escrever um resumo deste arquivo para mim", "Portuguese"},
  };
  for (const Case& c : cases) EXPECT_EQ(detected(c.text), c.expected) << c.text;
  // Only the first 600 characters are read.
  EXPECT_EQ(detected(std::string(600, ' ') + "Please write the summary of the file"), "none");
}

TEST(Language, TaskFieldsAndConversation) {
  json task = {{"prompt", "ok"}, {"language", "pl"}};
  EXPECT_EQ(language_display_name(task), "Polish");
  // Codes must match exactly: neither upper case nor a three-letter form is accepted.
  EXPECT_EQ(language_display_name(json{{"language", "PL"}}), std::nullopt);
  EXPECT_EQ(language_display_name(json{{"language", "pol"}}), std::nullopt);
  EXPECT_EQ(language_display_name(json::object()), std::nullopt);
  // Detection looks at the words only; the "language" field does not stand in for them.
  EXPECT_EQ(detect_text_language(task), std::nullopt);

  // languageText wins over the prompt, also for the conversation language.
  json written = {{"prompt", "Please write the summary of the file"}, {"languageText", "Napiš mi prosím shrnutí toho"}};
  EXPECT_EQ(detect_text_language(written), "Czech");
  EXPECT_EQ(request_language(written), "Czech");

  // The prompt "ok" decides nothing, so the earlier messages are used. The English assistant
  // message must not count, the short "ok" does not hide the German one, and the entry whose
  // content is an object has to be passed over.
  json chat = {{"prompt", "ok"},
               {"contextSnapshot",
                {{{"role", "user"}, {"content", "Bitte erstelle eine Liste der Dateien"}},
                 {{"role", "assistant"}, {"content", "Please write the summary of the file"}},
                 {{"role", "user"}, {"content", "ok"}},
                 {{"role", "user"}, {"content", {{"type", "text"}}}}}}};
  EXPECT_EQ(request_language(chat), "German");
  EXPECT_EQ(request_language(json{{"prompt", "x"}}), std::nullopt);
}

TEST(Language, ActiveBranchFollowsTheShownNode) {
  // Two branches leave "a": b with its child d, and c2. Following parentId from c2 gives c2, a,
  // returned oldest first, so b and d stay out.
  json conversation = {{"header", {{"currentNode", "c2"}}},
                       {"messages",
                        {{{"id", "a"}, {"role", "user"}, {"text", "hi"}},
                         {{"id", "b"}, {"parentId", "a"}, {"role", "assistant"}, {"text", "main answer"}},
                         {{"id", "c2"}, {"parentId", "a"}, {"role", "assistant"}, {"text", "side answer"}},
                         {{"id", "d"}, {"parentId", "b"}, {"role", "user"}, {"text", "more"}}}}};
  EXPECT_EQ(active_branch_messages(conversation),
            (std::vector<BranchMessage>{{"user", "hi"}, {"assistant", "side answer"}}));
  // With no shown node there is no branch to follow, and all four messages come back.
  conversation["header"].erase("currentNode");
  EXPECT_EQ(active_branch_messages(conversation).size(), 4u);
  // A parent loop in damaged data does not hang.
  json loop = {{"header", {{"currentNode", "x"}}},
               {"messages", {{{"id", "x"}, {"parentId", "y"}, {"role", "user"}, {"text", "1"}},
                             {{"id", "y"}, {"parentId", "x"}, {"role", "assistant"}, {"text", "2"}}}}};
  EXPECT_EQ(active_branch_messages(loop).size(), 2u);
}

TEST(TaskText, RequestWordsAndBrowserNeed) {
  EXPECT_EQ(request_prompt_text(json{{"chatPrompt", "  "}, {"prompt", "the prompt"}}), "the prompt");
  EXPECT_EQ(request_prompt_text(json{{"chatPrompt", "typed"}, {"prompt", "the prompt"}}), "typed");
  // Only the part between the two headings is the user's request, and it is trimmed. The next case
  // has the same words in mid-sentence without the continuation header and stays whole.
  EXPECT_EQ(request_prompt_text(json{{"prompt", "[Continuation 2]\n\nOriginal request:\n  fix the bug \n\nWhat the "
                                                "previous run reported:\ndone half"}}),
            "fix the bug");
  EXPECT_EQ(request_prompt_text(json{{"prompt", "see Original request: x"}}), "see Original request: x");
  EXPECT_EQ(request_prompt_text(json{{"prompt", 5}}), "");

  EXPECT_TRUE(request_needs_browser(json{{"prompt", "Please LOG IN to the dashboard"}}));
  EXPECT_TRUE(request_needs_browser(json{{"prompt", "Přihlas se na web"}}));
  EXPECT_TRUE(request_needs_browser(json{{"prompt", "registry cleanup"}}));
  EXPECT_TRUE(request_needs_browser(json{{"prompt", "x"}, {"needsBrowser", true}}));
  // Only a real boolean counts; the string "true" is ignored and the words decide.
  EXPECT_FALSE(request_needs_browser(json{{"prompt", "x"}, {"needsBrowser", "true"}}));
  EXPECT_FALSE(request_needs_browser(json{{"prompt", "write a poem"}}));
}

TEST(TaskText, ShortenToOneLine) {
  EXPECT_EQ(shorten_to_one_line("  one\n\n two\tthree ", 50), "one two three");
  // Exactly at the limit nothing is cut. Beyond it the ellipsis comes on top, so limit 10 can give
  // 11 characters.
  EXPECT_EQ(shorten_to_one_line("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(shorten_to_one_line("abcdefghijkl", 10), "abcdefghij\u2026");
  // The limit counts characters, not bytes: each of these letters takes two bytes in UTF-8.
  EXPECT_EQ(shorten_to_one_line("ččččč", 4), "čččč\u2026");
}

}  // namespace
}  // namespace velmar::prompts
