#pragma once
// The start screen's one command: the two settings records that steer the
// feeds, the three feeds run at once, the user's first name and the time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/feeds.h"
#include "health/workspace_services.h"

namespace velmar::dashboard {

inline constexpr size_t kMaxTickerItems = 4;

// Up to four valid items of a ticker's `items`, in order.
std::vector<TickerItem> ticker_items(const Json& items);
// The ticker that stands when no `ticker` record is stored.
Json default_ticker(const std::optional<Json>& link);
// Kind, a NUL character and the items: equal exactly for equal kind, ids, symbols and order.
std::string price_cache_key(const std::string& kind, const std::vector<TickerItem>& items);

// The login name for the greeting: alphabetic UTF-8 of 1 to 63 bytes, first
// letter capitalised; nothing otherwise.
std::optional<std::string> greeting_name(const char* value);
// The first character by its full upper-case mapping ("ß" -> "SS").
std::string capitalize_first_char(std::string_view text);

struct DashboardInputs {
  std::optional<std::string> country;
  std::optional<std::string> timezone;
};

struct DashboardRuntime {
  FeedEnvironment feeds = process_feed_environment();
  std::function<int64_t()> now_secs;  // empty: the wall clock
  std::function<const char*()> user_name;  // empty: the USERNAME variable
};

// {"nameDay", "prices", "kivobot", "userName", "at"}; fails only when the
// workspace cannot be locked or a settings record cannot be read.
Result<Json> dashboard_feeds_body(health::WorkspaceServices& services, const DashboardInputs& inputs,
                                  DashboardRuntime runtime = {});

}  // namespace velmar::dashboard
