#include <gtest/gtest.h>

#include "insights/record_order.h"

namespace velmar::insights {
namespace {

using Json = nlohmann::json;

std::vector<std::string> ids_after_sort(std::vector<Json> records) {
  sort_records_newest_first(records);
  std::vector<std::string> ids;
  for (const Json& r : records) ids.push_back(r.is_object() ? r.value("id", "") : r.dump());
  return ids;
}

TEST(RecordOrder, NewestFirstWithMalformedTimesAsZero) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids_after_sort({{{"id", "five"}, {"createdAt", 5}},
                            {{"id", "nine-a"}, {"createdAt", 9}},
                            {{"id", "none"}},
                            {{"id", "nine-b"}, {"createdAt", 9}}}),
            (Ids{"nine-a", "nine-b", "five", "none"}));
  EXPECT_EQ(ids_after_sort({{{"id", "text"}, {"createdAt", "99999999999"}}, {{"id", "one"}, {"createdAt", 1}}}),
            (Ids{"one", "text"}));
  // Negative, fractional, exponent-written and null times count as 0 and keep their order.
  EXPECT_EQ(ids_after_sort({{{"id", "neg"}, {"createdAt", -3}},
                            {{"id", "half"}, {"createdAt", 2.5}},
                            {{"id", "seven"}, {"createdAt", 7.0}},
                            {{"id", "exp"}, {"createdAt", Json::parse("1.7e9")}},
                            {{"id", "null"}, {"createdAt", nullptr}},
                            {{"id", "two"}, {"createdAt", 2}}}),
            (Ids{"two", "neg", "half", "seven", "exp", "null"}));
  EXPECT_EQ(ids_after_sort({{{"id", "max"}, {"createdAt", UINT64_MAX}}, {{"id", "big"}, {"createdAt", 1ULL << 63}}}),
            (Ids{"max", "big"}));
  EXPECT_EQ(ids_after_sort({Json("text"), {{"id", "one"}, {"createdAt", 1}}, Json(5)}), (Ids{"one", "\"text\"", "5"}));
  EXPECT_EQ(ids_after_sort({}), Ids{});
  EXPECT_EQ(ids_after_sort({{{"id", "only"}}}), Ids{"only"});
  EXPECT_EQ(ids_after_sort({{{"id", "c"}}, {{"id", "a"}}, {{"id", "b"}}}), (Ids{"c", "a", "b"}));
}

}  // namespace
}  // namespace velmar::insights
