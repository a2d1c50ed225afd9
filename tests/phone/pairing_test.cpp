/*
 * Tests pairing below the HTTP layer, with the time passed in as a number instead of read from a
 * clock. set_pending_pairing puts one code in place, pair_phone checks a phone's code against it
 * under the workspace lock, stores the device and answers a token, and the device list functions
 * read the result back. The pending code and its failure counts are not part of the workspace, so
 * a test sets a new code whenever it needs fresh counts.
 */
#include "phone/pairing.h"

#include "base/digest.h"
#include "phone_fixture.h"

namespace velmar::phone::testing {
namespace {

// Given both when a code is set and when it is used, so its expiry can be tested to the second.
constexpr std::uint64_t kNow = 1'800'000'000;

class Pairing : public PhoneWorkspace {
 protected:
  // Holds the workspace lock for this one call only, so devices() can take it right afterwards.
  Result<std::string> pair(const Json& body, const std::string& address = "127.0.0.1", std::uint64_t now = kNow) {
    auto locked = store::lock_workspace(context_.services.store);
    EXPECT_TRUE(locked);
    return pair_phone(body, address, locked->store(), now);
  }
  Json devices() {
    auto locked = store::lock_workspace(context_.services.store);
    auto list = read_phone_devices(locked->store());
    EXPECT_TRUE(list);
    return *list;
  }
};

TEST_F(Pairing, CodesAndTokensUseTheirAlphabets) {
  for (int i = 0; i < 50; ++i) {
    auto code = random_text(8, kCodeAlphabet);
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(code.find_first_not_of(kCodeAlphabet), std::string::npos) << code;
  }
  auto token = random_text(48, kTokenAlphabet);
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of(kTokenAlphabet), std::string::npos);
  // A request for 100 characters gives 64: the length is capped, not refused.
  EXPECT_EQ(random_text(100, kTokenAlphabet).size(), 64u);
  EXPECT_NE(random_text(48, kTokenAlphabet), token);
}

TEST_F(Pairing, TheCodePairsOnceAndOnlyTheDigestIsStored) {
  EXPECT_EQ(pair(Json{{"code", "ABCD2345"}}).error().message, kPairingRefused);  // nothing pending
  ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
  // A space inside the code makes it wrong, while the next line shows that space around it and the
  // case of its letters do not matter. The failed try leaves the code usable.
  EXPECT_FALSE(pair(Json{{"code", "ABCD 2345"}}));
  auto token = pair(Json{{"code", "  abcd2345 \n"}, {"name", std::string(70, 'x')}});
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->size(), 48u);
  // Used up.
  EXPECT_EQ(pair(Json{{"code", "ABCD2345"}}).error().message, kPairingRefused);

  auto list = devices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["hash"], sha256_hex(*token));
  EXPECT_EQ(list[0]["name"], std::string(60, 'x'));
  EXPECT_EQ(list[0]["createdAt"], kNow);
  EXPECT_EQ(list[0]["lastSeen"], kNow);
  EXPECT_EQ(list[0]["id"].get<std::string>().size(), 36u);
  // Searches the text of the whole record, so the token would be found in whatever field it was
  // kept.
  EXPECT_EQ(record("mobile-devices")->dump().find(*token), std::string::npos);

  auto found = device_for_token(list, *token);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], list[0]["id"]);
  // A token is matched as a whole: neither its first 31 characters nor the token with one more at
  // its end finds the device.
  EXPECT_FALSE(device_for_token(list, token->substr(0, 31)));
  EXPECT_FALSE(device_for_token(list, *token + "x"));
}

TEST_F(Pairing, NamesAreCutByCharacters) {
  // Fifty plain letters and ten two-byte ones are 60 characters but 70 bytes. A cut by bytes would
  // keep only five of the ten. An empty name is kept as it is; only a missing one, or one that is
  // not text, becomes "Telefon".
  const std::pair<Json, std::string> cases[] = {
      {Json{{"name", std::string(50, 'a') + std::string("ččččččččččččč")}}, std::string(50, 'a') + "čččččččččč"},
      {Json{{"name", ""}}, ""},
      {Json::object(), "Telefon"},
      {Json{{"name", 5}}, "Telefon"},
  };
  for (const auto& [extra, stored] : cases) {
    // Needed in every round, because a successful pairing uses the code up.
    ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
    Json body = extra;
    body["code"] = "ABCD2345";
    ASSERT_TRUE(pair(body));
    EXPECT_EQ(devices().back()["name"], stored);
  }
}

TEST_F(Pairing, FailuresAreCountedPerAddressAndInAll) {
  ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(pair(Json{{"code", "WRONG"}}, "192.0.2.1"));
  // Five from one address lock that address out, even with the right code.
  EXPECT_FALSE(pair(Json{{"code", "ABCD2345"}}, "192.0.2.1"));
  EXPECT_FALSE(pair("not an object", "192.0.2.2"));  // counts as the empty code
  // The lock is on the first address only. This one has a single failure so far and still gets in.
  EXPECT_TRUE(pair(Json{{"code", "ABCD2345"}}, "192.0.2.2"));

  ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
  // Thirty addresses fail once each, so none comes near the five of the rule above. It is the
  // total that then refuses an address not seen before.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(pair(Json{{"code", "WRONG"}}, "198.51.100." + std::to_string(i)));
  EXPECT_FALSE(pair(Json{{"code", "ABCD2345"}}, "203.0.113.9"));

  // A new code starts the counts again.
  ASSERT_TRUE(set_pending_pairing("ZZZZ2345", kNow));
  // This address was locked out under an earlier code. Its one failure here no longer adds to the
  // old ones, so the right code works next.
  EXPECT_FALSE(pair(Json{{"code", "ABCD2345"}}, "192.0.2.1"));
  EXPECT_TRUE(pair(Json{{"code", "ZZZZ2345"}}, "192.0.2.1"));
}

TEST_F(Pairing, ExpiredAndClearedCodesAreRefusedWithoutCounting) {
  ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
  // A code lasts 600 seconds, the end excluded: kNow + 600 is too late, kNow + 599 is still in
  // time. Ten counted failures would have locked the address, so the success afterwards shows that
  // they were not counted.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(pair(Json{{"code", "ABCD2345"}}, "192.0.2.1", kNow + 600));
  EXPECT_TRUE(pair(Json{{"code", "ABCD2345"}}, "192.0.2.1", kNow + 599));
  ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
  clear_pending_pairing();
  EXPECT_FALSE(pair(Json{{"code", "ABCD2345"}}));
}

TEST_F(Pairing, DeviceListReadRevokeAndLastSeen) {
  // A devices field that is no list reads as an empty one, and the next pairing replaces it.
  put(Json{{"id", "mobile-devices"}, {"devices", "not a list"}});
  EXPECT_TRUE(devices().empty());
  ASSERT_TRUE(set_pending_pairing("ABCD2345", kNow));
  ASSERT_TRUE(pair(Json{{"code", "ABCD2345"}}));
  EXPECT_EQ(devices().size(), 1u);

  // One complete entry, one with fields missing and one that is not an object. Each keeps its
  // place in the summaries, with null for what it lacks.
  put(Json{{"id", "mobile-devices"},
           {"devices", Json::array({Json{{"id", "a"}, {"name", "A"}, {"hash", "h"}, {"createdAt", 1}, {"lastSeen", kNow}},
                                    Json{{"id", "b"}, {"hash", "h2"}}, Json("odd entry")})}});
  auto locked = store::lock_workspace(context_.services.store);
  ASSERT_TRUE(locked);
  auto summaries = phone_device_summaries(locked->store());
  ASSERT_TRUE(summaries);
  EXPECT_EQ(summaries->dump(),
            R"([{"createdAt":1,"id":"a","lastSeen":1800000000,"name":"A"},)"
            R"({"createdAt":null,"id":"b","lastSeen":null,"name":null},)"
            R"({"createdAt":null,"id":null,"lastSeen":null,"name":null}])");
  EXPECT_EQ(summaries->dump().find("hash"), std::string::npos);

  Json a = (*read_phone_devices(locked->store()))[0];
  // After 200 seconds the stored time is left alone, after 301 it is renewed. This spares a write
  // for every request a phone makes.
  touch_device_last_seen(locked->store(), a, kNow + 200);
  EXPECT_EQ((*read_phone_devices(locked->store()))[0]["lastSeen"], kNow);
  touch_device_last_seen(locked->store(), a, kNow + 301);
  EXPECT_EQ((*read_phone_devices(locked->store()))[0]["lastSeen"], kNow + 301);

  // An unknown id removes nothing and is no error. The entry that is not an object counts among
  // the three and survives both calls.
  auto unchanged = revoke_phone_device(locked->store(), "none");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->size(), 3u);
  auto left = revoke_phone_device(locked->store(), "a");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0]["id"], "b");
}

}  // namespace
}  // namespace velmar::phone::testing
