#pragma once
// The shared ideas list of the user's mail service: the connection check,
// one bounded HTTPS request with the shared-tasks token as a Bearer
// credential, and the strict parse of its answer. The token is sent only to
// an https address without credentials, query or fragment, no redirect is
// followed (it would carry the token elsewhere), and it appears in no message.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::organiser {

inline constexpr size_t kSharedIdeasMaxBody = 524'288;
inline constexpr long kSharedIdeasTimeoutSecs = 10;

Result<void> validate_shared_ideas_settings(const nlohmann::json& settings);

struct SharedIdeasRequest {
  std::string method = "GET";            // GET, POST or PATCH
  std::string idea_id;                   // for a request on one idea
  std::optional<nlohmann::json> body;    // sent as JSON
};

// Who to trust: empty for the system's certificate store, or, for an
// address on 127.0.0.1, localhost or ::1 alone, the test authority that
// VELMAR_TEST_IDEAS_CA names. Only tests set a file (their own authority).
struct SharedIdeasTransport {
  std::string ca_file;
  long timeout_secs = kSharedIdeasTimeoutSecs;
};
inline constexpr const char* kTestIdeasAuthorityVariable = "VELMAR_TEST_IDEAS_CA";

Result<nlohmann::json> fetch_shared_ideas(const nlohmann::json& settings, const SharedIdeasRequest& request,
                                          const SharedIdeasTransport& transport);

// The shared ideas of an answer's `tasks` list ({id, title, done[, createdAt]}).
Result<nlohmann::json> parse_shared_ideas_list(const nlohmann::json& answer);

// The shared ideas list of a connection record: fetched and parsed as above,
// with the documented KIVOFLOW_SHARED_TASKS_TOKEN when the record holds no
// token.
Result<nlohmann::json> list_shared_ideas(nlohmann::json settings, const SharedIdeasTransport& transport);

}  // namespace velmar::organiser
