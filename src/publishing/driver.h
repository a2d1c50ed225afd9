#pragma once
// The send driver and its planner: which approved posts are due (enabled
// channels, a rolling 24-hour allowance, the channel's local send time),
// one pass at a time, each post re-checked and marked "sending" before it
// goes out, its outcome recorded and announced.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/sender.h"
#include "store/workspace_lock.h"

namespace velmar::publishing {

using Json = nlohmann::json;

inline constexpr int64_t kDefaultUtcOffsetMinutes = 60;
inline constexpr int64_t kMaxUtcOffsetMinutes = 840;
inline constexpr uint64_t kAllowanceWindowSecs = 86'400;
inline constexpr std::string_view kStaleSendingError =
    "Velmar se zavřelo během odesílání. Zkontrolujte, jestli příspěvek vyšel, a případně ho schvalte znovu.";

struct SendPlanItem {
  Json channel;
  Json post;
};

// What a pass runs with; one per process (the gate and the in-flight set
// must be shared by every caller).
struct SendDriver {
  store::WorkspaceStoreHandle store;
  std::shared_ptr<PostSender> sender;
  std::function<uint64_t()> now;  // whole seconds since 1970
  // Title, body and the click target of a desktop notice; empty: none.
  std::function<void(const std::string&, const std::string&, const Json&)> notify;
  // Told of every recorded outcome (the window refreshes its lists).
  std::function<void(const Json& result)> on_recorded;

  std::atomic<bool> pass_running{false};
  std::mutex in_flight_lock;
  std::set<std::string> in_flight;
};

// The user's offset from UTC in minutes from the settings record
// "local-time" (60 when never reported).
Result<int64_t> stored_utc_offset(store::WorkspaceStore& store);
// Whether an approved post is due at `now` on the channel.
bool post_is_due(const Json& channel, const Json& post, uint64_t now, int64_t offset_minutes);
Result<std::vector<SendPlanItem>> plan_due_posts(store::WorkspaceStore& store, uint64_t now);
// One pass: [{id, status}] of the posts sent or attempted; [] at once when
// another pass runs.
Result<Json> send_post_and_record(SendDriver& driver, std::optional<int64_t> utc_offset_minutes);
// The system's offset from UTC now, in whole minutes.
int64_t system_utc_offset_minutes();
// The channel's own secrets taken out of a message (a platform that echoes
// a token in its error).
std::string scrub_channel_secrets(const Json& channel, std::string message);

}  // namespace velmar::publishing
