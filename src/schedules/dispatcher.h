#pragma once
// The schedule dispatcher: puts back cut-off starts at start-up, then ticks
// every 30 seconds (measured from the end of the previous tick) on the shared
// runtime. A tick switches off ended plans, dispatches due schedules one
// after another and tells the window what fired. One tick at a time: a tick
// asked for while one runs returns an empty list at once.
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"

namespace velmar::schedules {

// The start-up restore of schedules whose start was cut off.
void restore_cut_off_dispatches(ScheduleServices& services);
// Restore, then the endless loop on `context` (the shared runtime's by default).
void start_schedule_dispatcher(const ScheduleHandle& services);
void start_schedule_dispatcher(const ScheduleHandle& services, boost::asio::io_context& context);

Result<Json> run_schedule_tick(ScheduleServices& services, const ScheduleClock& clock);
Result<std::optional<Json>> dispatch_schedule(ScheduleServices& services, Json schedule, const std::string& date,
                                              bool by_hand);
Result<void> record_dispatch_failure(ScheduleServices& services, store::WorkspaceStore& store, const std::string& id,
                                     const std::string& date, const std::string& message, uint64_t now);

// A desktop notice, unless run notifications are switched off.
void send_run_notification(ScheduleServices& services, const std::string& title, const std::string& body,
                           const Json& target);

}  // namespace velmar::schedules
