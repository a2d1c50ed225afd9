#pragma once
// A real workspace file for the statistics and report tests, with helpers
// that seed records as the rest of the program stores them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "store/conversations.h"
#include "store/store_test_support.h"

namespace velmar::insights::testing {

using Json = nlohmann::json;

// Unix seconds of a wall-clock time at a fixed offset from UTC.
inline uint64_t local_secs(int y, unsigned m, unsigned d, int hour, int minute, int64_t offset_secs) {
  const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
  const int64_t utc = day.time_since_epoch().count() * 86'400 + hour * 3600 + minute * 60 - offset_secs;
  return static_cast<uint64_t>(utc);
}

class InsightsTest : public store::testing::OpenStoreTest {
 protected:
  void put_task(const Json& task) { put("tasks", task); }
  void put_named(std::string_view kind, const std::string& id, const std::string& field, const std::string& label) {
    put(kind, Json{{"id", id}, {field, label}});
  }
  // A conversation row and, with a project id, its organisation record.
  void put_chat(const std::string& id, const std::string& project_id = {}) {
    put_conversation(id, Json{{"id", id}, {"title", "chat"}});
    if (!project_id.empty()) {
      ASSERT_TRUE(store::write_conversation_organization(store(), id, {{"projectId", project_id}, {"archived", false}}));
    }
  }
};

}  // namespace velmar::insights::testing
