// The readers of Claude Code's metadata answers; they take outside bytes
// only and are fuzzed on their own.
#include "accounts/claude_metadata.h"

#include "accounts/account_records.h"

#include <set>
#include <string>

#include "base/json_limits.h"
#include "accounts/account_identity.h"
#include "accounts/claude_readers.h"
#include "accounts/usage_limits.h"

namespace velmar::accounts {

using nlohmann::json;

namespace {

// Bounds the auth answer before it is parsed, at 1 MiB.
constexpr size_t kMaxOutput = 1u << 20;
constexpr const char* kNotStructured = "Official Claude CLI did not report an authenticated profile";
constexpr const char* kNotSignedIn = "The selected Claude profile is not authenticated";


// An overlong text becomes null instead of being cut; the limit of 180 counts bytes, not
// characters.
json short_text(const json& object, std::string_view key) {
  const json value = member_or_null(object, key);
  return value.is_string() && value.get_ref<const std::string&>().size() <= 180 ? value : json(nullptr);
}

bool has_control_char(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In UTF-8 the control characters U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F.
    // A no-break space, 0xC2 0xA0, therefore passes.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Matches anywhere in the text and is case-sensitive.
bool names_family(const std::string& text) {
  for (std::string_view family : {"opus", "sonnet", "haiku", "fable"})
    if (text.find(family) != std::string::npos) return true;
  return false;
}

}  // namespace

// The order of the tests decides the message. An explicit loggedIn false is believed whatever the
// exit code; after that a failing exit rejects the answer even if it says true.
Result<json> read_claude_auth_answer(std::string_view output, int exit_code) {
  if (output.size() > kMaxOutput) return fail(kNotStructured);
  const json answer = parse_outside_json(output);
  if (answer.is_discarded())
    return fail(exit_code == 0 ? std::string("Claude auth status is not structured in this CLI version") : std::string(kNotStructured));
  const json logged_in = member_or_null(answer, "loggedIn");
  if (logged_in == json(false)) return fail(kNotSignedIn);
  if (exit_code != 0) return fail(kNotStructured);
  // A missing loggedIn, or one that is not a boolean, counts as not signed in.
  if (logged_in != json(true)) return fail(kNotSignedIn);
  return answer;
}

Result<json> read_claude_usage_list(std::string_view output, std::int64_t now) {
  // Figures are accepted only from a run that passes this test. The second parse merely chooses
  // between the two messages.
  if (!is_local_zero_turn_usage(output)) {
    if (parse_outside_json(output).is_discarded()) return fail("Official Claude usage response unreadable");
    return fail("Official Claude usage did not finish as a local zero-turn command");
  }
  const json result = member_or_null(parse_outside_json(output), "result");
  if (!result.is_string()) return fail("Claude returned no valid usage windows");
  const std::string& text = result.get_ref<const std::string&>();
  // The lengths are in minutes: 300 is 5 hours and 10080 is 7 days. The label has to match the
  // text the program prints.
  const json primary = parse_usage_window_text(text, "Current session:", 300, now);
  const json secondary = parse_usage_window_text(text, "Current week (all models):", 10080, now);
  // One readable window is enough; the other then stays null in the entry.
  if (primary.is_null() && secondary.is_null()) return fail("Claude returned no valid usage windows");
  return json::array({{{"id", "session"}, {"name", "5 h"}, {"primary", primary}, {"secondary", secondary}}});
}

// Has three outcomes the caller must tell apart: nullopt when the line is not the reply to the
// request with id "models", null when it is that reply but holds no list, and otherwise an array,
// which may be empty.
std::optional<json> read_claude_model_answer(std::string_view line) {
  const json value = parse_outside_json(line);
  if (member_or_null(value, "type") != "control_response") return std::nullopt;
  const json response = member_or_null(value, "response");
  if (member_or_null(response, "request_id") != "models") return std::nullopt;
  const json models = member_or_null(member_or_null(response, "response"), "models");
  if (!models.is_array()) return json(nullptr);  // the answer, without a list
  json list = json::array();
  std::set<std::string> taken;
  size_t looked = 0;
  for (const json& element : models) {
    // Counts every element looked at, including skipped ones, so a long list of unusable entries
    // also ends after 100.
    if (looked++ == 100) break;
    const json id = member_or_null(element, "value");
    if (!id.is_string()) continue;
    const std::string& text = id.get_ref<const std::string&>();
    if (text.empty() || text.size() > 179 || has_control_char(text)) continue;
    const json resolved = member_or_null(element, "resolvedModel");
    const std::string name = resolved.is_string() ? resolved.get<std::string>() : text;
    // Leaves out the default entry and the known families, also when just the resolved name shows
    // the family. The insert comes last, so only ids that pass the other tests are remembered, and
    // a repeated id is dropped.
    if (text == "default" || names_family(text) || names_family(name) || !taken.insert(text).second) continue;
    list.push_back({{"id", text}, {"name", short_text(element, "displayName")}});
  }
  return list;
}

// A failed usage reading does not void the account: plan and identity are still filled in, limits
// is an empty array and the message goes to limitsError.
json claude_code_reading(const json& status, const Result<json>& usage) {
  return json{{"plan", short_text(status, "subscriptionType")},
              {"identityGroup", claude_identity_group(status)},
              {"identityEmail", short_text(status, "email")},
              {"limits", usage ? *usage : json::array()},
              {"limitsStatus", usage ? "reported" : "not-reported"},
              {"limitsError", usage ? json(nullptr) : json(usage.error().message)},
              {"models", json::array()},
              {"modelCatalogStatus", "not-reported"},
              {"source", "Official Claude CLI auth status; quota requires verified local /usage (zero model turns)"},
              {"authMethod", short_text(status, "authMethod")}};
}

}  // namespace velmar::accounts
