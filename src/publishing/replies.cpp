/*
 * Turns a platform's HTTP status and body into either parsed JSON or one failure message, with the
 * status alone deciding which.
 */
#include "publishing/replies.h"

#include "accounts/agent_command.h"
#include "base/json_limits.h"

namespace velmar::publishing {

Result<nlohmann::json> read_platform_reply(std::string_view label, int status, std::string_view body) {
  nlohmann::json parsed;
  if (body.size() <= kMaxReplyBytes)
    if (auto value = parse_outside_json(body); !value.is_discarded()) parsed = std::move(value);
  // An oversized or unreadable body on a 2xx status comes back as JSON null, so callers must check
  // the members they need.
  if (status >= 200 && status <= 299) return parsed;
  std::string detail;
  auto text_at = [&](const nlohmann::json& object, const char* key) -> const std::string* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* chosen = nullptr;
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object())
    chosen = text_at(parsed["error"], "message");
  // A nested `error.message` wins; these top-level members are tried in order only when it is
  // absent.
  for (const char* key : {"detail", "message", "title"})
    if (chosen == nullptr) chosen = text_at(parsed, key);
  std::string message = std::string(label) + " failed (HTTP " + std::to_string(status) + ")";
  if (chosen != nullptr && !chosen->empty()) message += ": " + accounts::summarize_process_error(*chosen);
  return fail(message);
}

}  // namespace velmar::publishing
