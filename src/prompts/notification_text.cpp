/*
 * Turns a key and a language into a finished notification text, and sorts the error text of a run
 * into a failure class that is itself such a key. A lookup picks the language's column, finds the
 * row by key name and fills the numbered slots. Enum keys are first turned into names through
 * their position in the table, so enum and table must keep the same order.
 */
#include "prompts/notification_text.h"

#include <array>

#include "prompts/text_util.h"
#include "store/entities.h"

namespace velmar::prompts {
namespace {

// The texts are picked by index, so their order must be that of `kNotificationLanguages`.
struct NotificationRow {
  std::string_view key;
  std::array<std::string_view, 9> texts;  // en, cs, de, es, fr, it, nl, pl, pt
};

constexpr NotificationRow kRows[] = {
#include "prompts/notification_table.inc"
};
// Checks only the number of rows. The order is not checked, so a new key has to go to the same
// position in the enum and in the table.
static_assert(std::size(kRows) == kNotificationKeyCount);

// Column 0 is English and serves as the answer for any unknown code, so the search starts at 1.
size_t column_of(std::string_view language) {
  if (language.size() != 2) return 0;
  for (size_t i = 1; i < std::size(kNotificationLanguages); ++i) {
    if (kNotificationLanguages[i] == language) return i;
  }
  return 0;
}

// A placeholder without a matching slot stays in the text: "{0} of {7}" with the single slot "A"
// gives "A of {7}".
std::string fill_slots(std::string_view text, const std::vector<std::string>& slots) {
  // One pass over the text, so a value that holds "{1}" (a plan title, an
  // error message) is never expanded again by a later slot.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        std::string_view digits = text.substr(i + 1, close - i - 1);
        // At most three digits are accepted, so `std::stoul` below cannot overflow and throw.
        bool numeric = digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (numeric) {
          size_t index = std::stoul(std::string(digits));
          if (index < slots.size()) {
            out += slots[index];
            i = close + 1;
            continue;
          }
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

// A value beyond the table gives an empty name instead of reading past the end.
std::string_view notification_key_name(NotificationKey key) {
  size_t index = static_cast<size_t>(key);
  return index < std::size(kRows) ? kRows[index].key : std::string_view();
}

std::vector<std::string_view> notification_key_names() {
  std::vector<std::string_view> names;
  for (const NotificationRow& row : kRows) names.push_back(row.key);
  return names;
}

std::string notification_text(std::string_view language, std::string_view key, const std::vector<std::string>& slots) {
  size_t column = column_of(language);
  for (const NotificationRow& row : kRows) {
    if (row.key == key) return fill_slots(row.texts[column], slots);
  }
  return fill_slots(key, slots);
}

std::string notification_text(std::string_view language, NotificationKey key, const std::vector<std::string>& slots) {
  return notification_text(language, notification_key_name(key), slots);
}

// A digit on either side rules a match out: "429" is found in "http 429:" but not in "1429". The
// search then goes on one character later, so a proper match further along still counts.
bool contains_status_code(std::string_view s, std::string_view code) {
  if (code.empty()) return false;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = s.find(code); at != std::string_view::npos; at = s.find(code, at + 1)) {
    bool before_ok = at == 0 || !is_digit(s[at - 1]);
    size_t after = at + code.size();
    bool after_ok = after >= s.size() || !is_digit(s[after]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

// The first matching class wins, so the order of the tests matters: "gateway timeout" also
// contains "timeout", but the busy test runs before the network test and gives `fail_busy`.
// Phrases must be lower case, because they are compared with the lowered text.
NotificationKey classify_failure(std::string_view error_text) {
  std::string lowered = text::ascii_lower(error_text);
  auto has = [&](std::initializer_list<std::string_view> phrases) {
    for (std::string_view phrase : phrases) {
      if (lowered.find(phrase) != std::string::npos) return true;
    }
    return false;
  };
  auto code = [&](std::initializer_list<std::string_view> codes) {
    for (std::string_view c : codes) {
      if (contains_status_code(lowered, c)) return true;
    }
    return false;
  };
  if (has({"prompt is too long", "context length", "context_length", "maximum context"})) return NotificationKey::fail_long;
  if (code({"429"}) ||
      has({"rate_limit", "rate limit", "too many requests", "usage limit", "limit reached", "hit your limit"})) {
    return NotificationKey::fail_limit;
  }
  if (code({"401"}) || has({"authentication_error", "token has expired", "token expired", "unauthorized",
                            "invalid api key", "not logged in", "please run /login", "log in again"})) {
    return NotificationKey::fail_signin;
  }
  if (code({"500", "502", "503", "504", "529"}) ||
      has({"overloaded", "internal server error", "bad gateway", "service unavailable", "gateway timeout",
           "api_error"})) {
    return NotificationKey::fail_busy;
  }
  if (has({"timed out", "timeout", "econnreset", "etimedout", "enotfound", "fetch failed", "network",
           "stream disconnected", "connection error", "error sending request"})) {
    return NotificationKey::fail_network;
  }
  return NotificationKey::fail_other;
}

std::string classify_failure_text(std::string_view language, std::string_view error_text) {
  return notification_text(language, classify_failure(error_text));
}

std::string ui_language_of_setting(const std::optional<nlohmann::json>& record) {
  if (record) {
    const std::string* language = text::member_string(*record, "language");
    if (language && language->size() == 2) {
      for (std::string_view code : kNotificationLanguages) {
        if (code == *language) return *language;
      }
    }
  }
  return "en";
}

std::string read_ui_language(store::WorkspaceStore& store) {
  auto record = store::read_entity(store, store::EntityKind::settings, "ui-language");
  if (!record) return "en";
  return ui_language_of_setting(*record);
}

}  // namespace velmar::prompts
