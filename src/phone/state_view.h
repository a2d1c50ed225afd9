#pragma once
// What the phone's home screens show, read from the workspace in one pass:
// the state snapshot of /api/state and the card lists it is made of (the
// item views, to-dos, limit windows, avatar accents and today's schedules).
// Everything here reads only; the caller holds the workspace lock.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::phone {

using Json = nlohmann::json;

inline constexpr std::string_view kPhoneAppVersion = "0.2.98";
inline constexpr std::string_view kDefaultAccent = "#7aa2e8";
inline constexpr std::string_view kDefaultAvatarId = "01-tiko";

// Same JSON type and content; an integer never equals a floating-point
// number (nlohmann's == says 1 == 1.0).
bool strict_json_equal(const Json& a, const Json& b);

// The record's `status` is this very text.
bool task_status_is(const Json& task, std::string_view status);

// Whole seconds of a stored time: numbers as they are, RFC 3339 texts
// converted, milliseconds (above 1e12) divided, negatives 0.
std::uint64_t phone_time_secs(const Json& value);

// The item builders: pure, one pass over the input, never failing. The
// tasks are the records themselves, not copies.
using TaskRefs = std::vector<const Json*>;
Json approval_items(const TaskRefs& tasks);
Json running_items(const TaskRefs& tasks);
Json activity_items(const TaskRefs& tasks, std::size_t limit);
Json result_items(const TaskRefs& tasks, std::uint64_t cutoff, std::size_t limit);
TaskRefs task_refs(const std::vector<Json>& tasks);
Json draft_post_items(const std::vector<Json>& posts);
std::string image_address(std::string_view path);

// The embedded avatar catalogue (empty when it does not parse).
const std::vector<Json>& avatar_catalogue();
Json avatar_accents(const std::vector<Json>& rows, std::size_t limit);
bool is_catalogue_avatar(std::string_view id);

// Wall clock and local time of the views (tests set both).
struct PhoneClock {
  std::function<std::uint64_t()> now;              // seconds since the epoch
  std::function<std::tm(std::uint64_t)> local;     // the local calendar time
};
PhoneClock& phone_clock();

Result<Json> phone_todo_items(store::WorkspaceStore& store);
Result<Json> account_limit_items(store::WorkspaceStore& store);
Result<Json> build_phone_schedules_view(store::WorkspaceStore& store);

// The publishing subsystem's phone views; until it is built in there are no
// posts and the overview is empty.
Result<std::vector<Json>> draft_posts_for_phone(store::WorkspaceStore& store);
Result<Json> publishing_overview_for_phone(store::WorkspaceStore& store);

Result<Json> build_phone_state(store::WorkspaceStore& store);

}  // namespace velmar::phone
