#pragma once
// Subscribed calendars: each reader fetches the calendar again through the
// public page fetch (the address and every redirect checked, the connection
// pinned to the checked addresses) and reads the events of a window of days
// from today. Events are never stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "web/public_web.h"

namespace velmar::schedules {

inline constexpr size_t kMaxCalendarBytes = 8'388'608;
inline constexpr size_t kMaxAgendaCalendars = 20;

// The fetch rules of calendars: 20 seconds, 8 MiB, five redirects.
web::FetchPolicy calendar_fetch_policy(const web::FetchPolicy& base = {});

// For tests: the certificate authority of a loopback HTTPS calendar server.
// Honoured only for a calendar address on 127.0.0.1, localhost or ::1,
// where it also lets that address count as public.
inline constexpr const char* kTestCalendarAuthorityVariable = "VELMAR_TEST_CALENDAR_CA";

// The events of the next `days` (1..60) days from the UTC date of
// `now_secs`, at most 80, or the message for the user.
Result<std::vector<nlohmann::json>> fetch_calendar(std::string_view address, long long days,
                                                   const web::FetchPolicy& policy, uint64_t now_secs);

// The agents tool server's calendar answer: each calendar ({"name", "url"})
// fetched in turn, with a tighter deadline than the window's so that a host
// that hangs holds the agent's later tool calls back for 15 seconds at most.
// A compact JSON text {"calendars": [{calendar, events} or {calendar,
// error}], "note"}; never an error.
inline constexpr long kAgentCalendarTimeoutMs = 15'000;
std::string read_calendar_events_for_agent(const nlohmann::json& calendars, long long days,
                                           const web::FetchPolicy& policy, uint64_t now_secs);

// A settings record that is a calendar subscription still in use.
bool is_counting_subscription(const nlohmann::json& record);

// {"calendars": [{id, name, events} or {id, name, events: [], error: true}]},
// in the order given, fetched at the same time (the first 20 records only).
nlohmann::json fetch_calendar_subscriptions(const std::vector<nlohmann::json>& records, const web::FetchPolicy& policy,
                                            uint64_t now_secs);

}  // namespace velmar::schedules
