#pragma once
// The readers of what comes back from outside during a sign-in: the
// browser's request to the loopback listener, the token endpoint's answer
// and the service's account identity. Pure functions with hard limits, so they can be fuzzed alone.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::promotion {

inline constexpr size_t kMaxCallbackTarget = 8192;
// Head bytes the listener reads before it gives up on a request.
inline constexpr size_t kMaxCallbackHead = 16384;
inline constexpr size_t kMaxTokenAnswer = 32768;
inline constexpr size_t kMaxAccessToken = 16383;
inline constexpr uint64_t kMaxTokenLifetime = 31'536'000;
inline constexpr uint64_t kDefaultTokenLifetime = 3600;

// The request line of an HTTP request head: its method and target.
struct RequestLine {
  std::string method, target;
};
// None when the head holds no complete, well-formed request line.
std::optional<RequestLine> read_request_line(std::string_view head);

enum class CallbackOutcome {
  not_allowed,  // 405: a method other than GET
  refused,      // 400: not the sign-in's callback; the listener keeps waiting
  declined,     // the service reported an error for this sign-in
  code,         // the authorization code arrived
};
struct CallbackVerdict {
  CallbackOutcome outcome = CallbackOutcome::refused;
  std::string code;
};
// Judges one request to the listener against the sign-in's state: only the
// exact callback path with exactly one matching `state` is answered.
CallbackVerdict judge_callback(std::string_view method, std::string_view target, std::string_view expected_state);

// The token lifetime of an answer's `expires_in`, clamped to 1..365 days;
// 3,600 when it is absent or unreadable.
uint64_t token_lifetime(const nlohmann::json& expires_in);
// True when a space-separated scope text names the service's permission
// (the part after a word's last "/" is compared).
bool scope_grants(std::string_view scope, std::string_view permission, bool exact);
// The token endpoint's body as JSON; a message when it is too large or no JSON.
std::optional<nlohmann::json> read_token_answer(std::string_view body, std::string* problem);

// The identity keys kept from a service's answer (`name`, `displayName`,
// `email`, `mail`, `sub`, 512 characters each); none is a message.
Result<nlohmann::json> read_identity(const nlohmann::json& answer);

}  // namespace velmar::promotion
