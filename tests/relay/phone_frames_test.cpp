// The frame rules on their own: hello, close, msg and bundle-need.
#include <gtest/gtest.h>

#include "relay/p256.h"
#include "relay/phone_frames.h"
#include "relay/relay_base64.h"

namespace velmar::relay {
namespace {

using Json = nlohmann::json;

// The phone's side of the key agreement. It combines its own scalar with the computer's public
// point and derives the key from the result and the pair, so a computer holding the matching
// scalar and the same pair gets the same key without its being sent.
struct Phone {
  RelaySecretKey scalar{};
  PhoneKey key{};
  std::string pub;
  Phone(unsigned char seed, const RelaySecretKey& computer, const std::string& pair) {
    // The seed is the whole scalar, so it must not be zero, and two phones need different seeds to
    // get different keys.
    scalar[31] = seed;
    pub = relay_base64_encode(*p256_public_point(scalar));
    key = *hkdf_sha256_32(pair, *p256_shared_x(scalar, *p256_public_point(computer)), kRelayKeyInfo);
  }
  std::string msg(const std::string& c, const std::string& id, const std::string& sealed, size_t i, size_t n) const {
    // The chunk size is rounded up so that n chunks cover the text: 10 characters in 3 chunks give
    // a size of 4 and pieces of 4, 4 and 2. `i` counts from 0 and must stay below `n`.
    const size_t size = (sealed.size() + n - 1) / n;
    return Json{{"t", "msg"}, {"c", c},
                {"d", id + ":" + std::to_string(i) + ":" + std::to_string(n) + ":" + sealed.substr(i * size, size)}}
        .dump();
  }
  std::string sealed(const std::string& id, int64_t now) const {
    return *seal_relay_text(key, kFromPhone, std::string(12, 'n'), Json{{"id", id}, {"ts", now * 1000}}.dump());
  }
};

TEST(RelayPhoneFrames, MessagesNeedAHelloAndAreKeptApartByChannel) {
  RelaySecretKey computer{};
  computer[31] = 3;
  const int64_t now = 1'767'225'600;
  RelayPhones phones("pair", computer);
  RecentRequests recent;
  Phone a(5, computer, "pair"), b(6, computer, "pair");
  // Sealed once and sent several times below. The message ids in the frames vary, but the request
  // id inside stays the same.
  const std::string sa = a.sealed("same", now), sb = b.sealed("same2", now);

  EXPECT_FALSE(phones.read(a.msg("A", "same", sa, 0, 1), now, recent).accepted);  // no hello yet
  // "AA" is a single byte in Base64, far too short for a public point.
  EXPECT_FALSE(phones.read(R"({"t":"hello","c":"A","pub":"AA"})", now, recent).accepted);
  EXPECT_FALSE(phones.read(a.msg("A", "same", sa, 0, 1), now, recent).accepted);  // a bad key keyed nothing
  (void)phones.read(Json{{"t", "hello"}, {"c", "A"}, {"pub", a.pub}}.dump(), now, recent);
  (void)phones.read(Json{{"t", "hello"}, {"c", "B"}, {"pub", b.pub}}.dump(), now, recent);
  // Both phones use message id "m" at once.
  EXPECT_FALSE(phones.read(a.msg("A", "m", sa, 0, 2), now, recent).accepted);
  EXPECT_FALSE(phones.read(b.msg("B", "m", sb, 0, 2), now, recent).accepted);
  // Completes B's message although A's half with the same message id is still open, so the halves
  // have to be stored by channel and id together.
  auto from_b = phones.read(b.msg("B", "m", sb, 1, 2), now, recent).accepted;
  ASSERT_TRUE(from_b);
  EXPECT_EQ(from_b->channel, "B");
  EXPECT_EQ(from_b->request["id"], "same2");
  EXPECT_EQ(from_b->key, b.key);
  // A second hello discards what A had started.
  (void)phones.read(Json{{"t", "hello"}, {"c", "A"}, {"pub", a.pub}}.dump(), now, recent);
  // A's first half went with the second hello, so this half alone completes nothing.
  EXPECT_FALSE(phones.read(a.msg("A", "m", sa, 1, 2), now, recent).accepted);
  EXPECT_FALSE(phones.read(a.msg("A", "n", sa, 0, 2), now, recent).accepted);
  (void)phones.read(R"({"t":"close","c":"A"})", now, recent);
  EXPECT_FALSE(phones.read(a.msg("A", "n", sa, 1, 2), now, recent).accepted);  // completed after close
  (void)phones.read(Json{{"t", "hello"}, {"c", "A"}, {"pub", a.pub}}.dump(), now, recent);
  // The earlier attempts with this sealed text were never completed, so its request id does not
  // count as a repeat yet.
  auto from_a = phones.read(a.msg("A", "x", sa, 0, 1), now, recent).accepted;
  ASSERT_TRUE(from_a);
  EXPECT_EQ(from_a->request["id"], "same");
  // The repeat, a message sealed for the other phone and one from too long ago.
  EXPECT_FALSE(phones.read(a.msg("A", "y", sa, 0, 1), now, recent).accepted);
  // Sealed with B's key but sent on A's channel, where A's key cannot open it.
  EXPECT_FALSE(phones.read(a.msg("A", "z", b.sealed("other", now), 0, 1), now, recent).accepted);
  EXPECT_FALSE(phones.read(a.msg("A", "w", a.sealed("old", now - 301), 0, 1), now, recent).accepted);

  EXPECT_TRUE(phones.read(R"({"t":"bundle-need"})", now, recent).bundle_needed);
  // Type names are case-sensitive, and text that is no JSON, no object or has a type that is no
  // text is passed over quietly.
  for (const char* ignored : {R"({"t":"Hello","c":"A"})", R"({"t":"limit"})", "[]", "{", R"({"t":5})"})
    EXPECT_FALSE(phones.read(ignored, now, recent).bundle_needed || phones.read(ignored, now, recent).accepted);
}

}  // namespace
}  // namespace velmar::relay
