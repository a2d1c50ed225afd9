// The phone page in Chromium at a phone's size, against the real phone
// server and workspace with a fake agent: pair, open a chat from the list,
// send, approve the run and read the agent's answer.
#include "phone_page_script.h"
#include "phone_server_fixture.h"

namespace velmar::app::testing {
namespace {

TEST_F(PhonePageTest, PhonePageInChromiumPairsSendsApprovesAndShowsTheAnswer) {
  auto started = start_loopback_phone_server(*app_, "ABCD2345");
  ASSERT_TRUE(started) << started.error().message;
  std::uint16_t port = *started;

  auto run = run_script("phone_page.mjs",
                                   {std::to_string(port), "ABCD2345", "Careful Clara", (dir_ / "screens").string()});
  stop_loopback_phone_server();
  ASSERT_TRUE(run.ran) << run.output;
  ASSERT_TRUE(run.report.is_object()) << run.output;
  EXPECT_EQ(run.report.value("ok", false), true) << run.report.dump(2);
  EXPECT_TRUE(fs::exists(dir_ / "screens" / "chat-answer.png"));
}

}  // namespace
}  // namespace velmar::app::testing
