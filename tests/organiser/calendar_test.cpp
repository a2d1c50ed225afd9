#include <string>

#include "base/text.h"
#include "organiser/calendar.h"
#include "organiser_fixture.h"

namespace velmar::organiser::testing {
namespace {

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

std::vector<Json> read(const std::string& text, std::string from = "20240501", std::string to = "20240531") {
  return read_icalendar_events(text, from, to);
}

std::string fmt_two(int i) {
  const int hour = i % 24;
  return std::string(1, char('0' + hour / 10)) + char('0' + hour % 10) + std::string(1, char('0' + (i / 24)));
}

std::vector<std::string> starts(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["start"]);
  return out;
}

TEST(CalendarValues, DatesAndDisplay) {
  EXPECT_TRUE(is_icalendar_date_value("20240229"));
  EXPECT_FALSE(is_icalendar_date_value("20230229"));
  EXPECT_FALSE(is_icalendar_date_value("2024-05-01"));
  EXPECT_FALSE(is_icalendar_date_value("20240501T0900"));
  EXPECT_TRUE(is_icalendar_date_value("20240501T090000Z"));
  EXPECT_EQ(format_calendar_time("20240501T090000Z"), "2024-05-01 09:00 UTC");
  EXPECT_EQ(format_calendar_time("20240501"), "2024-05-01");
  EXPECT_EQ(format_calendar_time("soon"), "soon");
  EXPECT_EQ(calendar_window(0, 0), (std::pair<std::string, std::string>{"19700101", "19700102"}));
  EXPECT_EQ(calendar_window(86400LL * 365 - 1800, 500).second.substr(0, 4), "1971") << "clamped to 60 days";
  EXPECT_EQ(calendar_window(-5, 14).first, "19700101");
}

TEST(CalendarReader, SingleEventsZonesAllDayAndFolding) {
  auto events = read(calendar(
      event("UID:a\r\nDTSTART;TZID=\"Europe/Prague\":20240501T090000\r\nDTEND;TZID=Europe/Prague:20240501T100000\r\n"
            "SUMMARY:Lunch\\, then walk\\n\r\n back\r\nLOCATION:Office\r\n") +
      event("UID:b\r\nDTSTART;VALUE=DATE:20240501\r\nSUMMARY:Holiday\r\n") +
      event("UID:c\r\nDTSTART:20240502T070000Z\r\n") +
      event("UID:d\r\nDTSTART:20240430T090000Z\r\nDTEND:20240502T090000Z\r\nSUMMARY:Before\r\n") +
      event("UID:e\r\nDTSTART:20240503T090000Z\r\nSTATUS:CANCELLED\r\n") +
      event("UID:f\r\nDTSTART;TZID=Mars/Olympus:20240504T120000\r\nSUMMARY:Unknown zone\r\n")));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["title"], "Holiday") << "an all-day event sorts before timed events of its day";
  EXPECT_EQ(events[0]["start"], "2024-05-01");
  EXPECT_TRUE(events[0]["timeZone"].is_null());
  EXPECT_EQ(events[1]["title"], "Lunch, then walk back");
  EXPECT_EQ(events[1]["start"], "2024-05-01 09:00 (Europe/Prague)");
  EXPECT_EQ(events[1]["timeZone"], "Europe/Prague");
  EXPECT_EQ(events[1]["end"], "2024-05-01 10:00");
  EXPECT_EQ(events[1]["place"], "Office");
  EXPECT_TRUE(events[1]["repeats"].is_null());
  EXPECT_EQ(events[2]["start"], "2024-05-02 07:00 UTC");
  EXPECT_EQ(events[2]["timeZone"], "UTC");
  EXPECT_EQ(events[2]["title"], "");
  EXPECT_TRUE(events[2]["place"].is_null());
  EXPECT_EQ(events[3]["timeZone"], "Mars/Olympus");
  EXPECT_EQ(events[3].size(), 6u);
}

TEST(CalendarReader, RecurrenceRules) {
  struct Case {
    std::string rule;
    std::string dtstart;
    std::vector<std::string> first_days;  // first few occurrences in May 2024
    size_t count;                          // occurrences in the window
  };
  const Case cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "20240401T090000Z", {"2024-05-01 09:00 UTC", "2024-05-03 09:00 UTC"}, 14},
      {"FREQ=MONTHLY;BYDAY=-1FR", "20240105T090000Z", {"2024-05-31 09:00 UTC"}, 1},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "20240131", {"2024-05-31"}, 1},
      {"FREQ=DAILY;COUNT=3", "20240420T090000Z", {}, 0},
      {"FREQ=DAILY;COUNT=0", "20240501T090000Z", {}, 0},
      {"FREQ=DAILY;INTERVAL=10", "20240421", {"2024-05-01", "2024-05-11"}, 4},
      {"FREQ=YEARLY;BYMONTH=5;BYDAY=-1MO", "20200525", {"2024-05-27"}, 1},
      {"FREQ=DAILY", "19700101T080000Z", {"2024-05-01 08:00 UTC"}, 31},
      {"FREQ=MINUTELY", "20240501T000000Z", {}, 0},
      {"FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU", "20240101", {}, 0},
      {"FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=1,2,3,4,5,6,7", "20240101", {"2024-05-06"}, 1},
  };
  for (const Case& c : cases) {
    auto events = read(calendar(event("UID:r\r\nDTSTART:" + c.dtstart + "\r\nRRULE:" + c.rule + "\r\nSUMMARY:R\r\n")));
    EXPECT_EQ(events.size(), c.count) << c.rule;
    for (size_t i = 0; i < c.first_days.size() && i < events.size(); ++i)
      EXPECT_EQ(events[i]["start"], c.first_days[i]) << c.rule;
    if (!events.empty()) {
      EXPECT_TRUE(events[0]["end"].is_null()) << c.rule;
      EXPECT_TRUE(events[0]["repeats"].is_string()) << c.rule;
    }
  }
}

TEST(CalendarReader, ExclusionsAndEditedInstances) {
  auto events = read(calendar(
      event("UID:w\r\nDTSTART:20240429T090000Z\r\nRRULE:FREQ=WEEKLY;UNTIL=20240528T000000Z\r\n"
            "EXDATE:20240506T090000Z,20240513T090000Z\r\nSUMMARY:Weekly\r\n") +
      event("UID:w\r\nRECURRENCE-ID:20240520T090000Z\r\nDTSTART:20240521T150000Z\r\nDTEND:20240521T160000Z\r\n"
            "SUMMARY:Moved\r\n") +
      event("UID:w\r\nRECURRENCE-ID:20240527T090000Z\r\nDTSTART:20240527T090000Z\r\nSTATUS:CANCELLED\r\n")));
  EXPECT_EQ(starts(events), (std::vector<std::string>{"2024-05-21 15:00 UTC"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Moved");
  EXPECT_TRUE(events[0]["repeats"].is_null());
  EXPECT_EQ(events[0]["end"], "2024-05-21 16:00 UTC");
}

TEST(CalendarReader, BadInputAndLimits) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read(calendar(event("DTSTART:20240501T090000Z\r\n")), "2024", "20240531").empty());
  EXPECT_EQ(starts(read(calendar(event("DTSTART:2024-05-01\r\nSUMMARY:x\r\n")))),
            (std::vector<std::string>{"2024-05-01"})) << "an extended date is read leniently";
  EXPECT_TRUE(read(calendar(event("DTSTART:20240501T0900\r\nSUMMARY:x\r\n"))).empty());
  // Lower-case BEGIN lines and lines without a colon are handled leniently, never fatally.
  (void)read("begin:vcalendar\nbegin:vevent\nDTSTART:20240501\nnonsense\nend:vevent\n");
  (void)read(calendar(event("DTSTART:20240501T090000Z\r\nRRULE:FREQ=FOO;BYDAY=XX\r\n")));
  std::string deep = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 40; ++i) deep += "BEGIN:VEVENT\r\nBEGIN:VALARM\r\n";
  EXPECT_TRUE(read(deep).empty()) << "nesting past the limit reads nothing";

  std::string many;
  for (int i = 0; i < 100; ++i) many += event("UID:" + std::to_string(i) + "\r\nDTSTART:20240515T" +
                                              fmt_two(i) + "000Z\r\n");
  EXPECT_EQ(read(calendar(many)).size(), 80u);

  // Bytes that are not UTF-8 in any text the reader hands on come out as
  // U+FFFD, so the events can always be written as JSON.
  const auto odd = read(calendar(event("DTSTART;TZID=Eur\xffope/X:20240501T090000\r\nSUMMARY:caf\xe9\r\n"
                                       "LOCATION:\xc3\r\nRRULE:FREQ=DAILY;COUNT=2\r\n")));
  ASSERT_EQ(odd.size(), 2u);
  for (const auto& e : odd) {
    EXPECT_NO_THROW((void)e.dump());
    EXPECT_EQ(e["title"], "caf\uFFFD");
    EXPECT_EQ(e["place"], "\uFFFD");
    EXPECT_EQ(e["timeZone"], "Eur\uFFFDope/X");
  }
  // Valid input can still give broken text: libical drops the backslash of
  // an unknown escape with the first byte after it, and the length limit
  // may fall inside a character.
  const auto cut = read(calendar(event("DTSTART:20240501T090000Z\r\nSUMMARY:\\\u00e9t\u00e9\r\nLOCATION:" +
                                       std::string(1999, 'a') + "\u00e9\r\n")));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_NO_THROW((void)cut[0].dump());
  EXPECT_EQ(cut[0]["place"], std::string(1999, 'a') + "\uFFFD");
  const std::string title = cut[0]["title"];
  EXPECT_TRUE(is_valid_utf8(title) && title.ends_with("t\u00e9")) << title;

  CalendarLimits tight;
  tight.max_events = 10;
  EXPECT_TRUE(read_icalendar_events(calendar(many), "20240501", "20240531", tight).empty());
  tight = {};
  tight.max_bytes = 100;
  EXPECT_TRUE(read_icalendar_events(calendar(many), "20240501", "20240531", tight).empty());
}

}  // namespace
}  // namespace velmar::organiser::testing
