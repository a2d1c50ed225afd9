// The organiser's readers of outside files at the sizes users bring: a
// 10 MB calendar of recurring and single events read for a 7-day window, and
// a 10,000-row contacts file (2,000 people, each five times) read and merged
// into an empty list.
#include <benchmark/benchmark.h>

#include <string>

#include "organiser/calendar.h"
#include "organiser/contacts.h"

using namespace velmar;

namespace {

std::string ten_megabyte_calendar() {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
  // The size is tested before each event, so the text ends with a whole event, slightly past
  // 10,000,000 bytes.
  for (int i = 0; text.size() < 10'000'000; ++i) {
    text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench\r\n";
    // Every third event recurs from January 2020 with no COUNT or UNTIL, so its rule still runs in
    // the 2026 window.
    if (i % 3 == 0) {
      text += "DTSTART;TZID=Europe/Prague:2020" + std::string(i % 2 ? "0106" : "0107") + "T090000\r\n"
              "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\n";
    } else {
      // Days run from 10 to 27, always two digits. Event 2 falls on 12 November, inside the window
      // read below; event 1 falls on 11 March, outside it.
      text += "DTSTART:2026" + std::string(i % 2 ? "03" : "11") + std::to_string(10 + i % 18) + "T140000Z\r\n";
    }
    text += "SUMMARY:Meeting number " + std::to_string(i) + " about the quarterly plan\r\n"
            "LOCATION:Room " + std::to_string(i % 40) + "\\, second floor\r\n"
            "DESCRIPTION:" + std::string(120, 'd') + "\r\nEND:VEVENT\r\n";
  }
  return text + "END:VCALENDAR\r\n";
}

void BM_ReadCalendar10MbFor7Days(benchmark::State& state) {
  const std::string text = ten_megabyte_calendar();
  for (auto _ : state) {
    auto events = organiser::read_icalendar_events(text, "20261109", "20261116");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadCalendar10MbFor7Days)->Unit(benchmark::kMillisecond);

void BM_ImportContactsFile10k(benchmark::State& state) {
  std::string csv = "Jméno;Příjmení;E-mail;Telefon;Firma;Štítky\r\n";
  for (int i = 0; i < 10'000; ++i) {
    // Rows 7, 2007, 4007, 6007 and 8007 are one person: same name, e-mail, company and tags (row2,
    // as 2000 divides by 5), but five different phone numbers.
    const int person = i % 2000;
    csv += "Jana" + std::to_string(person) + ";Nováková;jana" + std::to_string(person) + "@example.cz;+420 " +
           std::to_string(600000000 + i) + ";Firma " + std::to_string(person % 50) + ";VIP, row" +
           std::to_string(i % 5) + "\r\n";
  }
  for (auto _ : state) {
    auto read = organiser::read_csv_contacts(organiser::decode_contacts_file(csv));
    // Starts empty in each iteration; a list kept between them would carry the previous merge's
    // contacts into the next.
    nlohmann::json stored = nlohmann::json::array();
    auto merged = organiser::merge_business_contacts(stored, nlohmann::json(read));
    if (!merged) state.SkipWithError(merged.error().message.c_str());
    benchmark::DoNotOptimize(stored);
  }
}
BENCHMARK(BM_ImportContactsFile10k)->Unit(benchmark::kMillisecond);

}  // namespace
