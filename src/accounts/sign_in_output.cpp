// The readers of what a sign-in program prints; they take outside bytes
// only and are fuzzed on their own.
#include "accounts/sign_in.h"

#include <algorithm>

#include "accounts/agent_command.h"
#include "accounts/text_utils.h"
#include "accounts/url.h"

namespace velmar::accounts {

namespace {

// Sign-in pages of the programs' makers: Anthropic's and OpenAI's.
constexpr std::string_view kSignInDomains[] = {"claude.ai", "claude.com", "anthropic.com", "openai.com",
                                               "chatgpt.com"};

}  // namespace

// Only sequences that start with ESC and "[" are cut out whole; for another ESC just that one byte
// goes and what follows it is kept. A sequence still open at the end of the text takes everything
// after it along.
std::string strip_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    // The inner loop stops on the letter that ends the sequence and the outer ++i steps over it.
    // For ESC "[1;32mOK" it skips "1;32", stops at "m", and copying resumes at "O".
    if (i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
    }
  }
  return out;
}

// Returns the parsed text, so the fragment is gone but the query with the flow's parameters stays.
// A word that fails any test is skipped and the search goes on with the next one.
std::optional<std::string> find_sign_in_address(std::string_view text) {
  for (std::string_view word : split_white_space(text)) {
    if (!word.starts_with("https://")) continue;
    // An address printed inside a sentence or in quotes drags punctuation along, which would
    // otherwise become part of its path or query.
    while (!word.empty() && std::string_view(",.\"')").find(word.back()) != std::string_view::npos)
      word.remove_suffix(1);
    auto url = parse_absolute_url(word);
    if (!url || url->scheme != "https" || !url->user.empty() || url->has_password) continue;
    bool allowed = false;
    for (std::string_view domain : kSignInDomains)
      allowed = allowed || url->host == domain ||
                (url->host.size() > domain.size() && url->host.ends_with(domain) &&
                 url->host[url->host.size() - domain.size() - 1] == '.');
    if (!allowed) continue;
    const std::string_view rest = std::string_view(url->text).substr(url->text.find("://") + 3);
    const size_t slash = rest.find_first_of("/?#");
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.ends_with("/oauth/authorize") || path.ends_with("/oauth2/authorize") || path == "/codex/device" ||
        path == "/device")
      return url->text;
  }
  return std::nullopt;
}

// The code must fill its line apart from surrounding white space. "ABCD-12345" is taken; "Code:
// ABCD-12345", "abcd-12345" and "ABCD-1234-EFGH" are not.
std::optional<std::string> find_device_code(std::string_view text) {
  auto part_ok = [](std::string_view part) {
    if (part.size() < 4 || part.size() > 6) return false;
    for (char c : part)
      if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z')) return false;
    return true;
  };
  size_t start = 0;
  // With <= a last line without a line break is read too; after it start is text.size() + 1, which
  // ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    const size_t dash = line.find('-');
    if (dash != std::string_view::npos && line.find('-', dash + 1) == std::string_view::npos &&
        part_ok(line.substr(0, dash)) && part_ok(line.substr(dash + 1)))
      return std::string(line);
    start = end + 1;
  }
  return std::nullopt;
}

namespace {
bool is_error_line(std::string_view line) {
  const std::string lower = ascii_lower(line);
  return lower.find("fail") != std::string::npos || lower.find("error") != std::string::npos;
}

// The words of a line before the first web address in it, without the
// punctuation that led into the address.
std::string_view before_address(std::string_view line) {
  // When neither scheme is found, both finds give npos and the whole line is kept.
  std::string_view head = line.substr(0, std::min(line.find("https://"), line.find("http://")));
  while (!head.empty() && (head.back() == ' ' || head.back() == '(' || head.back() == ':' || head.back() == '<'))
    head.remove_suffix(1);
  return head;
}
}  // namespace

// Prefers the last line that speaks of an error or failure, then the last kept line, then a fixed
// sentence. The views in lines point into text.
std::string sign_in_failure_text(std::string_view text) {
  // Lines with an address are left out (sign-in pages carry the flow's own
  // parameters), except the words of an error that names the address it
  // could not reach.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    if (line.find("https://") == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
    } else if (const std::string_view words = before_address(line); is_error_line(words)) {
      lines.push_back(words);
    }
    start = end + 1;
  }
  std::string_view chosen;
  for (auto line : lines)
    if (is_error_line(line)) chosen = line;
  if (chosen.empty() && !lines.empty()) chosen = lines.back();
  // An error may be printed on the same line as a waiting prompt: "Paste code > Error: denied"
  // becomes "Error: denied". The cut is made only if the part after "> " is itself an error, so
  // other lines containing "> " stay whole.
  if (const size_t prompt = chosen.find("> "); prompt != std::string_view::npos &&
                                               is_error_line(chosen.substr(prompt + 2)))
    chosen = chosen.substr(prompt + 2);
  std::string summary = summarize_process_error(chosen);
  return summary.empty() ? "The sign-in did not finish." : summary;
}

}  // namespace velmar::accounts
