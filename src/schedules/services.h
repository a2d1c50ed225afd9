#pragma once
// What the schedule dispatcher, runner and commands run with: the request
// services (store, queue, events), the clocks, the desktop notifier and the
// page fetch rules. One instance per process; tests build their own with a
// fixed clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "organiser/shared_ideas.h"
#include "requests/services.h"
#include "web/public_web.h"
#include "schedules/records.h"

namespace velmar::schedules {

struct NewsStory;

// Title, body and the window's click target of a desktop notice.
using Notifier = std::function<void(const std::string& title, const std::string& body, const Json& target)>;

// The computer's local clock now.
ScheduleClock system_local_clock();
uint64_t system_now_secs();

struct ScheduleServices {
  requests::ServicesHandle requests;
  std::function<uint64_t()> now = system_now_secs;
  std::function<ScheduleClock()> local_clock = system_local_clock;
  Notifier notify;  // empty: notices dropped
  web::FetchPolicy fetch;
  // Who the shared ideas service is trusted by (tests name their own authority).
  organiser::SharedIdeasTransport ideas_transport;
  std::chrono::milliseconds tick_interval{30'000};
  std::atomic<bool> tick_running{false};  // the tick permit
  // The tick's workflow phase: starts the due workflows, true when a run
  // started. Installed by the workflows; empty, the phase starts nothing.
  std::function<Result<bool>(ScheduleServices&, const ScheduleClock&)> workflow_phase;
  // Runs after every tick (the due posts go out); empty, nothing more.
  std::function<void(ScheduleServices&)> after_tick;
  // Reads a news schedule's sources for its request: the stories of the
  // window and one note per source that gave nothing. Installed by the
  // dashboard; empty, every source is reported as unread.
  std::function<void(const std::vector<std::string>& feeds, int hours, std::vector<NewsStory>& stories,
                     std::vector<std::string>& notes)>
      read_news;
};
using ScheduleHandle = std::shared_ptr<ScheduleServices>;

inline constexpr std::string_view kSchedulesFiredEvent = "halyx:schedules-fired";

}  // namespace velmar::schedules
