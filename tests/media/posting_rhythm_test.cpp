// Slot checks, templates and the week plan of a posting rhythm.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media/posting_rhythm.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// `more` is merged last, so it can add optional fields and would also replace `day` or `time`.
Json slot(const std::string& day, const std::string& time, Json more = Json::object()) {
  Json out = {{"day", day}, {"time", time}};
  out.update(more);
  return out;
}

// The slots are identical on purpose: only their number matters, and repeats are not refused.
Json slots_of(size_t count) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(slot("Monday", "09:00"));
  return list;
}

TEST(PostingRhythm, SlotChecksRefuseWhatIsOutsideTheWeek) {
  struct Case {
    Json slots;
    std::string message;
  };
  // The container type is checked before the count, so an empty object is "not a list" while an
  // empty array has too few slots. Weekdays need the full English name with a capital. Times need
  // two ASCII digits on each side of a colon, up to 23:59; the wide digit in "１2:00" is refused.
  // In the last case only the second slot is wrong, so checking must not stop at the first.
  const std::vector<Case> refused = {
      {Json::object(), "Give a list of slots"},
      {Json("Monday 9:00"), "Give a list of slots"},
      {Json::array(), "Use 1-21 slots"},
      {slots_of(22), "Use 1-21 slots"},
      {slots_of(200), "Use 1-21 slots"},
      {Json::array({slot("tuesday", "18:00")}), "Each slot needs a weekday in English, like Tuesday"},
      {Json::array({slot("Tue", "18:00")}), "Each slot needs a weekday in English, like Tuesday"},
      {Json::array({slot("Dienstag", "18:00")}), "Each slot needs a weekday in English, like Tuesday"},
      {Json::array({Json{{"time", "18:00"}}}), "Each slot needs a weekday in English, like Tuesday"},
      {Json::array({slot("Tuesday", "9:00")}), "Each slot needs a time like 18:00"},
      {Json::array({slot("Tuesday", "24:00")}), "Each slot needs a time like 18:00"},
      {Json::array({slot("Tuesday", "12:60")}), "Each slot needs a time like 18:00"},
      {Json::array({slot("Tuesday", "12-30")}), "Each slot needs a time like 18:00"},
      {Json::array({slot("Tuesday", "１2:00")}), "Each slot needs a time like 18:00"},
      {Json::array({slot("Monday", "09:00"), slot("Sunday", "noon")}), "Each slot needs a time like 18:00"},
  };
  for (const Case& c : refused) {
    auto parsed = parse_rhythm_slots(c.slots);
    ASSERT_FALSE(parsed) << c.slots;
    EXPECT_EQ(parsed.error().message, c.message) << c.slots;
  }
  // 21 is the last allowed count, and equal slots are kept rather than merged.
  auto most = parse_rhythm_slots(slots_of(21));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), 21u);

  // Optional fields are tidied instead of refused: a note is cut to 120 characters, and a type
  // that is not a string becomes empty. The network is cut to 20 characters, not bytes: "ž" takes
  // two bytes, and 19 letters still fit behind it.
  auto clean = parse_rhythm_slots(Json::array(
      {slot("Sunday", "23:59", {{"note", std::string(200, 'n')}, {"type", 7}, {"network", "ž" + std::string(30, 'i')}})}));
  ASSERT_TRUE(clean);
  EXPECT_EQ((*clean)[0]["note"], std::string(120, 'n'));
  EXPECT_EQ((*clean)[0]["type"], "");
  EXPECT_EQ((*clean)[0]["network"], "ž" + std::string(19, 'i'));
}

TEST(PostingRhythm, TemplatesAndTheWeekPlan) {
  // Template names are matched exactly, and an empty name does not fall back to a default.
  for (std::string_view name : {"Minimal", "basic", ""}) {
    auto refused = rhythm_template_slots(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Choose the template minimal, small-business or intense, or give your own slots");
  }
  EXPECT_EQ(rhythm_template_slots("minimal")->size(), 2u);
  auto business = rhythm_template_slots("small-business");
  ASSERT_EQ(business->size(), 5u);
  EXPECT_EQ((*business)[2], (Json{{"day", "Wednesday"}, {"time", "12:30"}, {"type", "same post"},
                                  {"network", "facebook"}, {"note", "reuse the picture, shorter text"}}));
  auto intense = rhythm_template_slots("intense");
  ASSERT_EQ(intense->size(), 7u);
  // A template slot without a note carries an empty string, so readers find the key in either
  // case.
  EXPECT_EQ((*intense)[0]["note"], "");
  EXPECT_EQ((*intense)[5]["note"], "only with their consent");

  // 2027-01-05 is a Tuesday; at 18:00 local its 18:00 slot is due already.
  const long long tuesday = 20823LL * 86400;
  // These slots go straight to the planner without parse_rhythm_slots, so one has no time and
  // several have no type. Four go in and three come out: the slot due at this very minute is
  // dropped, not moved to the following week.
  Json slots = Json::array({slot("Tuesday", "18:00", {{"type", "photo"}}), slot("Tuesday", "18:01"),
                            Json{{"day", "Wednesday"}}, slot("Monday", "08:00")});
  Json plan = plan_next_week(slots, tuesday + 18 * 3600);
  ASSERT_EQ(plan.size(), 3u) << plan.dump();
  EXPECT_EQ(plan[0]["at"], "2027-01-05 18:01");
  EXPECT_EQ(plan[0]["type"], nullptr);
  // A missing time becomes 12:00, and missing fields become null, not the empty strings that
  // parse_rhythm_slots gives. Comparing the whole object also proves that the null keys are really
  // there.
  EXPECT_EQ(plan[1], (Json{{"at", "2027-01-06 12:00"}, {"day", "Wednesday"}, {"type", nullptr}, {"network", nullptr},
                           {"note", nullptr}}));
  // Monday has already passed in this calendar week, so the slot lands six days after the Tuesday
  // of the plan.
  EXPECT_EQ(plan[2]["at"], "2027-01-11 08:00");
  // Something other than a list gives an empty plan, not an error.
  EXPECT_EQ(plan_next_week(Json::object(), tuesday), Json::array());
}

}  // namespace
}  // namespace velmar::media
