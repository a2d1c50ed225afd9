#include <gtest/gtest.h>

#include "requests/task_record.h"

namespace velmar::requests {
namespace {

using Json = nlohmann::json;

// A stored record as disk may hold it: members the view does not name, and
// named ones of odd types.
Json odd_record() {
  return Json::parse(R"({
    "id": "t1", "status": "running", "agentId": 7, "model": null, "quick": "yes",
    "resumedSession": "no", "usage": {"input": 3}, "accountSnapshot": [1, 2],
    "someFutureField": {"nested": [true, null]}, "activity": [{"kind": "tool"}],
    "partialOutput": 12.5, "finishedAt": "soon"
  })");
}

TEST(TaskRecord, RoundTripKeepsUnknownAndOddMembers) {
  const Json stored = odd_record();
  const TaskRecord record = TaskRecord::from_json(stored);
  EXPECT_EQ(record.id, "t1");
  EXPECT_FALSE(record.agent_id);  // a number is no id
  EXPECT_FALSE(record.quick);     // only true sets a flag
  EXPECT_FALSE(record.resumed_session);
  EXPECT_FALSE(record.partial_output);
  EXPECT_EQ(record.usage, Json({{"input", 3}}));
  EXPECT_EQ(record.to_json(stored), stored);
  EXPECT_EQ(TaskRecord::from_json(stored).to_json(stored).dump(), stored.dump());
}

TEST(TaskRecord, WritesBackOnlyWhatChanged) {
  Json stored = odd_record();
  TaskRecord record = TaskRecord::from_json(stored);
  record.status = "completed";
  record.output = "done";
  record.quick = true;
  record.partial_output.reset();  // reads as none already: the odd value stays
  record.model = "sonnet";
  record.agent_id.reset();
  record.write_to(stored);
  Json expected = odd_record();
  expected["status"] = "completed";
  expected["output"] = "done";
  expected["quick"] = true;
  expected["model"] = "sonnet";
  EXPECT_EQ(stored, expected);

  // Clearing a value that was there writes null, as the records keep it.
  TaskRecord again = TaskRecord::from_json(stored);
  again.model.reset();
  again.resumed_session = true;
  Json written = again.to_json(stored);
  EXPECT_TRUE(written.at("model").is_null());
  EXPECT_EQ(written.at("resumedSession"), true);
  again.resumed_session.reset();
  EXPECT_TRUE(again.to_json(Json{{"resumedSession", true}}).at("resumedSession").is_null());
}

TEST(TaskRecord, DefaultsForMissingFieldsAndNonObjects) {
  for (const Json& stored : {Json::object(), Json(nullptr), Json::array({1}), Json("task"), Json(3)}) {
    const TaskRecord record = TaskRecord::from_json(stored);
    EXPECT_EQ(record.id, "");
    EXPECT_EQ(record.status, "");
    EXPECT_FALSE(record.conversation_id);
    EXPECT_FALSE(record.isolated);
    EXPECT_FALSE(record.resumed_session);
    EXPECT_TRUE(record.usage.is_null());
    // Nothing changed, nothing written: the value stays what it was.
    EXPECT_EQ(record.to_json(stored), stored);
  }
  // Absent and written unchanged: no member appears.
  EXPECT_EQ(TaskRecord{}.to_json(Json::object()), Json::object());
  TaskRecord fresh;
  fresh.id = "t2";
  fresh.checkpoint = "cp";
  EXPECT_EQ(fresh.to_json(Json(nullptr)), Json({{"id", "t2"}, {"checkpoint", "cp"}}));
  EXPECT_EQ(text_or_null(std::nullopt), Json(nullptr));
  EXPECT_EQ(text_or_null("a"), Json("a"));
}

}  // namespace
}  // namespace velmar::requests
