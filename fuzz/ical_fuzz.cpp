// Calendar text as a subscription delivers it: parsed by libical within the
// reader's limits, recurrences expanded for a year's window.
#include "fuzz_input.h"
#include "organiser/calendar.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  organiser::CalendarLimits limits;
  limits.max_milliseconds = 1'000;
  for (const auto& event : organiser::read_icalendar_events(data, "20240101", "20241231", limits)) (void)event.dump();
}
