// The pairing record in a real workspace store: created once, replaced whole
// when it is no pairing, its key read in the accepted forms only.
#include <gtest/gtest.h>

#include "relay/relay_base64.h"
#include "relay/relay_pairing.h"
#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::relay {
namespace {

using Json = nlohmann::json;

// Adds nothing of its own: it gives these tests their suite name and the store_ of the base
// fixture.
class RelayPairingTest : public store::testing::OpenStoreTest {};

TEST_F(RelayPairingTest, ANewWorkspaceGetsOnePairingSwitchedOff) {
  auto first = load_or_create_relay_pairing(*store_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->record["id"], "mobile-relay");
  EXPECT_EQ(first->pair().size(), 24u);
  // 43 characters are 32 bytes in Base64 without padding: 256 bits / 6 = 42.7, rounded up.
  EXPECT_EQ(first->secret().size(), 43u);
  EXPECT_EQ(first->record["key"].get<std::string>().size(), 43u);
  EXPECT_EQ(first->record["server"], kDefaultRelayAddress);
  EXPECT_EQ(first->record["enabled"], false);
  auto pub = relay_public_key(*first);
  ASSERT_TRUE(pub);
  // An uncompressed P-256 point has 65 bytes, and 520 bits / 6 rounds up to 87 characters. Its
  // first byte is 0x04, whose upper six bits are 000001, hence the leading "B".
  EXPECT_EQ(pub->size(), 87u);
  EXPECT_EQ((*pub)[0], 'B');

  auto again = load_or_create_relay_pairing(*store_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->record, first->record);
  auto stored = store::read_entity(*store_, store::EntityKind::settings, "mobile-relay");
  // Two levels: the read succeeded, and the entity exists.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, first->record);
}

TEST_F(RelayPairingTest, AStoredValueThatIsNoPairingIsReplacedWhole) {
  // One record has a secret that is no text, the other has no key. "Replaced whole" means that the
  // switched-on state and the foreign server must not survive from the old record.
  for (const Json& bad : {Json{{"id", "mobile-relay"}, {"pair", "p"}, {"key", "k"}, {"secret", 5}, {"enabled", true},
                               {"server", "https://elsewhere.test"}},
                          Json{{"id", "mobile-relay"}, {"pair", "p"}, {"secret", "s"}}}) {
    ASSERT_TRUE(store::write_entity(*store_, store::EntityKind::settings, bad));
    auto pairing = load_or_create_relay_pairing(*store_);
    ASSERT_TRUE(pairing);
    EXPECT_NE(pairing->pair(), "p");
    EXPECT_EQ(pairing->record["enabled"], false);
    EXPECT_EQ(pairing->record["server"], kDefaultRelayAddress);
  }
  // A damaged key inside a record of texts stays: the user resets it.
  const Json damaged = {{"id", "mobile-relay"}, {"pair", "p"}, {"key", "!!"}, {"secret", "s"}};
  ASSERT_TRUE(store::write_entity(*store_, store::EntityKind::settings, damaged));
  auto kept = load_or_create_relay_pairing(*store_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pair(), "p");
  // The damage shows when the key is used, not when the pairing is loaded.
  EXPECT_EQ(relay_public_key(*kept).error().message, "Relay key damaged");
}

TEST(RelayKeyForms, TheScalarIsReadInTheAcceptedFormsOnly) {
  // Wraps the bytes in a pairing that holds nothing but a key, which is all the key reader needs.
  auto key_of = [](const std::string& bytes) {
    return load_relay_secret_key(RelayPairing{{{"key", relay_base64_encode(bytes)}}});
  };
  const std::string short_form(28, '\x11');
  auto widened = key_of(short_form);
  ASSERT_TRUE(widened);
  // The short form is filled with zero bytes on the left: 4 + 28 = 32 bytes give the same scalar.
  auto full = key_of(std::string(4, '\0') + short_form);
  ASSERT_TRUE(full);
  EXPECT_EQ(*widened, *full);
  auto padded = load_relay_secret_key(RelayPairing{{{"key", relay_base64_encode(short_form) + "=="}}});
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, *full);

  std::string order;
  for (unsigned byte : {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51})
    order += static_cast<char>(byte);
  std::string below = order;
  // The last byte goes from 0x51 to 0x50, one below the order, and this is the largest scalar
  // accepted.
  below.back() = 0x50;
  EXPECT_TRUE(key_of(below));
  // In turn too long, too short, zero and the order itself; a scalar has to lie between 1 and the
  // order less one.
  for (const std::string& bad : {std::string(33, '\x11'), std::string(23, '\x11'), std::string(32, '\0'), order}) {
    auto key = key_of(bad);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, "Relay key damaged");
  }
  // A key that is no text is an error result too, not an exception.
  EXPECT_FALSE(load_relay_secret_key(RelayPairing{{{"key", 12}}}));
}

TEST(RelayAddress, TrailingSlashesGoAndTheFormerAddressMeansTheCurrentOne) {
  auto address = [](const Json& server) { return relay_server_address(RelayPairing{{{"server", server}}}); };
  EXPECT_EQ(address("https://relay.example.test:8443///"), "https://relay.example.test:8443");
  EXPECT_EQ(address(42), kDefaultRelayAddress);
  EXPECT_EQ(relay_server_address(RelayPairing{}), kDefaultRelayAddress);
  // The slashes are removed before the comparison with the former address, otherwise this form
  // would be missed.
  EXPECT_EQ(address(std::string(kFormerRelayAddress) + "//"), kDefaultRelayAddress);
  // Nothing but slashes leaves an empty address; the default stands in for a missing or non-text
  // value, not for this.
  EXPECT_EQ(address("///"), "");
}

}  // namespace
}  // namespace velmar::relay
