/*
 * Checks a mail service link before it is saved and reads that service's bot summary for the start
 * screen. Both paths put the address through the same https test, so a stored record is judged
 * again before its token is sent. Summaries are cached under a hashed key, and a link that passes
 * the check has the feed cache drop its bot entries.
 */
#include "base/digest.h"
#include "base/json_members.h"
#include "dashboard/feeds.h"
#include "web/public_web.h"

#include "accounts/url.h"

namespace velmar::dashboard {
namespace {

constexpr std::chrono::seconds kSummaryLifetime{60};
constexpr std::string_view kMustBeHttps = "The Kivomail address must start with https://";

// An https address with a host and without user, password, query or fragment.
bool plain_https(const std::string& text, const accounts::ParsedUrl& parsed) {
  // The raw text is searched for '#' and '@' besides the parsed parts, so an '@' in the path is
  // refused too.
  return parsed.scheme == "https" && !parsed.host.empty() && parsed.user.empty() && !parsed.has_password &&
         !parsed.has_query && text.find('#') == std::string::npos && text.find('@') == std::string::npos;
}

}  // namespace

Result<void> validate_kivomail_link_settings(const Json& record) {
  const std::string* url = record.is_object() ? json_string(record, "url") : nullptr;
  // Starts as a failure so that a missing url and an unparsable one end in the same message.
  Result<accounts::ParsedUrl> parsed = fail("");
  if (url) parsed = accounts::parse_absolute_url(*url);
  if (!parsed) return fail("Enter the Kivomail address, e.g. https://mail.example.com");
  if (!plain_https(*url, *parsed)) return fail(std::string(kMustBeHttps));
  const std::string* token = json_string(record, "token");
  // Lengths are in bytes; 8 and 500 themselves pass.
  if (!token || token->size() < 8 || token->size() > 500) return fail("Enter the KivoBot read token");
  // Reached only after both checks, so a refused record leaves the stored summaries alone.
  feed_cache().drop_bot_quote_entries();
  return {};
}

std::string bot_summary_cache_key(const std::string& address, const std::string& token) {
  return "kivobot:" + sha256_hex(address + ":" + token);
}

Json fetch_bot_summary(FeedEnvironment& env, const std::optional<Json>& link) {
  std::string address = link ? json_text(*link, "url") : std::string();
  const std::string token = link ? json_text(*link, "token") : std::string();
  if (address.empty() || token.empty()) return Json{{"error", "not-configured"}};
  while (!address.empty() && address.back() == '/') address.pop_back();
  // Trailing slashes are gone by now, so an address saved with or without them gives the same key
  // and the same request path.
  return cached_feed(*env.cache, bot_summary_cache_key(address, token), kSummaryLifetime, [&]() -> Result<Json> {
    // The token goes only to an https address, whatever the stored record says.
    auto parsed = accounts::parse_absolute_url(address);
    if (!parsed || !plain_https(address, *parsed)) return fail(std::string(kMustBeHttps));
    VELMAR_TRY(client, env.client());
    auto answer = (*client)->get(address + "/api/kivobot", {"Authorization: Bearer " + token});
    if (!answer) return fail("Kivomail is unreachable");
    if (answer->status < 200 || answer->status > 299)
      return fail("Kivomail answered " + std::to_string(answer->status));
    VELMAR_TRY(body, read_bounded_json_answer(*answer));
    const std::string* date = body->is_object() ? json_string(*body, "date") : nullptr;
    // Only the length is tested, as in 2024-05-01; the characters are not.
    if (!date || date->size() != 10) return fail("Invalid KivoBot summary");
    Json summary{{"date", *date}};
    for (const char* key : {"netPnlUsd", "feesUsd", "fundingUsd", "trades", "equityUsd", "generatedAt"}) {
      // A missing or non-finite figure becomes null instead of failing the summary; whole numbers
      // are passed on as doubles.
      Json number = finite_or_null(json_member(*body, key));
      summary[key] = number.is_null() ? Json(nullptr) : Json(number.get<double>());
    }
    return summary;
  });
}

}  // namespace velmar::dashboard
