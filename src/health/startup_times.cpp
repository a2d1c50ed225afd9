/*
 * Turns a kept start instant into one millisecond figure and appends it to a short list in a
 * settings record. The instant has to be kept before the first recording call, and the two meet
 * only through the file's globals: a mutex guards the instant, while an atomic flag lets one
 * caller through. The record is read, extended, trimmed and written back whole.
 */
#include "health/startup_times.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::health {
namespace {

std::mutex g_start_mutex;
std::optional<std::chrono::steady_clock::time_point> g_start;
std::atomic<bool> g_recorded{false};

}  // namespace

void keep_process_start_instant(std::chrono::steady_clock::time_point start) {
  std::lock_guard lock(g_start_mutex);
  g_start = start;
}

void reset_startup_times_for_tests() {
  std::lock_guard lock(g_start_mutex);
  g_start.reset();
  g_recorded.store(false);
}

std::optional<Result<void>> record_startup_time(store::WorkspaceStore& store, std::string_view version) {
  std::optional<std::chrono::steady_clock::time_point> start;
  {
    std::lock_guard lock(g_start_mutex);
    start = g_start;
  }
  if (!start) return std::nullopt;
  // Tested after the start instant, so a call made too early does not use up the measurement. A
  // later read or write error does, because the flag stays set.
  if (g_recorded.exchange(true)) return std::nullopt;

  const auto elapsed = std::chrono::steady_clock::now() - *start;
  const int64_t ms = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();

  auto old = store::read_entity(store, store::EntityKind::settings, kStartupTimesId);
  if (!old) return Result<void>(std::unexpected(old.error()));

  nlohmann::json recent = nlohmann::json::array();
  if (*old && (*old)->is_object()) {
    auto it = (*old)->find("recent");
    if (it != (*old)->end() && it->is_array()) recent = *it;
  }
  recent.push_back({{"ms", ms}, {"version", std::string(version)}, {"at", store::unix_now_secs()}});
  // Drops the oldest from the front: with ten kept, an eleventh entry removes one.
  if (recent.size() > kStartupTimesKept) recent.erase(recent.begin(), recent.end() - kStartupTimesKept);

  nlohmann::json record = {{"id", kStartupTimesId}, {"kind", kStartupTimesId}, {"recent", std::move(recent)}};
  return store::write_entity(store, store::EntityKind::settings, record);
}

}  // namespace velmar::health
