// The relay connection end to end: the computer's loop against a loopback
// relay stand-in, a phone played by the test, and a loopback stand-in of the
// phone server.
#include <gtest/gtest.h>

#include <thread>

#include "base/digest.h"
#include "health/workspace_services.h"
#include "phone_server_stand_in.h"
#include "relay/envelope.h"
#include "relay/forwarding.h"
#include "relay/p256.h"
#include "relay/page_bundle.h"
#include "relay/relay_base64.h"
#include "relay/relay_service.h"
#include "relay_stand_in.h"
#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::relay {
namespace {

using Json = nlohmann::json;
using testing::PhoneServerStandIn;
using testing::RelayStandIn;

// Waits for a condition outside the stand-ins (20 s at most).
bool eventually(const std::function<bool()>& test) {
  for (int i = 0; i < 2'000; ++i) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last pause, so that a condition met during it still counts.
  return test();
}

// The phone's side: its own key pair, "hello", sealed requests in chunks.
struct TestPhone {
  RelaySecretKey scalar{};
  std::string pub;
  // Shared by both directions; the label passed when sealing and opening tells them apart.
  PhoneKey key{};

  TestPhone(const std::string& pair, const std::string& computer_public) {
    // Random bytes can be zero or reach the order of the curve, neither of which is a private key,
    // so they are drawn again until they fit.
    do random_bytes(scalar.data(), scalar.size());
    while (!is_valid_p256_scalar(scalar));
    pub = relay_base64_encode(*p256_public_point(scalar));
    // The computer reaches the same value from its own scalar and the "pub" sent in the hello, so
    // the key itself does not travel.
    auto shared = p256_shared_x(scalar, *relay_base64_decode(computer_public));
    // The pair id goes in as the salt: the same two key pairs under another pair id give another
    // key.
    key = *hkdf_sha256_32(pair, *shared, kRelayKeyInfo);
  }
  std::string hello(const std::string& c) const { return Json{{"t", "hello"}, {"c", c}, {"pub", pub}}.dump(); }
  // The nonce is new on each call, so sealing a request twice gives two different texts. A test
  // that wants a replay has to keep the sealed text and send that again.
  std::string seal(const Json& request) const {
    std::string nonce(12, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
    return *seal_relay_text(key, kFromPhone, nonce, request.dump());
  }
  // The sealed text as "msg" frames of `pieces` chunks.
  static std::vector<std::string> frames(const std::string& c, const std::string& id, const std::string& sealed,
                                         size_t pieces) {
    std::vector<std::string> out;
    // Rounded up so that the pieces cover the whole text: 10 characters in 3 pieces are cut as 4,
    // 4 and 2. For very short texts a piece may start behind the end, where substr would throw;
    // the min below turns it into an empty piece.
    const size_t size = (sealed.size() + pieces - 1) / pieces;
    for (size_t i = 0; i < pieces; ++i)
      out.push_back(Json{{"t", "msg"}, {"c", c}, {"d", id + ":" + std::to_string(i) + ":" + std::to_string(pieces) + ":" +
                                                            sealed.substr(std::min(sealed.size(), i * size), size)}}
                        .dump());
    return out;
  }
};

Json request_of(const std::string& id, const std::string& path = "/api/state") {
  // The clock gives seconds and the request carries milliseconds. The fixed bearer value lets a
  // test see that headers reach the phone server.
  return Json{{"id", id}, {"ts", static_cast<int64_t>(store::unix_now_secs()) * 1000}, {"m", "GET"}, {"p", path},
              {"h", {{"authorization", "Bearer t"}}}, {"b", ""}};
}

class RelayConnectionTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    services_ = health::new_workspace_services(open(), root());
    auto link = relay_pairing_link(services_);
    ASSERT_TRUE(link);
    link_ = *link;
    std::vector<PhoneAppFont> fonts{{"plus-jakarta-sans-latin-400-normal.woff2", "font"}};
    // The source is installed outside the fixture and outlives this method, so it keeps its own
    // copy of the fonts; TearDown takes it out again.
    install_relay_page_source([fonts] {
      return RelayPageFiles{relay_bundle_files("<html/>", "{}", "<svg/>", "a", "b", fonts), "connect-src 'self'"};
    });
  }
  void TearDown() override {
    // Stopping is only a request, and the loop's thread may still be busy when this returns.
    stop_relay_connection(state_);
    // The loop works on this fixture's state: it must be gone first.
    EXPECT_TRUE(eventually([&] { return state_.loops.load() == 0; }));
    install_relay_page_source(nullptr);
    StoreTest::TearDown();
  }

  testing::RelayExpectation expectation() {
    auto stored = pairing();
    // The hash is taken over the public key in its base64 text form, not over the decoded bytes.
    return {link_.pair, sha256_hex(link_.public_key), stored.secret()};
  }
  RelayPairing pairing() {
    // The lock lasts only for this call, and the pairing is returned by value. If none is stored,
    // one is created, so calling this after a reset brings a new pairing into being.
    auto guard = store::lock_workspace(services_.store);
    return *load_or_create_relay_pairing(guard->store());
  }
  void point_at(const std::string& server) {
    auto guard = store::lock_workspace(services_.store);
    auto record = load_or_create_relay_pairing(guard->store())->record;
    // Only the address changes; pair id, key and secret are written back as they were, so the link
    // taken in SetUp stays valid.
    record["server"] = server;
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::settings, record));
  }
  void start(uint16_t port, RelayLoopOptions options = {}) {
    // TearDown waits on this state, so a loop started with another one would go unnoticed and
    // could outlive the fixture.
    options.state = &state_;
    ASSERT_TRUE(start_relay_connection(services_, port, std::move(options)));
  }
  static std::vector<Json> frames_of(RelayStandIn& relay, const std::string& type) {
    std::vector<Json> found;
    for (const std::string& text : relay.frames()) {
      Json frame = Json::parse(text);
      if (frame["t"] == type) found.push_back(frame);
    }
    return found;
  }
  // The answers that came back for the phone, opened, by request id.
  std::map<std::string, Json> answers(RelayStandIn& relay, const TestPhone& phone) {
    // Collected over all connections by request id alone, so the requests of one test need
    // distinct ids.
    std::map<std::string, std::vector<std::optional<std::string>>> parts;
    for (const Json& frame : frames_of(relay, "msg")) {
      const std::string d = frame["d"];
      auto line = parse_chunk_line(d);
      if (!line) continue;
      auto& slots = parts[line->id];
      // The parser accepts only an index below the count, so after the resize the slot exists.
      slots.resize(line->count);
      slots[line->index] = std::string(line->chunk);
    }
    std::map<std::string, Json> out;
    for (auto& [id, slots] : parts) {
      bool complete = std::all_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); });
      // This is polled while chunks are still coming in; an unfinished answer is left for a later
      // call.
      if (!complete) continue;
      // A text that does not open with this phone's key and the computer's label is left out, and
      // the waiting test then runs into its time limit.
      auto opened = open_relay_text(phone.key, kFromComputer, join_relay_chunks(slots));
      if (opened) out[id] = Json::parse(*opened);
    }
    return out;
  }

  // A pause that only records its length; after `stop_after` pauses it stops the relay.
  RelayLoopOptions recording(size_t stop_after = SIZE_MAX) {
    RelayLoopOptions options;
    options.sleep = [this, stop_after](std::chrono::seconds wait) {
      // The pause runs on the loop's thread while the test reads the list from its own.
      std::lock_guard lock(waits_mutex_);
      waits_.push_back(static_cast<int>(wait.count()));
      // Stopping from inside the pause keeps a further one from being recorded, so the test can
      // compare the complete list. With the default of SIZE_MAX this does not happen.
      if (waits_.size() == stop_after) stop_relay_connection(state_);
      waited_.notify_all();
    };
    return options;
  }
  bool wait_for_pauses(size_t count) {
    std::unique_lock lock(waits_mutex_);
    // The condition is checked before waiting, so pauses recorded before this call are not missed.
    return waited_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_.size() >= count; });
  }
  std::vector<int> pauses() {
    std::lock_guard lock(waits_mutex_);
    return waits_;
  }
  void finish() {
    // The loop must have ended before the list is cleared, or a late pause would show up in the
    // next run on the same fixture.
    stop_relay_connection(state_);
    EXPECT_TRUE(eventually([&] { return state_.loops.load() == 0; }));
    std::lock_guard lock(waits_mutex_);
    waits_.clear();
  }

  health::WorkspaceServices services_;
  RelayPairingLink link_;
  // The loop works through a pointer to this, so it has to stay alive until the count of loops is
  // back at zero.
  RelayRuntimeState state_;
  // Guards the list of pauses, which the loop's thread fills and the test reads.
  std::mutex waits_mutex_;
  std::condition_variable waited_;
  std::vector<int> waits_;
};

TEST_F(RelayConnectionTest, APhoneRequestTravelsSealedToThePhoneServerAndBack) {
  RelayStandIn relay(expectation());
  PhoneServerStandIn server;
  point_at(relay.address());
  start(server.port());
  // The announcement of the page bundle serves as the sign that the session is up.
  ASSERT_TRUE(relay.wait_for([&] { return !frames_of(relay, "bundle-have").empty(); }));
  EXPECT_TRUE(eventually([&] { return state_.connected.load(); }));
  const Json status = relay_status(state_);
  EXPECT_EQ(status, Json({{"running", true}, {"connected", true}, {"error", ""}}));
  const std::string hash = frames_of(relay, "bundle-have")[0]["hash"];
  EXPECT_EQ(hash.size(), 64u);

  TestPhone phone(link_.pair, link_.public_key);
  // Before its hello, a phone's message is dropped; junk and data frames are ignored.
  const std::string early = phone.seal(request_of("1"));
  for (const std::string& frame : TestPhone::frames("p1", "1", early, 1)) relay.inject(frame);
  relay.inject("not json");
  relay.inject("{\"t\":\"pc\",\"online\":true}");
  relay.inject("{\"t\":\"msg\"}", true);
  relay.inject(phone.hello("p1"));
  // Kept in a variable because the same text is sent again further down, cut differently.
  const std::string sealed = phone.seal(request_of("2"));
  for (const std::string& frame : TestPhone::frames("p1", "2", sealed, 3)) relay.inject(frame);
  ASSERT_TRUE(relay.wait_for([&] { return answers(relay, phone).contains("2"); }));
  const Json answer = answers(relay, phone)["2"];
  EXPECT_EQ(answer["s"], 200);
  EXPECT_EQ(*relay_base64_decode(answer["b"].get<std::string>()), "{\"ok\":true}");
  // One request, not two: the message sent before the hello did not reach the phone server.
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].target, "/api/state");
  EXPECT_EQ(server.seen()[0].header("authorization").value_or(""), "Bearer t");
  EXPECT_FALSE(answers(relay, phone).contains("1"));

  // The same sealed text again is dropped; the next request is answered.
  for (const std::string& frame : TestPhone::frames("p1", "2", sealed, 1)) relay.inject(frame);
  relay.inject("{\"t\":\"bundle-need\"}");
  relay.inject("{\"t\":\"bundle-need\"}");
  // Request 3 also marks the end of the batch: it goes in last, so its answer is the moment to
  // check what became of the frames before it.
  for (const std::string& frame : TestPhone::frames("p1", "3", phone.seal(request_of("3", "/api/chat")), 2))
    relay.inject(frame);
  ASSERT_TRUE(relay.wait_for([&] { return answers(relay, phone).contains("3"); }));
  // Requests 2 and 3. The repeat came as one chunk instead of three and was still recognised, so
  // what is remembered does not depend on how a text was cut.
  EXPECT_EQ(server.seen().size(), 2u);
  auto bundles = frames_of(relay, "bundle");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0], bundles[1]);
  EXPECT_EQ(bundles[0]["hash"], hash);
  // The five fixed files and the one font given in SetUp.
  EXPECT_EQ(bundles[0]["files"].size(), 6u);

  // After "close" the phone's messages are dropped again.
  relay.inject("{\"t\":\"close\",\"c\":\"p1\"}");
  for (const std::string& frame : TestPhone::frames("p1", "4", phone.seal(request_of("4")), 1)) relay.inject(frame);
  // The same phone under a new connection name. Its key pair is unchanged, so one key still opens
  // all the answers.
  relay.inject(phone.hello("p2"));
  for (const std::string& frame : TestPhone::frames("p2", "5", phone.seal(request_of("5")), 1)) relay.inject(frame);
  ASSERT_TRUE(relay.wait_for([&] { return answers(relay, phone).contains("5"); }));
  EXPECT_FALSE(answers(relay, phone).contains("4"));
  for (const Json& frame : frames_of(relay, "msg")) {
    const std::string d = frame["d"];
    // An answer goes back to the connection that asked: chunks of request 5 to "p2", all others to
    // "p1".
    EXPECT_EQ(frame["c"], d.starts_with("5:") ? "p2" : "p1");
  }
}

TEST_F(RelayConnectionTest, AReconnectionStartsPhonesAfreshButRemembersAcceptedRequests) {
  RelayStandIn relay(expectation());
  PhoneServerStandIn server;
  point_at(relay.address());
  start(server.port(), recording());  // no pause between connections
  ASSERT_TRUE(relay.wait_for([&] { return relay.accepted() == 1 && frames_of(relay, "bundle-have").size() == 1; }));
  TestPhone phone(link_.pair, link_.public_key);
  relay.inject(phone.hello("p1"));
  const std::string answered = phone.seal(request_of("a"));
  for (const std::string& frame : TestPhone::frames("p1", "a", answered, 1)) relay.inject(frame);
  ASSERT_TRUE(relay.wait_for([&] { return answers(relay, phone).contains("a"); }));
  // Half a message, then the relay closes the connection.
  const std::string half = phone.seal(request_of("b"));
  // Only slot 0 of 2 is sent, so the message is still open when the connection ends.
  relay.inject(TestPhone::frames("p1", "b", half, 2)[0]);
  relay.drop();
  ASSERT_TRUE(relay.wait_for([&] { return relay.accepted() == 2 && frames_of(relay, "bundle-have").size() == 2; }));
  auto haves = frames_of(relay, "bundle-have");
  EXPECT_EQ(haves[0], haves[1]);
  // Without a new hello nothing is taken; the second half alone completes nothing.
  relay.inject(TestPhone::frames("p1", "b", half, 2)[1]);
  relay.inject(phone.hello("p1"));
  // Had slot 0 survived the reconnection, this chunk would complete "b" and the phone server would
  // see it.
  relay.inject(TestPhone::frames("p1", "b", half, 2)[1]);
  for (const std::string& frame : TestPhone::frames("p1", "a", answered, 1)) relay.inject(frame);  // a replay
  for (const std::string& frame : TestPhone::frames("p1", "c", phone.seal(request_of("c")), 1)) relay.inject(frame);
  ASSERT_TRUE(relay.wait_for([&] { return answers(relay, phone).contains("c"); }));
  // A third entry would mean that the replay of "a" was forwarded, that is, that the accepted
  // requests were forgotten with the connection.
  EXPECT_EQ(server.seen().size(), 2u);  // "a" and "c" only
  EXPECT_FALSE(answers(relay, phone).contains("b"));
  finish();
}

TEST_F(RelayConnectionTest, ARefusedSecretIsReportedAndRetried) {
  testing::RelayExpectation wrong = expectation();
  wrong.secret = "another";
  RelayStandIn relay(wrong);
  point_at(relay.address());
  start(1, recording());
  // A second refusal proves that the loop tried again after the first.
  ASSERT_TRUE(relay.wait_for([&] { return relay.refused() >= 2; })) << relay.refused() << " " << relay_status(state_);
  EXPECT_TRUE(eventually([&] { return !relay_status(state_)["error"].get<std::string>().empty(); }));
  const Json status = relay_status(state_);
  // A refusal does not end the loop: it counts as running until it is stopped.
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["connected"], false);
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("Relay unreachable: ")) << status;
  // The message is there for whoever reads the status, so it must not repeat the secret.
  EXPECT_EQ(status["error"].get<std::string>().find(pairing().secret()), std::string::npos);
  stop_relay_connection(state_);
  EXPECT_EQ(relay_status(state_)["running"], false);
  finish();
}

TEST_F(RelayConnectionTest, PausesDoubleAfterFailuresAndRestartAfterAConnection) {
  for (bool reachable : {false, true}) {
    std::optional<RelayStandIn> relay;
    if (reachable) {
      relay.emplace(expectation());
      // The connection succeeds and ends at once, which still counts as a connection and sets the
      // pause back to its start.
      relay->close_on_accept(true);
      point_at(relay->address());
    } else {
      const uint16_t closed = [] {
        PhoneServerStandIn gone;
        return gone.port();
      }();
      point_at("http://127.0.0.1:" + std::to_string(closed));
    }
    start(1, recording(8));
    ASSERT_TRUE(wait_for_pauses(8));
    // Without a connection the pause doubles from 2 s up to 32 s, and the next step, 64, is held
    // at 60. With a connection before each pause it stays at 2.
    if (reachable)
      EXPECT_EQ(pauses(), std::vector<int>({2, 2, 2, 2, 2, 2, 2, 2}));
    else
      EXPECT_EQ(pauses(), std::vector<int>({2, 4, 8, 16, 32, 60, 60, 60}));
    // Both rounds use the same fixture, so the loop must be over and the list empty before the
    // second begins.
    finish();
  }
}

TEST_F(RelayConnectionTest, TheStatusTellsWhenTheNextTryComes) {
  const uint16_t closed = [] {
    PhoneServerStandIn gone;
    return gone.port();
  }();
  point_at("http://127.0.0.1:" + std::to_string(closed));
  constexpr int64_t kNow = 1'800'000'000;
  // Moved on by the pause and read through now_secs, possibly on different threads.
  std::atomic<int64_t> now{kNow};
  std::vector<Json> seen;  // the status during each pause
  RelayLoopOptions options;
  options.now_secs = [&] { return now.load(); };
  options.sleep = [&](std::chrono::seconds wait) {
    std::lock_guard lock(waits_mutex_);
    // Taken inside the pause, since the time of the next try is only shown while one is pending.
    seen.push_back(relay_status(state_));
    // Moved after the status was taken, so the recorded time belongs to the pause just starting.
    now += wait.count();  // the clock moves on by the pause
    if (seen.size() == 3) stop_relay_connection(state_);
    waits_.push_back(static_cast<int>(wait.count()));
    waited_.notify_all();
  };
  start(1, std::move(options));
  ASSERT_TRUE(wait_for_pauses(3));
  // The callbacks refer to locals of this test, so the loop has to end before they go out of
  // scope.
  EXPECT_TRUE(eventually([&] { return state_.loops.load() == 0; }));
  std::lock_guard lock(waits_mutex_);
  ASSERT_EQ(seen.size(), 3u);
  // Pauses of 2, 4 and 8 s, each starting when the one before ended.
  const std::vector<int64_t> expected{kNow + 2, kNow + 2 + 4, kNow + 2 + 4 + 8};
  for (size_t i = 0; i < seen.size(); ++i) {
    // A point on the loop's clock, not a remaining time: 2, 6 and 14 s after kNow.
    EXPECT_EQ(seen[i]["retryAt"], expected[i]) << seen[i];
    EXPECT_EQ(seen[i]["connected"], false);
    EXPECT_TRUE(seen[i]["error"].get<std::string>().starts_with("Relay unreachable: ")) << seen[i];
  }
  // Stopped, there is no next try to show.
  EXPECT_FALSE(relay_status(state_).contains("retryAt")) << relay_status(state_);
}

TEST_F(RelayConnectionTest, WssWithTheTestAuthority) {
  RelayStandIn relay(expectation(), dir_.path());
  ASSERT_TRUE(relay.tls_ok());
  ::setenv("VELMAR_TEST_RELAY_AUTHORITY", relay.ca_file().c_str(), 1);
  point_at(relay.address());
  start(1);
  EXPECT_TRUE(relay.wait_for([&] { return !frames_of(relay, "bundle-have").empty(); }));
  EXPECT_TRUE(eventually([&] { return state_.connected.load(); }));
  stop_relay_connection(state_);
  // Stopping ends the connection without waiting for a frame.
  EXPECT_FALSE(state_.connected.load());
  ::unsetenv("VELMAR_TEST_RELAY_AUTHORITY");
}

TEST_F(RelayConnectionTest, AnUntrustedCertificateIsRefused) {
  RelayStandIn relay(expectation(), dir_.path());
  ASSERT_TRUE(relay.tls_ok());
  point_at(relay.address());
  start(1);
  EXPECT_TRUE(eventually([&] { return relay_status(state_)["error"].get<std::string>().starts_with("Relay unreachable"); }));
  EXPECT_EQ(relay.accepted(), 0);
}

TEST_F(RelayConnectionTest, AResetAsksTheRelayToForgetThePairingAndDeletesIt) {
  RelayStandIn relay(expectation());
  point_at(relay.address());
  // Copied now, because the reset deletes the stored pairing that the checks below compare with.
  const RelayPairing before = pairing();
  start(1);
  ASSERT_TRUE(relay.wait_for([&] { return relay.accepted() == 1; }));
  ASSERT_TRUE(unregister_relay_pairing(services_, state_));
  ASSERT_EQ(relay.removals().size(), 1u);
  EXPECT_EQ(Json::parse(relay.removals()[0]), Json({{"pair", before.pair()}, {"secret", before.secret()}}));
  // The reset also ends the running loop.
  EXPECT_EQ(relay_status(state_)["running"], false);
  {
    // Kept in a block of its own, because point_at takes the same lock again below.
    auto guard = store::lock_workspace(services_.store);
    // The outer value says that reading worked, the inner one that no such entity exists.
    EXPECT_FALSE(*store::read_entity(guard->store(), store::EntityKind::settings, "mobile-relay"));
  }
  // With the relay unreachable the reset still succeeds; a new pairing follows.
  point_at("http://127.0.0.1:1");
  // The first pairing is gone, so point_at has just created another for this reset to delete.
  ASSERT_TRUE(unregister_relay_pairing(services_, state_));
  auto next = relay_pairing_link(services_);
  ASSERT_TRUE(next);
  EXPECT_NE(next->pair, before.pair());
  // A new pairing starts switched off, whatever the old one was set to.
  EXPECT_EQ(pairing().record["enabled"], false);
}

TEST_F(RelayConnectionTest, SwitchingOnAndOffKeepsThePairing) {
  const std::string pair = link_.pair;
  auto on = set_relay_enabled(services_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->record["enabled"], true);
  EXPECT_EQ(pairing().pair(), pair);
  EXPECT_EQ(set_relay_enabled(services_, false)->record["enabled"], false);
  auto read = read_relay_pairing(services_);
  // Two levels: the read may fail, and it may succeed without finding a pairing.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->pair(), pair);
  EXPECT_EQ(relay_status(RelayRuntimeState{}), Json({{"running", false}, {"connected", false}, {"error", ""}}));
}

TEST(RelayWebsocketAddress, SchemesPortsAndPaths) {
  // Plain http passes here because the host is loopback; the last entry of the table below shows
  // it refused for another host.
  auto plain = relay_websocket_address("http://127.0.0.1", "P", "H");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tls);
  EXPECT_EQ(plain->port, 80);
  EXPECT_EQ(plain->target, "/ws/pc?pair=P&ph=H");
  auto secure = relay_websocket_address("https://relay.example.test:8443/base", "P", "H");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->host, "relay.example.test");
  EXPECT_EQ(secure->port, 8443);
  // A path in the address is kept and put in front of the websocket path.
  EXPECT_EQ(secure->target, "/base/ws/pc?pair=P&ph=H");
  EXPECT_EQ(relay_websocket_address("https://relay.example.test", "P", "H")->port, 443);
  // In order: no address, no scheme, a foreign scheme, no host, a port without a host, user data
  // before the host, port 0, a port above 65535, a port with a letter in it, and plain http to a
  // host that is not loopback.
  for (const char* bad : {"", "relay.example.test", "ftp://x", "https://", "https://:5", "https://u@h", "https://h:0",
                          "https://h:99999", "https://h:8x", "http://relay.example.test"})
    EXPECT_EQ(relay_websocket_address(bad, "P", "H").error().message, "Bad relay address") << bad;
  // A pair id with a space is refused rather than escaped into the target.
  EXPECT_FALSE(relay_websocket_address("https://h", "P Q", "H"));
}

}  // namespace
}  // namespace velmar::relay

namespace velmar::relay {
namespace {

TEST(RelaySessionSetUp, ErrorsBeforeAnyConnection) {
  RelayPairing good{new_relay_pairing_record()};
  RelayRuntimeState state;
  RelayLoopOptions options;
  options.state = &state;
  RecentRequests recent;
  // Changes one field on a copy of the good record, so each case fails for that field alone.
  auto with = [&](const char* key, nlohmann::json value) {
    RelayPairing changed = good;
    changed.record[key] = std::move(value);
    auto result = run_relay_session(changed, 0, 1, options, recent);
    return result ? std::string("connected") : result.error().message;
  };
  // Readable base64, but only three bytes, far too short for a P-256 key.
  EXPECT_EQ(with("key", "AAAA"), "Relay key damaged");
  EXPECT_EQ(with("server", "relay.example.test"), "Bad relay address");
  EXPECT_EQ(with("server", "http://relay.example.test"), "Bad relay address");  // no secret in the clear
  RelayPairing loopback = good;
  loopback.record["server"] = "http://127.0.0.1:1";
  loopback.record["secret"] = "line\nbreak";
  auto refused = run_relay_session(loopback, 0, 1, options, recent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Bad relay secret");
  // A tab is accepted where the line break was not, so the session gets as far as connecting and
  // fails there, as nobody listens on port 1.
  loopback.record["secret"] = "tab\tis fine";
  refused = run_relay_session(loopback, 0, 1, options, recent);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Relay unreachable: ")) << refused.error().message;
  EXPECT_FALSE(state.connected.load());
}

}  // namespace
}  // namespace velmar::relay
