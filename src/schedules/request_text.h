#pragma once
// The request a scheduled run gives its agent: the schedule's task and the
// context blocks gathered for it, every block of outside data marked as data,
// bounded to the 16000 bytes request preparation accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"

namespace velmar::schedules {

struct NewsStory {
  std::string title;
  std::string link;
  std::string source;
  std::string summary;
  int64_t published = 0;
};

inline constexpr size_t kMaxRequestBytes = 16'000;
inline constexpr size_t kMaxSuggestBodyBytes = 15'333;
inline constexpr size_t kNewsTextBytes = 10'500;
inline constexpr std::string_view kNoNewsReply = "NIC NOV\u00c9HO";

struct RequestInputs {
  const Json* schedule = nullptr;
  std::string date;
  const Json* agent = nullptr;
  std::string watch_note;
  std::optional<std::string> briefing;
  bool interrupted = false;
  std::optional<Json> ideas_record;
};

Result<std::string> compose_scheduled_request(ScheduleServices& services, const RequestInputs& inputs);

std::string news_digest_text(const std::vector<NewsStory>& stories, const std::vector<std::string>& notes, int hours);
std::string suggestion_context_text(const Json& open_tasks, const std::vector<std::string>& calendar_lines);
std::vector<Json> select_calendar_records(const std::vector<Json>& settings);
std::optional<std::string> calendar_event_line(const Json& event);
std::string todo_line(const Json& item);
// Fetches the shared ideas when the record is an enabled connection.
std::string open_ideas_text(const std::optional<Json>& record, const organiser::SharedIdeasTransport& transport);
// The longest beginning of at most `limit` bytes that ends on a character boundary.
std::string cut_to_bytes(std::string text, size_t limit);

}  // namespace velmar::schedules
