/*
 * Fetches one news feed through the public page fetch and returns its text. Each kind of failure
 * is mapped to a short reason that ends up in the digest's notes, and a successful body is decoded
 * by its declared encoding. The policy built here sets the limits for time, size and redirects.
 */
#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "dashboard/news.h"

namespace velmar::dashboard {
namespace {

constexpr size_t kDeclarationBytes = 200;

// The encoding label of an XML declaration at the start of the body.
std::optional<std::string> declared_encoding(std::string_view body) {
  // The cut at 200 bytes may split a character, which the lossy conversion bears. Lower case lets
  // the searches below ignore the case of the declaration.
  std::string head = ascii_lower(utf8_lossy(body.substr(0, std::min(body.size(), kDeclarationBytes))));
  std::string_view rest(head);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r'))
    rest.remove_prefix(1);
  if (!rest.starts_with("<?xml")) return std::nullopt;
  rest.remove_prefix(5);
  rest = rest.substr(0, rest.find("?>"));
  const size_t at = rest.find("encoding=");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the nine characters of "encoding=" and then the opening quote; encoding="windows-1250"
  // gives windows-1250.
  rest.remove_prefix(at + 9);
  while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
  const size_t end = rest.find_first_of(" \"'?");
  return std::string(rest.substr(0, end));
}

}  // namespace

std::string decode_feed_text(std::string_view body, const std::optional<std::string>& content_type) {
  if (content_type && ascii_lower(*content_type).find("charset=") != std::string::npos)
    return web::decode_page_text(body, content_type);
  // A label that decode_by_label cannot use is no error: the page decoder gets the body instead.
  if (auto label = declared_encoding(body))
    if (auto text = web::decode_by_label(body, *label)) return *text;
  return web::decode_page_text(body, content_type);
}

web::FetchPolicy news_fetch_policy(const web::FetchPolicy& base) {
  web::FetchPolicy policy = base;
  // The timeout text in fetch_news_feed names 20 s, so the two must change together.
  policy.timeout_ms = 20'000;
  policy.max_body_bytes = kMaxFeedBytes;
  policy.max_addresses = 6;  // the address and at most five redirects
  return policy;
}

Result<std::string> fetch_news_feed(const std::string& url, const web::FetchPolicy& policy) {
  auto address = web::parse_web_address(url);
  if (!address) return fail("not a web address");
  const web::PageAnswer answer = web::fetch_public_page(*address, policy);
  using web::FetchFailure;
  // The failure is looked at before the status, so the status tests below see only fetches that
  // ran to their end.
  switch (answer.failure) {
    case FetchFailure::refused:
      return fail(answer.message.empty() ? "cannot check the address" : answer.message);
    case FetchFailure::client:
      return fail("Cannot prepare the website check");
    case FetchFailure::timeout:
      return fail("no answer within 20 s");
    case FetchFailure::connect:
      return fail("cannot connect");
    case FetchFailure::read:
      return fail("the feed stopped loading");
    case FetchFailure::none:
      break;
  }
  // A redirect that was refused or one too many: the feed was not reached.
  if (answer.status >= 300 && answer.status < 400) return fail("cannot connect");
  // Redirect statuses are already handled, so this reports the rest outside 200 to 299, such as
  // 404 or 503.
  if (answer.status < 200 || answer.status > 299) return fail("the server answered " + std::to_string(answer.status));
  return decode_feed_text(answer.body, answer.content_type);
}

}  // namespace velmar::dashboard
