/*
 * Checks the translated notification texts, the sorting of run errors into failure kinds, and the
 * choice of interface language. A walk over the whole key table guards its completeness, while
 * single lookups pin the fallbacks and slot filling. Error text is first classified to a key, and
 * that key is then looked up like any other, so both halves are tested apart and once together.
 */
#include "prompts/notification_text.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace velmar::prompts {
namespace {

// Collects the numbered slots of a text. A multiset ignores their order, which a translation may
// change, but still notices a slot that is used twice or dropped.
std::multiset<std::string> placeholders(const std::string& text) {
  std::multiset<std::string> out;
  static const std::regex slot(R"(\{\d+\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), slot); it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

TEST(NotificationText, EveryKeyHasEveryLanguageWithTheSamePlaceholders) {
  auto keys = notification_key_names();
  ASSERT_EQ(keys.size(), kNotificationKeyCount);
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate key";
  for (size_t i = 0; i < keys.size(); ++i) {
    // Names and enum values must stay in the same order, because the index is cast straight to a
    // key. Adding a key in one place only breaks this or the count above.
    EXPECT_EQ(notification_key_name(static_cast<NotificationKey>(i)), keys[i]);
    std::string english = notification_text("en", keys[i]);
    // An unknown key comes back as its own text, so equality here would mean there is no English
    // entry to compare the translations with.
    ASSERT_NE(english, keys[i]);
    for (std::string_view language : kNotificationLanguages) {
      std::string text = notification_text(language, keys[i]);
      EXPECT_FALSE(text.empty()) << keys[i] << " " << language;
      // Unfilled slots stay in the text, so this compares the placeholders.
      EXPECT_EQ(placeholders(text), placeholders(english)) << keys[i] << " " << language;
      // A translation that happens to equal the English text fails too, so its wording has to
      // differ.
      if (language != "en") {
        EXPECT_NE(text, english) << keys[i] << " " << language << " is untranslated";
      }
    }
  }
}

TEST(NotificationText, LooksUpTheLanguageColumnAndFillsSlots) {
  EXPECT_EQ(notification_text("pl", "done", {"Ada"}), "Ada zakończył zadanie");
  EXPECT_EQ(notification_text("cs", NotificationKey::done, {"Ada"}), "Ada dokončil úkol");
  // Language codes match exactly: an unknown code, a region suffix or upper case falls back to
  // English.
  EXPECT_EQ(notification_text("xx", "done", {"Ada"}), "Ada finished the task");
  EXPECT_EQ(notification_text("pl-PL", "done", {"Ada"}), "Ada finished the task");
  EXPECT_EQ(notification_text("PL", "done", {"Ada"}), "Ada finished the task");
  EXPECT_EQ(notification_text("de", "fail-other"),
            "Öffnen Sie Velmar, um zu sehen, was passiert ist, und es erneut zu versuchen.");

  EXPECT_EQ(notification_text("en", "plan-ready-in-chat", {"Weekly report", "Monday"}),
            "Done: “Weekly report” (Monday). The report is in its own conversation, open it from the calendar icon at "
            "the top of this chat.");
  // With one value for two slots, the unfilled {1} stays visible in the text.
  EXPECT_EQ(notification_text("en", "plan-ready-in-chat", {"Weekly report"}),
            "Done: “Weekly report” ({1}). The report is in its own conversation, open it from the calendar icon at "
            "the top of this chat.");
  EXPECT_EQ(notification_text("de", "plan-done", {"Q3"}), "Plan „Q3“ ist abgeschlossen");
  EXPECT_EQ(notification_text("fr", "plan-done", {"Q3"}), "Le plan «\u00A0Q3\u00A0» est terminé");

  // An unknown key serves as the text itself, and its slots are still filled.
  EXPECT_EQ(notification_text("en", "not-a-key {0}!", {"x"}), "not-a-key x!");
  // A slot value is inserted as it is, never expanded again.
  EXPECT_EQ(notification_text("en", "plan-not-saved", {"Plan {1}", "disk full"}),
            "The plan “Plan {1}” could not be saved: disk full");
}

TEST(FailureClasses, ClassifyRunErrors) {
  struct Case {
    std::string error;
    NotificationKey expected;
  };
  // Pairs show the rules: 429 counts on its own but not inside 14290, and an overlong context wins
  // over the 429 in the same message. Text that matches nothing, including an empty error, ends as
  // fail_other.
  std::vector<Case> cases = {
      {"HTTP 429 Too Many Requests", NotificationKey::fail_limit},
      {"request id 14290 failed", NotificationKey::fail_other},
      {"error (429)", NotificationKey::fail_limit},
      {"You've hit your limit · resets 3pm", NotificationKey::fail_limit},
      {"HTTP 503 from upstream", NotificationKey::fail_busy},
      {"status 5030", NotificationKey::fail_other},
      {"Overloaded", NotificationKey::fail_busy},
      {"read ECONNRESET", NotificationKey::fail_network},
      {"Request timed out", NotificationKey::fail_network},
      {"prompt is too long: 210000 tokens > 200000 maximum", NotificationKey::fail_long},
      {"Context length exceeded (429)", NotificationKey::fail_long},
      {"401 Unauthorized", NotificationKey::fail_signin},
      {"Invalid API key · Please run /login", NotificationKey::fail_signin},
      {"something odd", NotificationKey::fail_other},
      {"", NotificationKey::fail_other},
  };
  for (const Case& c : cases) {
    // Compared by name so that a failed check prints a readable key.
    EXPECT_EQ(notification_key_name(classify_failure(c.error)), notification_key_name(c.expected)) << c.error;
  }
  EXPECT_EQ(classify_failure_text("en", "HTTP 503"), notification_text("en", "fail-busy"));
  EXPECT_EQ(classify_failure_text("it", "429"), notification_text("it", "fail-limit"));
}

TEST(FailureClasses, StatusCodeStandsAlone) {
  EXPECT_TRUE(contains_status_code("429", "429"));
  EXPECT_TRUE(contains_status_code("code 429.", "429"));
  EXPECT_TRUE(contains_status_code("(429)", "429"));
  // The search must go on after a hit inside a longer number: the 429 in 14290 is rejected and the
  // later one accepted.
  EXPECT_TRUE(contains_status_code("14290 then 429", "429"));
  EXPECT_FALSE(contains_status_code("14290", "429"));
  // A digit on just one side is enough to reject the match.
  EXPECT_FALSE(contains_status_code("4290", "429"));
  EXPECT_FALSE(contains_status_code("no code", "429"));
}

TEST(UiLanguage, OnlyTheNineCodesCount) {
  EXPECT_EQ(ui_language_of_setting(nlohmann::json{{"id", "ui-language"}, {"language", "cs"}}), "cs");
  // Anything but an exact code gives English: upper case, an unsupported language, a value that is
  // not a string, or no setting.
  EXPECT_EQ(ui_language_of_setting(nlohmann::json{{"language", "CS"}}), "en");
  EXPECT_EQ(ui_language_of_setting(nlohmann::json{{"language", "sk"}}), "en");
  EXPECT_EQ(ui_language_of_setting(nlohmann::json{{"language", 3}}), "en");
  EXPECT_EQ(ui_language_of_setting(std::nullopt), "en");
}

}  // namespace
}  // namespace velmar::prompts
