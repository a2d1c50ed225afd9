#include <gtest/gtest.h>

#include "phone/access_settings.h"
#include "phone/router.h"
#include "phone/text_helpers.h"
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>

namespace velmar::phone {
namespace {

using Json = nlohmann::json;

TEST(PhoneQuery, ValuesAreCutAtAmpersandsAndDecodedLossily) {
  struct Case {
    std::string query, name, value;
  };
  // The first match wins and names match whole, so "xx=1" does not answer for "x". A plus becomes
  // a space, a broken percent sequence stays as written, and a byte that is not UTF-8 becomes
  // U+FFFD.
  const Case cases[] = {
      {"agent=a1&conversation=c%202", "conversation", "c 2"},
      {"path=%2Fhome%2Fme%2Fa+b.png", "path", "/home/me/a b.png"},
      {"x=1&x=2", "x", "1"},
      {"xx=1&x=2", "x", "2"},
      {"x", "x", ""},
      {"", "x", ""},
      {"x=%zz%4", "x", "%zz%4"},
      {"x=%C4%8D", "x", "č"},
      {"x=%FF", "x", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.value) << c.query;
  // The cut is at the first question mark; a later one belongs to the query.
  auto [path, query] = split_target("/api/state?x=1?y");
  EXPECT_EQ(path, "/api/state");
  EXPECT_EQ(query, "x=1?y");
  EXPECT_EQ(request_header_text({{"authorization", "a"}, {"Authorization", "b"}}, "AUTHORIZATION"), "a");
  EXPECT_EQ(request_header_text({}, "Host"), "");
}

TEST(PhoneText, CompactEncodeAndPictureNames) {
  EXPECT_EQ(compact_text(Json("  one\t two\n\nthree  "), 100), "one two three");
  // The limit counts characters, not bytes: five of these letters take ten bytes.
  EXPECT_EQ(compact_text(Json("čččččč"), 5), "ččččč");
  EXPECT_EQ(compact_text(Json(5), 5), "");
  // Spaces are merged before the cut: "ab cd" cut to three leaves "ab ", and the trailing space is
  // dropped.
  EXPECT_EQ(compact_text(Json("ab   cd"), 3), "ab");
  EXPECT_EQ(percent_encode_component(" /č"), "%20%2F%C4%8D");
  EXPECT_EQ(percent_encode_component("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode_component(""), "");
  // The ending with its dot decides, in either case, so a bare ".gif" passes and "gif" does not.
  EXPECT_TRUE(is_image_file_name(".gif"));
  EXPECT_TRUE(is_image_file_name("PHOTO.HEIF"));
  EXPECT_FALSE(is_image_file_name("gif"));
  EXPECT_FALSE(is_image_file_name("a.svg"));
  EXPECT_FALSE(is_image_file_name("a.tiff"));
}

TEST(PhoneSettings, PortEnabledAndNetworkPrefixRules) {
  EXPECT_EQ(access_port(std::nullopt), 7731);
  // A port that is out of range, fractional, text or null falls back to the default, while 0 below
  // is kept as a real value.
  for (const Json& port : {Json(70000), Json(-1), Json(7731.5), Json("8000"), Json(nullptr)})
    EXPECT_EQ(access_port(Json{{"port", port}}), 7731) << port.dump();
  EXPECT_EQ(access_port(Json{{"port", 8080}}), 8080);
  EXPECT_EQ(access_port(Json{{"port", 0}}), 0);
  EXPECT_TRUE(access_enabled(Json{{"enabled", true}}));
  EXPECT_FALSE(access_enabled(Json{{"enabled", "true"}}));
  EXPECT_FALSE(access_enabled(std::nullopt));

  EXPECT_EQ(private_network_prefix("192.168.1.37"), "192.168.1");
  EXPECT_EQ(private_network_prefix("172.20.3.4"), "172.20.3");
  EXPECT_EQ(private_network_prefix("10.0.0.9"), "10.0.0");
  EXPECT_FALSE(private_network_prefix("172.32.0.1"));
  EXPECT_FALSE(private_network_prefix("8.8.8.8"));
  EXPECT_FALSE(private_network_prefix("fe80::1"));
  EXPECT_TRUE(is_tailnet_ipv4("100.64.0.1"));
  EXPECT_TRUE(is_tailnet_ipv4("100.127.255.255"));
  EXPECT_FALSE(is_tailnet_ipv4("100.128.0.1"));
  EXPECT_FALSE(is_tailnet_ipv4("100.63.255.255"));
  auto record = access_record(true, 7731, std::nullopt);
  // nlohmann::json sorts object keys, which fixes this order. A missing network is written as
  // null, not left out.
  EXPECT_EQ(record.dump(), R"({"enabled":true,"homeNetwork":null,"id":"mobile-access","port":7731})");
}

// Phones on the home network are refused; loopback (the relay, Tailscale
// serving) and tailnet peers on the tailnet interface pass.
TEST(PhonePeerFilter, TableOfPeers) {
  struct Case {
    const char* peer;
    const char* local;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.8.9.10", "127.0.0.1", true},
      {"::1", "::1", true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
      {"100.64.0.1", "100.101.102.103", true},
      {"100.127.255.255", "100.101.102.103", true},
      {"::ffff:100.64.0.1", "::ffff:100.101.102.103", true},
      {"100.63.255.255", "100.101.102.103", false},
      {"100.128.0.1", "100.101.102.103", false},
      // Shared address space on the home network is not the tailnet.
      {"100.64.0.1", "192.168.1.37", false},
      {"192.168.1.20", "192.168.1.37", false},
      {"10.0.0.2", "10.0.0.1", false},
      {"fe80::1", "fe80::2", false},
      {"::ffff:192.168.1.20", "::ffff:192.168.1.37", false},
      {"", "127.0.0.1", false},
      {"not an address", "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_allowed(c.peer, c.local), c.allowed) << c.peer << " on " << c.local;
}

TEST(PhoneHostCheck, AddressesLocalhostAndTailscaleNamesOnly) {
  for (const char* host : {"", "127.0.0.1", "127.0.0.1:7731", "localhost:7731", "LOCALHOST", "[::1]:7731", "[::1]",
                           "100.101.102.103:7731", "pc.tail1234.ts.net", "pc.tail1234.ts.net:8443"})
    EXPECT_TRUE(host_allowed(host)) << host;
  // These look almost right: an address or localhost as the start of a longer name, an unclosed
  // bracket, a colon without a numeric port, and the bare suffix without a computer name.
  for (const char* host : {"evil.example", "evil.example:7731", "127.0.0.1.nip.io", "localhost.evil.example", "[::1",
                           "[::1]x", "127.0.0.1:", "127.0.0.1:x", "ts.net", "a_b.ts.net", ":7731"})
    EXPECT_FALSE(host_allowed(host)) << host;
}

}  // namespace
}  // namespace velmar::phone

namespace velmar::phone {
namespace {

// `hostname -s` runs once per process; a failing one gives nothing, and
// asking again does not run it again.
TEST(PhoneHostName, AFailedLookupIsKeptAndNotRepeated) {
  velmar::testing::TempDir dir("velmar-phone-hostname");
  const auto calls = dir / "calls";
  velmar::testing::write_file(dir / "hostname", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\necho '   '\nexit 1\n");
  std::filesystem::permissions(dir / "hostname", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string old = path ? path : "";
  ::setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_FALSE(computer_short_name());
  EXPECT_FALSE(computer_short_name());
  ::setenv("PATH", old.c_str(), 1);
  // Two lookups, yet one logged call.
  EXPECT_EQ(velmar::testing::read_file(calls), "-s\n");
}

}  // namespace
}  // namespace velmar::phone
