// The envelope against vectors made once with Node's WebCrypto (the phone
// page's own API, make_vectors.mjs), and the tables of bad keys and messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "relay/envelope.h"
#include "relay/p256.h"
#include "relay/relay_base64.h"
#include "relay/relay_pairing.h"
#include "support/test_support.h"

namespace velmar::relay {
namespace {

using Json = nlohmann::json;

Json vectors() {
  std::ifstream in(velmar::testing::source_dir() / "tests/relay/vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  // If the file cannot be opened the text stays empty and the parser throws, so the test fails
  // instead of passing without data.
  return Json::parse(text.str());
}

RelaySecretKey scalar_of(const std::string& text) {
  RelayPairing pairing{{{"key", text}}};
  auto key = load_relay_secret_key(pairing);
  EXPECT_TRUE(key);
  // On failure the zero scalar is returned, which is not a valid key, so later checks fail too
  // instead of reading an empty result.
  return key ? *key : RelaySecretKey{};
}

std::string b64(const PhoneKey& key) {
  return relay_base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

TEST(RelayEnvelope, AgreesWithTheBrowserByteForByte) {
  const Json all = vectors();
  // Without this check an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_GE(all["cases"].size(), 4u);
  for (const Json& v : all["cases"]) {
    const RelaySecretKey scalar = scalar_of(v["computerKey"]);
    const std::string pair = v["pair"];
    RelayPairing pairing{{{"pair", pair}, {"key", v["computerKey"]}, {"secret", "s"}}};
    EXPECT_EQ(relay_public_key(pairing).value_or(""), v["computerPublic"]);

    // Each stage is compared on its own, first the shared value, then the derived key, then the
    // sealed texts, so the first mismatch tells which step differs from the browser.
    auto shared = p256_shared_x(scalar, *relay_base64_decode(v["phonePublic"].get<std::string>()));
    ASSERT_TRUE(shared);
    EXPECT_EQ(relay_base64_encode(*shared), v["sharedBits"]);

    auto key = derive_phone_key(scalar, pair, v["phonePublic"].get<std::string>());
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(b64(*key), v["phoneKey"]);
    // The compressed form names the same point.
    auto compressed = derive_phone_key(scalar, pair, v["phonePublicCompressed"].get<std::string>());
    ASSERT_TRUE(compressed);
    EXPECT_EQ(*compressed, *key);

    auto request = open_phone_message(*key, v["p2c"].get<std::string>());
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(*request, v["request"]);
    auto empty = open_phone_message(*key, v["emptyP2c"].get<std::string>());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");

    // Sealing with the browser's nonce gives the browser's bytes.
    auto nonce = relay_base64_decode(v["c2pNonce"].get<std::string>());
    // The nonce is passed in here; with key, label, nonce and text all fixed, the result must
    // match byte for byte.
    auto sealed = seal_relay_text(*key, kFromComputer, *nonce, v["answer"].get<std::string>());
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, v["c2p"]);
  }
}

TEST(RelayEnvelope, BadPhoneKeysAreRefused) {
  const Json v = vectors()["cases"][0];
  const RelaySecretKey scalar = scalar_of(v["computerKey"]);
  std::string raw = *relay_base64_decode(v["phonePublic"].get<std::string>());
  std::string off_curve = raw;
  // The last byte of the uncompressed point belongs to y; flipping one bit takes the point off the
  // curve.
  off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
  std::string long_form = raw + "x";
  std::string short_compressed = raw.substr(0, 32);
  // The prefix of a compressed point, but 32 bytes in all where 33 are needed.
  short_compressed[0] = 0x02;
  std::string wrong_first = raw;
  // 0x06 marks the hybrid form, which also has 65 bytes but is not accepted.
  wrong_first[0] = 0x06;
  std::string infinity_long(65, '\0');
  // The single zero byte is the standard encoding of the point at infinity, which cannot serve as
  // a public key. All entries are encoded properly first, so it is the point that is refused and
  // not its base64.
  for (const std::string& bad :
       {std::string(1, '\0'), off_curve, long_form, short_compressed, wrong_first, infinity_long, std::string()}) {
    auto key = derive_phone_key(scalar, v["pair"].get<std::string>(), relay_base64_encode(bad));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, "Bad phone key");
  }
  EXPECT_EQ(derive_phone_key(scalar, "p", "not base64!").error().message, "Bad phone key");
  // Padding is taken off first.
  EXPECT_TRUE(derive_phone_key(scalar, "p", v["phonePublic"].get<std::string>() + "="));
}

TEST(RelayEnvelope, BadOrTamperedMessagesDoNotOpen) {
  const Json v = vectors()["cases"][0];
  const RelaySecretKey scalar = scalar_of(v["computerKey"]);
  const PhoneKey key = *derive_phone_key(scalar, v["pair"].get<std::string>(), v["phonePublic"].get<std::string>());
  const std::string sealed = v["p2c"];
  EXPECT_TRUE(open_phone_message(key, sealed + "=="));

  // 27 bytes is too short; 28 with a good tag is the empty message.
  EXPECT_EQ(open_phone_message(key, relay_base64_encode(std::string(27, 'x'))).error().message, "Bad message");
  // 12 bytes of nonce and 16 of tag, with no text between them.
  EXPECT_EQ(relay_base64_decode(v["emptyP2c"].get<std::string>())->size(), 28u);
  // Text that cannot be read as a message gets this error; a well-formed one that fails the tag
  // check gets the other.
  EXPECT_EQ(open_phone_message(key, "abc*").error().message, "Bad message");

  std::string bytes = *relay_base64_decode(sealed);
  // One place in each part: byte 0 lies in the nonce, byte 12 is the first after it, and the last
  // belongs to the tag.
  for (size_t at : {size_t{0}, size_t{12}, bytes.size() - 1}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    EXPECT_EQ(open_phone_message(key, relay_base64_encode(changed)).error().message, "Message could not be opened");
  }
  // The other direction's label, another pair as salt.
  auto turned = seal_relay_text(key, kFromComputer, std::string(12, 'n'), "{}");
  // Key and format are right here and only the label differs, so a computer's answer cannot be
  // sent back as a phone's request.
  EXPECT_EQ(open_phone_message(key, *turned).error().message, "Message could not be opened");
  auto other = *derive_phone_key(scalar, "another-pair", v["phonePublic"].get<std::string>());
  EXPECT_EQ(open_phone_message(other, sealed).error().message, "Message could not be opened");
}

TEST(RelayEnvelope, EveryAnswerHasItsOwnNonce) {
  PhoneKey key{};
  key[0] = 7;
  auto a = seal_answer_message(key, "same");
  auto b = seal_answer_message(key, "same");
  ASSERT_TRUE(a && b);
  // Key and text are equal, so only a fresh nonce can make the results differ. It travels inside
  // the sealed text, which is why both still open.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(open_relay_text(key, kFromComputer, *a).value_or(""), "same");
  EXPECT_EQ(open_relay_text(key, kFromComputer, *b).value_or(""), "same");
}

TEST(RelayBase64, TrailingPaddingGoesAndOnlyTheCanonicalFormReads) {
  // The bits of fb ff split into 62, 63 and, filled up with two zero bits, 60: "-", "_" and "8".
  EXPECT_EQ(relay_base64_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(relay_base64_decode("-_8").value_or("?"), "\xfb\xff");
  EXPECT_EQ(relay_base64_decode("-_8=").value_or("?"), "\xfb\xff");
  // "9" stands for 61, whose last two bits are 01. They belong to no byte and must be zero, or
  // several texts would read as the same bytes.
  EXPECT_FALSE(relay_base64_decode("-_9"));   // low bits set
  EXPECT_FALSE(relay_base64_decode("+/8"));   // the standard alphabet
  EXPECT_FALSE(relay_base64_decode("A=AA"));  // "=" inside
  // Five characters leave one over after the group of four, and its six bits cannot fill a byte.
  EXPECT_FALSE(relay_base64_decode("AAAAA"));
  EXPECT_EQ(relay_base64_decode("").value_or("?"), "");
}

}  // namespace
}  // namespace velmar::relay
