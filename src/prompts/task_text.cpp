/*
 * Derives from a task's JSON what the user asked for and whether the run needs the agent browser.
 * The two checks read the task separately: the first prefers the chat text, the second searches
 * the stored prompt as a whole. Nothing here keeps state.
 */
#include "prompts/task_text.h"

#include <array>

#include "prompts/text_util.h"
#include "store/task_record.h"

namespace velmar::prompts {

std::string request_prompt_text(const nlohmann::json& task) {
  if (const std::string* chat = text::member_string(task, "chatPrompt"); chat && !text::is_blank(*chat)) return *chat;
  const std::string* prompt = text::member_string(task, "prompt");
  if (!prompt) return {};
  constexpr std::string_view kOriginal = "Original request:";
  constexpr std::string_view kReported = "What the previous run reported:";
  // A continuation prompt without the "Original request:" label falls through and is returned
  // whole, prefix included.
  if (prompt->starts_with("[Continuation ")) {
    size_t at = prompt->find(kOriginal);
    if (at != std::string::npos) {
      size_t start = at + kOriginal.size();
      // Searching from start keeps end at or after it, so the length cannot wrap; without the
      // report label the part runs to the end of the prompt.
      size_t end = prompt->find(kReported, start);
      std::string_view part = std::string_view(*prompt).substr(start, end == std::string::npos ? std::string::npos : end - start);
      return std::string(text::trim(part));
    }
  }
  return *prompt;
}

bool request_needs_browser(const nlohmann::json& task) {
  const store::TaskRecord record = store::TaskRecord::from_json(task);
  if (record.continued || record.needs_browser) return true;
  // Matched as bare substrings of the lowered prompt, so entries must be lower case; a stem such
  // as "klikn" also catches "klikni".
  static constexpr std::array<std::string_view, 34> kPhrases = {
      "prohlíž",  "prohliz",          "browser",   "přihlas",   "prihlas",        "klikn",     "vyplň",
      "vypln",    "formulář",         "formular",  "registr",   "log in",         "login",     "sign in",
      "sign up",  "click",            "fill in",   "web form",  "screenshot",     "snímek obrazovky",
      "navegador", "navigateur",      "navigator", "przeglądar", "browse",        "anmeld",    "einlogg",
      "klick",    "formulier",        "inloggen",  "iniciar sesión", "connexion", "accedi",    "zaloguj"};
  std::string prompt = text::unicode_lower(record.prompt);
  for (std::string_view phrase : kPhrases) {
    if (prompt.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string shorten_to_one_line(std::string_view s, size_t limit) { return text::shorten_to_one_line(s, limit); }

}  // namespace velmar::prompts
