#include "promotion/oauth_readers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmar::promotion {
namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<RequestLine> read_request_line(std::string_view head) {
  const size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, end);
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  if (!line.substr(second + 1).starts_with("HTTP/")) return std::nullopt;
  return RequestLine{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1))};
}

CallbackVerdict judge_callback(std::string_view method, std::string_view target, std::string_view expected_state) {
  if (method != "GET") return {CallbackOutcome::not_allowed, {}};
  if (target.size() > kMaxCallbackTarget || expected_state.empty()) return {};
  // Only an origin-form target whose path is the callback's, byte for byte.
  const size_t query_at = target.find('?');
  const std::string_view path = target.substr(0, query_at);
  if (path != "/oauth/callback" || target.find('#') != std::string_view::npos) return {};
  for (unsigned char c : target)
    if (c <= ' ' || c >= 0x7f) return {};
  const std::string_view query = query_at == std::string_view::npos ? std::string_view() : target.substr(query_at + 1);
  std::vector<std::string> states, codes;
  bool error = false;
  for (std::string_view pair : split_text(query, '&')) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    if (name == "state") states.push_back(std::move(value));
    else if (name == "code") codes.push_back(std::move(value));
    else if (name == "error") error = true;
  }
  if (states.size() != 1 || states[0] != expected_state) return {};
  if (error) return {CallbackOutcome::declined, {}};
  if (codes.size() != 1 || codes[0].empty()) return {};
  return {CallbackOutcome::code, std::move(codes[0])};
}

uint64_t token_lifetime(const nlohmann::json& expires_in) {
  std::optional<uint64_t> seconds;
  if (expires_in.is_number_unsigned()) {
    seconds = expires_in.get<uint64_t>();
  } else if (expires_in.is_number_integer()) {
    if (expires_in.get<int64_t>() >= 0) seconds = static_cast<uint64_t>(expires_in.get<int64_t>());
  } else if (expires_in.is_string()) {
    std::string_view text = expires_in.get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      uint64_t value = 0;
      auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
      // More digits than a number holds is still "very long": the cap applies.
      seconds = err == std::errc() && end == text.data() + text.size() ? value : kMaxTokenLifetime;
    }
  }
  if (!seconds) return kDefaultTokenLifetime;
  return std::clamp<uint64_t>(*seconds, 1, kMaxTokenLifetime);
}

bool scope_grants(std::string_view scope, std::string_view permission, bool exact) {
  size_t at = 0;
  while (at < scope.size()) {
    while (at < scope.size() && std::isspace(static_cast<unsigned char>(scope[at]))) ++at;
    size_t end = at;
    while (end < scope.size() && !std::isspace(static_cast<unsigned char>(scope[end]))) ++end;
    if (end > at) {
      std::string_view word = scope.substr(at, end - at);
      if (const size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
      if (exact ? word == permission : same_ascii_folded(word, permission)) return true;
    }
    at = end;
  }
  return false;
}

std::optional<nlohmann::json> read_token_answer(std::string_view body, std::string* problem) {
  if (body.size() > kMaxTokenAnswer) {
    *problem = "Authorization response too large";
    return std::nullopt;
  }
  nlohmann::json value = parse_outside_json(body);
  if (value.is_discarded()) {
    *problem = "Invalid authorization response";
    return std::nullopt;
  }
  return value;
}

Result<nlohmann::json> read_identity(const nlohmann::json& answer) {
  nlohmann::json identity = nlohmann::json::object();
  for (const char* key : {"name", "displayName", "email", "mail", "sub"}) {
    if (!answer.is_object()) break;
    const nlohmann::json* value = json_member(answer, key);
    if (value != nullptr && !value->is_string() && std::string_view(key) == "name") value = json_member(*value, "display_name");
    if (value == nullptr || !value->is_string()) continue;
    identity[key] = first_chars(value->get_ref<const std::string&>(), 512);
  }
  if (identity.empty()) return fail("Service did not confirm the account identity");
  return identity;
}

}  // namespace velmar::promotion
