/*
 * Reads members of JSON records through typed accessors and checks that a missing member or a
 * wrong type gives an empty answer, not an exception or a converted value.
 */
#include <gtest/gtest.h>

#include "base/json_members.h"

namespace velmar {
namespace {

using nlohmann::json;

// Records come from disk and peers: every wrong shape reads as "none".
TEST(JsonMembers, WrongShapesReadAsNone) {
  const json record = {{"name", "Ada"}, {"on", true}, {"off", false}, {"count", 3}, {"minus", -1}, {"half", 0.5},
                       {"flag", "true"}, {"list", json::array({1})}};
  EXPECT_EQ(json_text(record, "name"), "Ada");
  // A number is not turned into text.
  EXPECT_EQ(json_text(record, "count"), "");
  EXPECT_FALSE(json_text_if(record, "missing"));
  EXPECT_TRUE(json_true(record, "on"));
  EXPECT_FALSE(json_true(record, "flag"));
  // A stored false differs from no answer: the string "true" below gives an empty optional.
  EXPECT_EQ(json_bool(record, "off"), false);
  EXPECT_FALSE(json_bool(record, "flag"));
  EXPECT_EQ(json_whole(record, "count"), 3u);
  EXPECT_FALSE(json_whole(record, "minus"));
  EXPECT_FALSE(json_whole(record, "half"));
  // The pointer leads into the record itself, not to a copy.
  EXPECT_EQ(json_member(record, "list"), &record["list"]);
  // An array holding a valid record is still not an object.
  for (const json& not_object : {json(nullptr), json::array({record}), json("name")}) {
    EXPECT_EQ(json_member(not_object, "name"), nullptr);
    EXPECT_TRUE(json_member_or_null(not_object, "name").is_null());
    EXPECT_EQ(json_string(not_object, "name"), nullptr);
  }
}

}  // namespace
}  // namespace velmar
