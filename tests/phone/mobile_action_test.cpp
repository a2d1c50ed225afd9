/*
 * Drives the phone access actions from the outside: a test calls mobile_action with an action name
 * and a JSON payload, then checks the answer, the stored records and, where a port is involved, a
 * real server on the loopback interface. The relay is replaced by RecordingRelay, handed over
 * through set_relay_control, so calls to it can be counted without a network. That control and the
 * pending pairing code are set through free functions and outlive a workspace, so the fixture
 * clears both after each test. Pairing needs a fixed order: enable, then pairCode, then the
 * phone's own request.
 */
#include "phone/mobile_action.h"

#include <fstream>

#include "phone/access_settings.h"
#include "phone/pairing.h"
#include "phone/pairing_qr.h"
#include "phone/relay_control.h"
#include "phone_fixture.h"
#include "platform/process.h"

namespace velmar::phone::testing {
namespace {

// A relay that remembers what phone access asked of it.
class RecordingRelay : public RelayControl {
 public:
  // Appends the port instead of keeping only the last one, so a test can tell one start from
  // several by comparing the whole vector.
  Result<void> start(std::uint16_t port) override {
    started_on.push_back(port);
    running = true;
    return {};
  }
  // Counted as well as noted in running, so a test can prove that switching off reached the relay
  // exactly once.
  void stop() override {
    ++stops;
    running = false;
  }
  // Follows running, so the state inside the relay action's answer shows whether start was called
  // before the status was read.
  Json status() override { return Json{{"running", running}, {"connected", false}, {"error", ""}}; }
  // Keeps the switch in the same field that load_or_create_pairing reports. pairCode goes by that
  // report when it decides whether the relay route is open.
  Result<Json> set_enabled(bool on) override {
    enabled = on;
    return Json{{"enabled", on}};
  }
  Result<void> reset() override {
    ++resets;
    return {};
  }
  // Leaves the store alone and writes no record, so the pairing lives only in this answer. Its
  // pair value returns as the path segment PAIR1 in the link that the pairCode test expects.
  Result<Json> load_or_create_pairing(store::WorkspaceStore&) override {
    return Json{{"id", "mobile-relay"}, {"enabled", enabled}, {"pair", "PAIR1"}};
  }
  std::string server_address(const Json&) override { return "https://relay.example"; }
  // The key and the address are fixed, so the finished link can be compared as one text. The
  // underscore and hyphen in the key must reach the link unescaped.
  Result<std::string> public_key(const Json&) override { return std::string("KEY_-1"); }

  std::vector<std::uint16_t> started_on;
  bool running = false;
  // Also set directly by a test, to open the relay route without going through the relay action.
  bool enabled = false;
  int stops = 0;
  int resets = 0;
};

class MobileAction : public PhoneWorkspace {
 protected:
  // Neither of these belongs to context_, so both would carry over into the next test of this
  // process if they were not cleared here.
  void TearDown() override {
    set_relay_control(nullptr);
    clear_pending_pairing();
    PhoneWorkspace::TearDown();
  }
  Result<Json> act(const std::string& action, const Json& payload = Json::object()) {
    return mobile_action(context_, action, payload);
  }
  // The icon is fetched without a token, so this check works before a phone has been paired.
  bool answers(std::uint16_t port) { return http_request(port, "GET", "/icon.svg").status == 200; }
  // Polls, because a port may still accept for a moment after the server was told to stop. It
  // tries up to 100 times, 50 ms apart, so about 5 seconds pass before it gives up with false.
  // Each descriptor that did connect is closed before the next try.
  bool refuses(std::uint16_t port) {
    for (int i = 0; i < 100; ++i) {
      int fd = connect_loopback(port);
      if (fd < 0) return true;
      ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(MobileAction, StatusOfAFreshWorkspace) {
  auto status = act("status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["enabled"], false);
  EXPECT_EQ((*status)["port"], 7731);
  EXPECT_EQ((*status)["running"], false);
  EXPECT_EQ((*status)["devices"], Json::array());
  EXPECT_EQ((*status)["relay"], Json({{"enabled", false}, {"state", relay_state_off()}}));
  EXPECT_EQ((*status)["relayAvailable"], false);
  EXPECT_EQ(act("other").error().message, "Unknown phone action");
  // Action names are matched with their case, so "Status" is as unknown as "other".
  EXPECT_EQ(act("Status").error().message, "Unknown phone action");
  // Reading the status must not create the record: port 7731 and the other values above are
  // defaults, not stored ones.
  EXPECT_FALSE(record("mobile-access"));
}

TEST_F(MobileAction, EnableStartsAndStopsTheServerOnItsPort) {
  velmar::testing::ReservedLoopbackPort reserved;
  auto port = static_cast<std::uint16_t>(reserved.port());
  auto on = act("enable", Json{{"on", true}, {"port", port}});
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_EQ((*on)["enabled"], true);
  EXPECT_EQ((*on)["port"], port);
  EXPECT_TRUE(answers(port));
  auto stored = record("mobile-access");
  ASSERT_TRUE(stored);
  // The count pins the shape of the record, so a field added to it is noticed here.
  EXPECT_EQ(stored->size(), 4u);
  EXPECT_EQ((*stored)["port"], port);
  EXPECT_TRUE(stored->contains("homeNetwork"));
  EXPECT_EQ((*act("status"))["running"], true);

  // Ports outside 1024-65535 and fractions keep the port in use.
  for (const Json& other : {Json(80), Json(8080.5), Json("9000"), Json(70000)}) {
    // 80 lies below the range and 70000 above it, 8080.5 is not whole and "9000" is text. None of
    // them is an error: the request succeeds and the server stays where it was.
    auto kept = act("enable", Json{{"on", true}, {"port", other}});
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["port"], port) << other.dump();
  }

  // Set before the switch-off, so that the last check of this test can show that the code was
  // dropped with it.
  ASSERT_TRUE(set_pending_pairing("ABCD2345"));
  auto off = act("enable", Json{{"port", port}});  // "on" missing: off
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_TRUE(refuses(port));
  EXPECT_EQ((*record("mobile-access"))["enabled"], false);
  EXPECT_EQ(act("pairCode", Json{{"via", "tailscale"}}).error().message, "Switch phone access on first");
  // pair_phone is called directly on the locked store, because the server that would take the
  // request is stopped by now.
  auto locked = store::lock_workspace(context_.services.store);
  EXPECT_FALSE(pair_phone(Json{{"code", "ABCD2345"}}, "127.0.0.1", locked->store()));  // the code went with it
}

TEST_F(MobileAction, StartOnAnotherPortMovesTheServerAndATakenPortFails) {
  velmar::testing::ReservedLoopbackPort reserved_first, reserved_second;
  auto first = static_cast<std::uint16_t>(reserved_first.port());
  ASSERT_TRUE(act("enable", Json{{"on", true}, {"port", first}}));
  auto second = static_cast<std::uint16_t>(reserved_second.port());
  ASSERT_TRUE(act("enable", Json{{"on", true}, {"port", second}}));
  EXPECT_TRUE(answers(second));
  EXPECT_TRUE(refuses(first));
  // Stop and start again at once: the start waits for the port.
  stop_phone_page_server();
  ASSERT_TRUE(start_phone_page_server(context_, second));
  EXPECT_TRUE(answers(second));

  // Port 0 lets the system choose one. The listener keeps it until the close below, so the enable
  // in between cannot bind it.
  auto holder = velmar::testing::listen_on_loopback(0);
  ASSERT_GE(holder.fd, 0);
  // Two tries 10 ms apart keep the expected failure short. Waiting for a port is wanted elsewhere,
  // as in the restart above.
  phone_server_options().bind_attempts = 2;
  phone_server_options().bind_interval = 10ms;
  auto taken = act("enable", Json{{"on", true}, {"port", holder.port}});
  ::close(holder.fd);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Port " + std::to_string(holder.port) + " is in use; choose another");
  EXPECT_EQ((*record("mobile-access"))["port"], second);  // nothing written
}

TEST_F(MobileAction, PairCodeRoutesAndTheCodeItReplaces) {
  velmar::testing::ReservedLoopbackPort reserved;
  auto port = static_cast<std::uint16_t>(reserved.port());
  ASSERT_TRUE(act("enable", Json{{"on", true}, {"port", port}}));
  ASSERT_TRUE(set_pending_pairing("ABCD2345"));
  // A payload that names no route is answered like a request for the plain home network.
  auto plain = act("pairCode", Json::object());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "Pairing over the plain home network is no longer offered; use Velmar's encrypted connection or Tailscale");
  {
    // The refused request has already dropped the earlier code, so ABCD2345 pairs no phone any
    // more. The braces release the workspace lock before the next action runs.
    auto locked = store::lock_workspace(context_.services.store);
    EXPECT_FALSE(pair_phone(Json{{"code", "ABCD2345"}}, "127.0.0.1", locked->store()));
  }
  // Depends on the machine: where a Tailscale address exists this refusal cannot be expected, so
  // the check is left out there.
  if (!tailscale_ip()) {
    EXPECT_EQ(act("pairCode", Json{{"via", "tailscale"}}).error().message, "Tailscale is not running on this computer");
  }
  EXPECT_EQ(act("pairCode", Json{{"via", "relay"}}).error().message, kRelayUnavailable);

  auto relay = std::make_shared<RecordingRelay>();
  set_relay_control(relay);
  // The relay route has two different refusals. Without a relay control it is unavailable; with
  // one whose pairing says it is not enabled, the caller is told to switch it on.
  EXPECT_EQ(act("pairCode", Json{{"via", "relay"}}).error().message, "Switch on phone access through Velmar first");
  relay->enabled = true;
  auto code = act("pairCode", Json{{"via", "relay"}, {"lang", "de"}});
  ASSERT_TRUE(code) << code.error().message;
  std::string c = (*code)["code"];
  EXPECT_EQ(c.size(), 8u);
  // The key and the pairing code come after the #, a part that browsers do not send to the server
  // they open. The address checked next is the same link without that part.
  EXPECT_EQ((*code)["link"], "https://relay.example/p/PAIR1/#k=KEY_-1&pair=" + c + "&lang=de");
  EXPECT_EQ((*code)["address"], "https://relay.example/p/PAIR1/");
  EXPECT_EQ((*code)["secure"], true);
  EXPECT_EQ((*code)["via"], "relay");
  EXPECT_EQ((*code)["expiresIn"], 600);
  EXPECT_EQ((*code)["qr"], pairing_qr_svg((*code)["link"].get<std::string>()));
  // Only a known language in lower case is added to the link. Any other value is left out
  // silently, and the code is issued all the same.
  for (const char* lang : {"DE", "sk", ""}) {
    auto other = act("pairCode", Json{{"via", "relay"}, {"lang", lang}});
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["link"].get<std::string>().find("&lang"), std::string::npos) << lang;
  }
  // The newest code pairs a phone through the running server.
  auto newest = act("pairCode", Json{{"via", "relay"}});
  // The empty argument is the token: a phone has none before this answer. The calls in the loop
  // above have each replaced the code before them, so an earlier one would be refused here.
  auto paired = http_request(port, "POST", "/api/pair", "",
                             Json{{"code", (*newest)["code"]}, {"name", "Pixel"}}.dump());
  EXPECT_EQ(paired.status, 200) << paired.body;

  auto status = act("status");
  ASSERT_EQ((*status)["devices"].size(), 1u);
  EXPECT_EQ((*status)["devices"][0]["name"], "Pixel");
  EXPECT_FALSE((*status)["devices"][0].contains("hash"));
  // An id that is not text matches no device. The answer is the unchanged list rather than an
  // error.
  auto none = act("revoke", Json{{"id", 5}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_array());
  EXPECT_EQ(none->size(), 1u);
  auto revoked = act("revoke", Json{{"id", (*status)["devices"][0]["id"]}});
  ASSERT_TRUE(revoked);
  EXPECT_EQ(*revoked, Json::array());
}

TEST_F(MobileAction, RelaySwitchStartsPhoneAccessFirst) {
  EXPECT_EQ(act("relay", Json{{"on", true}}).error().message, kRelayUnavailable);
  EXPECT_EQ(act("relayReset").error().message, kRelayUnavailable);
  auto relay = std::make_shared<RecordingRelay>();
  set_relay_control(relay);
  velmar::testing::ReservedLoopbackPort reserved;
  auto port = static_cast<std::uint16_t>(reserved.port());
  // The record exists but is switched off, so the relay action has to start phone access itself
  // and take the port from here.
  put(Json{{"id", "mobile-access"}, {"enabled", false}, {"port", port}});
  auto on = act("relay", Json{{"on", true}});
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_EQ((*on)["relay"], true);
  EXPECT_EQ((*on)["state"]["running"], true);
  // Started once, and on the very port the phone server listens on.
  EXPECT_EQ(relay->started_on, std::vector<std::uint16_t>{port});
  EXPECT_TRUE(answers(port));
  EXPECT_EQ((*record("mobile-access"))["enabled"], true);

  // Only the boolean true switches the relay on. The text "yes" counts as off, just as a missing
  // "on" does for enable.
  auto off = act("relay", Json{{"on", "yes"}});
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["relay"], false);
  EXPECT_EQ(relay->stops, 1);
  EXPECT_FALSE(relay->enabled);
  EXPECT_TRUE(answers(port));  // the phone server stays
  EXPECT_EQ(*act("relayReset"), Json({{"relay", false}}));
  EXPECT_EQ(relay->resets, 1);
}

TEST_F(MobileAction, SupervisorStartsOnlyWhatTheRecordsSwitchedOn) {
  auto relay = std::make_shared<RecordingRelay>();
  set_relay_control(relay);
  run_phone_access_supervisor(context_);
  EXPECT_FALSE(running_phone_port());
  EXPECT_FALSE(record("mobile-access"));

  velmar::testing::ReservedLoopbackPort reserved;
  auto port = static_cast<std::uint16_t>(reserved.port());
  // The text "true" is not the boolean, so phone access stays off. The relay then stays off too,
  // although its own record says enabled.
  put(Json{{"id", "mobile-access"}, {"enabled", "true"}, {"port", port}});
  put(Json{{"id", "mobile-relay"}, {"enabled", true}});
  run_phone_access_supervisor(context_);
  EXPECT_FALSE(running_phone_port());
  EXPECT_TRUE(relay->started_on.empty());

  // The null homeNetwork is to be filled in with the present prefix, if there is one, and the
  // unknown field has to survive the rewrite. The relay starts because its record says enabled;
  // the flag inside RecordingRelay is still false.
  put(Json{{"id", "mobile-access"}, {"enabled", true}, {"port", port}, {"homeNetwork", nullptr}, {"extra", 1}});
  run_phone_access_supervisor(context_);
  EXPECT_EQ(running_phone_port(), port);
  EXPECT_TRUE(answers(port));
  EXPECT_EQ(relay->started_on, std::vector<std::uint16_t>{port});
  auto stored = record("mobile-access");
  EXPECT_EQ((*stored)["extra"], 1);
  EXPECT_EQ((*stored)["homeNetwork"], home_network_prefix() ? Json(*home_network_prefix()) : Json(nullptr));

  // A prefix that is already stored is kept, even if the computer is on another network now. The
  // server is already running when the supervisor is called this time.
  put(Json{{"id", "mobile-access"}, {"enabled", true}, {"homeNetwork", "10.0.0"}, {"port", port}});
  run_phone_access_supervisor(context_);
  EXPECT_EQ((*record("mobile-access"))["homeNetwork"], "10.0.0");
}

// The pairing link read back from the QR image by a real decoder.
TEST(PairingQr, DecodesBackToTheLink) {
  velmar::testing::TempDir dir("velmar-phone-qr");
  const std::string link = "https://relay.example/p/abcdefghijklmnop/#k=BPr1bXx2y3z4a5b6c7d8e9f0g1h2i3j4k5l6m7n8o9p0q1r2s3t4u5"
                           "v6w7x8y9z0A1B2C3D4E5F6G7H8I9J0&pair=ABCD2345&lang=cs";
  std::string svg = pairing_qr_svg(link);
  ASSERT_FALSE(svg.empty());
  // With position 0 rfind can match only at the very start, so this is a prefix test.
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"yes\"?>", 0), 0u);
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  EXPECT_NE(svg.find("<path fill=\"#000\" d=\"M"), std::string::npos);
  // The 7 skips width=" itself, and stoi then reads digits up to the closing quote.
  auto width_at = svg.find("width=\"") + 7;
  EXPECT_GE(std::stoi(svg.substr(width_at)), 220);
  velmar::testing::write_file(dir / "qr.svg", svg);

  // The decoder needs pixels, so the SVG is turned into a PNG first. Both programs have to be
  // installed: without them the test fails, it is not skipped.
  platform::ProcessSpec render;
  render.program = "rsvg-convert";
  render.args = {"-o", (dir / "qr.png").string(), (dir / "qr.svg").string()};
  auto rendered = platform::run_process(render);
  ASSERT_TRUE(rendered && rendered->succeeded()) << (rendered ? rendered->standard_error : rendered.error().message);
  platform::ProcessSpec decode;
  decode.program = "zbarimg";
  decode.args = {"--raw", "-q", (dir / "qr.png").string()};
  auto decoded = platform::run_process(decode);
  ASSERT_TRUE(decoded && decoded->succeeded()) << (decoded ? decoded->standard_error : decoded.error().message);
  // The decoder ends its output with a line break, which is not part of the link.
  EXPECT_EQ(decoded->standard_output, link + "\n");

  EXPECT_EQ(pairing_qr_svg(std::string(8000, 'x')), "");  // beyond the largest symbol
}

}  // namespace
}  // namespace velmar::phone::testing
