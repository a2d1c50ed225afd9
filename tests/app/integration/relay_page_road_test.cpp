// The phone page away from home: Chromium loads it from a loopback stand-in
// of the relay service (from the page bundle the computer handed it), pairs
// through the relay's pairing link, opens a chat, sends and reads the
// agent's answer. Every request travels sealed: page → relay stand-in → the
// computer's own relay connection → the real phone server, and back.
#include "base/digest.h"
#include "phone/access_settings.h"
#include "phone_page_script.h"
#include "phone_server_fixture.h"
#include "relay/page_bundle.h"
#include "relay/relay_pairing.h"
#include "relay/relay_stand_in.h"

namespace velmar::app::testing {
namespace {

TEST_F(PhonePageTest, ThroughTheRelayPairsSendsAndShowsTheAnswer) {
  // The phone server on a port of its own; phone access on at that port.
  auto started = start_loopback_phone_server(*app_, "UNUSED00");
  ASSERT_TRUE(started) << started.error().message;
  const std::uint16_t port = *started;
  write("settings", phone::access_record(true, port, std::nullopt));

  // The relay pairing, pointed at the stand-in that expects its pair, key and secret.
  relay::RelayPairing pairing;
  {
    auto guard = lock();
    auto loaded = relay::load_or_create_relay_pairing(guard.store());
    ASSERT_TRUE(loaded) << loaded.error().message;
    pairing = *loaded;
  }
  auto public_key = relay::relay_public_key(pairing);
  ASSERT_TRUE(public_key);
  std::optional<relay::testing::RelayStandIn> relay;
  relay.emplace(relay::testing::RelayExpectation{pairing.pair(), sha256_hex(*public_key), pairing.secret()});
  relay->serve_pages(true);
  pairing.record["server"] = relay->address();
  write("settings", pairing.record);

  // Switched on from the window: the computer connects and hands over its page.
  auto on = call("mobile_action", {{"action", "relay"}, {"payload", {{"on", true}}}});
  ASSERT_TRUE(on.ok()) << (on.result ? on.result->error().message : "no answer");
  ASSERT_TRUE(relay->wait_for([&] { return relay->has_bundle(); }));
  auto code = call("mobile_action", {{"action", "pairCode"}, {"payload", {{"via", "relay"}, {"lang", "en"}}}});
  ASSERT_TRUE(code.ok()) << (code.result ? code.result->error().message : "no answer");
  const std::string link = code.value()["link"];
  ASSERT_TRUE(link.starts_with(relay->address() + "/p/" + pairing.pair() + "/#k=")) << link;

  auto run = run_script("relay_page.mjs", {link, "Careful Clara", (dir_ / "screens").string()});
  const auto frames = relay->frames();
  call("mobile_action", {{"action", "relay"}, {"payload", {{"on", false}}}});
  relay.reset();  // its connection gone, the computer's loop ends
  stop_loopback_phone_server();
  ASSERT_TRUE(run.ran) << run.output;
  ASSERT_TRUE(run.report.is_object()) << run.output;
  EXPECT_EQ(run.report.value("ok", false), true) << run.report.dump(2);
  // The answers came as sealed chunks from the computer's connection, and
  // the bundle held the phone server's own files.
  size_t answers = 0;
  Json bundle;
  for (const std::string& text : frames) {
    Json frame = Json::parse(text, nullptr, false);
    answers += frame.value("t", "") == "msg";
    if (frame.value("t", "") == "bundle") bundle = frame;
  }
  EXPECT_GT(answers, 3u);
  ASSERT_TRUE(bundle.is_object());
  EXPECT_EQ(bundle["files"].size(), 13u) << bundle["files"].dump().substr(0, 400);
  EXPECT_EQ(base64_decode(bundle["files"]["app.html"].value("b64", "")).value_or(""), phone::phone_page());
  EXPECT_TRUE(bundle["csp"].get<std::string>().find("connect-src 'self' wss://127.0.0.1:") != std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "screens" / "relay-chat-answer.png"));
}

// Without a browser too: from start-up on, the relay's bundle is made of
// the phone server's own page, files and policy.
TEST_F(IntegrationTest, TheRelayBundleHoldsThePhoneServersFiles) {
  start();
  const relay::RelayPageFiles files = relay::relay_page_files();
  EXPECT_EQ(files.phone_csp, phone::phone_content_security_policy());
  std::map<std::string, std::string> by_key;
  for (const auto& file : files.files) by_key[file.key] = file.type;
  for (const char* key : {"app.html", "manifest.webmanifest", "icon.svg", "icon-180.png", "icon-512.png"})
    EXPECT_TRUE(by_key.contains(key)) << key;
  const auto page = std::find_if(files.files.begin(), files.files.end(), [](const auto& f) { return f.key == "app.html"; });
  ASSERT_NE(page, files.files.end());
  EXPECT_EQ(page->bytes, phone::phone_page());
  EXPECT_EQ(page->type, "text/html; charset=utf-8");
  size_t fonts = 0;
  for (const phone::PhoneAsset& asset : phone::embedded_phone_assets())
    if (asset.name.starts_with("font/")) {
      ++fonts;
      EXPECT_EQ(by_key[std::string(asset.name)], "font/woff2") << asset.name;
    }
  EXPECT_EQ(files.files.size(), 5 + fonts);
}

}  // namespace
}  // namespace velmar::app::testing
