#include <gtest/gtest.h>

#include "store/task_record.h"

namespace velmar::store {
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
  EXPECT_EQ(text_of(record.partial_output), "");
  EXPECT_EQ(or_null(record.usage), Json({{"input", 3}}));
  EXPECT_EQ(or_null(record.account_snapshot), Json::array({1, 2}));  // kept whatever its type
  EXPECT_EQ(record.to_json(stored), stored);
  EXPECT_EQ(TaskRecord::from_json(stored).to_json(stored).dump(), stored.dump());
}

TEST(TaskRecord, WritesBackOnlyWhatChanged) {
  Json stored = odd_record();
  TaskRecord record = TaskRecord::from_json(stored);
  record.status = "completed";
  record.output = "done";
  record.quick = true;
  record.account_id.reset();  // reads as none already: nothing is written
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

  // A kept member set to null is written even where there was none; set to
  // none it goes.
  TaskRecord usage = TaskRecord::from_json(Json::object());
  usage.usage = Json(nullptr);
  usage.cli_session = Json{{"sessionId", "s"}};
  EXPECT_EQ(usage.to_json(Json::object()), Json({{"usage", nullptr}, {"cliSession", {{"sessionId", "s"}}}}));
  usage.usage.reset();
  EXPECT_EQ(usage.to_json(Json{{"usage", 1}, {"other", 2}}), Json({{"other", 2}, {"cliSession", {{"sessionId", "s"}}}}));
}

TEST(TaskRecord, DefaultsForMissingFieldsAndNonObjects) {
  for (const Json& stored : {Json::object(), Json(nullptr), Json::array({1}), Json("task"), Json(3)}) {
    const TaskRecord record = TaskRecord::from_json(stored);
    EXPECT_EQ(record.id, "");
    EXPECT_EQ(record.status, "");
    EXPECT_FALSE(record.conversation_id);
    EXPECT_FALSE(record.isolated);
    EXPECT_FALSE(record.resumed_session);
    EXPECT_FALSE(record.usage);
    // Nothing changed, nothing written: the value stays what it was.
    EXPECT_EQ(record.to_json(stored), stored);
  }
  // Absent and written unchanged: no member appears.
  EXPECT_EQ(TaskRecord{}.to_json(Json::object()), Json::object());
  TaskRecord fresh;
  fresh.id = "t2";
  fresh.checkpoint = "cp";
  EXPECT_EQ(fresh.to_json(Json(nullptr)), Json({{"id", "t2"}, {"checkpoint", "cp"}}));
  EXPECT_EQ(or_null(std::optional<std::string>()), Json(nullptr));
  EXPECT_EQ(or_null(std::optional<std::string>("a")), Json("a"));
}

TEST(TaskRecord, WriteFieldStatesWhatWriteToLeavesOut) {
  // A new record that says "no project" and "not isolated" in so many words.
  TaskRecord fresh;
  Json stored = Json::object();
  fresh.write_field(stored, &TaskRecord::project_id);
  fresh.write_field(stored, &TaskRecord::isolated);
  fresh.write_field(stored, &TaskRecord::downloads_dir);
  EXPECT_EQ(stored, Json({{"projectId", nullptr}, {"isolated", false}, {"downloadsDir", ""}}));
  fresh.write_to(stored);  // the same values read back: nothing changes
  EXPECT_EQ(stored, Json({{"projectId", nullptr}, {"isolated", false}, {"downloadsDir", ""}}));

  // Over an odd stored value, and on a record that is no object.
  Json odd = odd_record();
  TaskRecord record = TaskRecord::from_json(odd);
  record.write_field(odd, &TaskRecord::agent_id);
  EXPECT_TRUE(odd.at("agentId").is_null());
  EXPECT_EQ(odd.at("someFutureField"), odd_record().at("someFutureField"));
  Json text("task");
  record.write_field(text, &TaskRecord::status);
  EXPECT_EQ(text, Json({{"status", "running"}}));
}

}  // namespace
}  // namespace velmar::store
