// The organiser's file and calendar commands through the real dispatcher:
// contacts import and export behind the file dialogs (a scripted dialog
// facility stands in for GTK), the calendar preview and the agenda against a
// loopback HTTPS calendar.
#include "support/https_stand_in.h"
#include "integration_fixture.h"
#include "support/scripted_dialogs.h"

namespace velmar::app::testing {
namespace {

using velmar::testing::ScriptedDialogs;

// Works in one order: the shared dialogs object replaces the dialog facility in the app state, its
// answer field is what the next file dialog returns, and asked records the options each dialog was
// opened with. The export relies on the contact that the import stored.
TEST_F(IntegrationTest, ContactsImportAndExportThroughTheDialogs) {
  start();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  app_->state().manage<gtk::Dialogs>(dialogs);
  auto contacts = [&](const std::string& action, Json payload = Json::object()) {
    return call("contacts_action", {{"action", action}, {"payload", payload}});
  };
  // No answer has been scripted yet, so the dialog counts as cancelled: the command succeeds with
  // null instead of failing.
  EXPECT_EQ(contacts("import").value(), Json(nullptr)) << "cancelled";
  EXPECT_EQ(contacts("list").error(), "Unknown contacts action");

  const fs::path csv = dir_ / "kontakty.csv";
  // The header is in Windows-1250, not UTF-8: E9 is é, 8A is Š and ED is í. The tags check below
  // passes only if the import decodes the last column's name.
  velmar::testing::write_file(csv, "Jm\xE9no;Firma;E-mail;\x8At\xEDtky\r\nJana;Firma;jana@x.cz;VIP\r\n");
  dialogs->answer = {csv};
  Answer imported = contacts("import");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported.value()["added"], 1);
  EXPECT_EQ(imported.value()["items"][0]["tags"], Json({"VIP"}));
  // Must be an ASSERT, since the next line indexes the first filter.
  ASSERT_EQ(dialogs->asked.back().filters.size(), 1u);
  EXPECT_EQ(dialogs->asked.back().filters[0].name, "Contacts (CSV, vCard)");

  const fs::path vcf = dir_ / "out.vcf";
  dialogs->answer = {vcf};
  Answer exported = contacts("export", {{"format", "vcf"}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported.value()["count"], 1);
  EXPECT_EQ(dialogs->asked.back().mode, gtk::FileDialogOptions::Mode::save_file);
  EXPECT_EQ(dialogs->asked.back().suggested_name, "kontakty.vcf");
  EXPECT_TRUE(velmar::testing::read_file(vcf).starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jana\r\n"));
}

TEST_F(IntegrationTest, CalendarPreviewAndAgendaFetchTheCalendarEachTime) {
  velmar::testing::TempDir certs;
  // The folder is declared before the server, so it is destroyed after it.
  organiser::testing::HttpsStandIn server(certs.path());
  ASSERT_TRUE(server.ok());
  server.on([](const organiser::testing::SeenRequest& r) -> organiser::testing::CannedAnswer {
    if (r.path != "/team.ics") return {404, ""};
    // A daily all-day event from 2020 with no end gives one entry per day whatever the date of the
    // test run, hence 15 for today plus 14 days.
    return {200, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nDTSTART;VALUE=DATE:20200101\r\n"
                 "RRULE:FREQ=DAILY\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"};
  });
  ::setenv("VELMAR_TEST_CALENDAR_CA", server.ca_file().c_str(), 1);
  start();
  Answer preview = call("calendar_preview", {{"url", server.url() + "/team.ics"}});
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(preview.value().size(), 15u) << "today and the next 14 days";
  EXPECT_EQ(preview.value()[0]["title"], "Standup");
  EXPECT_EQ(call("calendar_preview", {{"url", "http://127.0.0.1/x"}}).error(),
            "Use the calendar's private https or webcal address");
  EXPECT_FALSE(call("calendar_preview", Json::object()).ok());

  write("settings", {{"id", "calendar:team"}, {"name", "Team"}, {"url", server.url() + "/team.ics"}});
  write("settings", {{"id", "calendar:gone"}, {"name", "Gone"}, {"url", server.url() + "/missing"}});
  // Shares the working address with the first calendar, so fetching it despite the removed flag
  // would raise the count at the end to 3.
  write("settings", {{"id", "calendar:old"}, {"name", "Old"}, {"url", server.url() + "/team.ics"}, {"removed", true}});
  Answer agenda = call("workspace_call", {{"action", "calendarAgenda"}, {"payload", Json::object()}});
  ::setenv("VELMAR_TEST_CALENDAR_CA", "", 1);
  ASSERT_TRUE(agenda.ok()) << agenda.error();
  const Json& calendars = agenda.value()["calendars"];
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0]["name"], "Team");
  EXPECT_EQ(calendars[0]["events"].size(), 15u);
  // A calendar answered with 404 stays in the agenda with no events and an error flag; it does not
  // fail the whole call.
  EXPECT_EQ(calendars[1], (Json{{"id", "calendar:gone"}, {"name", "Gone"}, {"events", Json::array()}, {"error", true}}));
  size_t fetched = 0;
  // The comparison adds 0 or 1: one fetch from the preview and one from the agenda make 2.
  for (const auto& seen : server.seen()) fetched += seen.path == "/team.ics";
  EXPECT_EQ(fetched, 2u) << "nothing is cached between the preview and the agenda";
}

}  // namespace
}  // namespace velmar::app::testing
