/*
 * Checks how a browser profile's DevToolsActivePort file is read and how the port in it decides
 * whether the profile is in use. One test writes many variants of the file and compares the parsed
 * port. The other puts a real loopback listener behind the port and then closes it, so the same
 * file first means in use and then free.
 */
#include "store/upkeep/browser_profiles.h"

#include "upkeep_support.h"

namespace velmar::store::testing {
namespace {

TEST(BrowserProfiles, DevToolsPortFileIsReadStrictly) {
  velmar::testing::TempDir dir{"profiles"};
  const std::string path = "/devtools/browser/0123456789abcdef";
  // Port 65535 is the last one accepted and 0 is refused. A carriage return before the newline is
  // tolerated, a leading space is not.
  const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
      {"9222\n" + path + "\n", 9222},
      {"9222\r\n" + path, 9222},
      {"65535\n" + path, 65535},
      {"65536\n" + path, std::nullopt},
      {"0\n" + path, std::nullopt},
      {"-1\n" + path, std::nullopt},
      {"92x2\n" + path, std::nullopt},
      {" 9222\n" + path, std::nullopt},
      {"9222", std::nullopt},
      {"9222\n/devtools/page/0123456789abcdef", std::nullopt},
      {"9222\n/devtools/browser", std::nullopt},              // shorter than 18
      {"9222\n/devtools/browser/" + std::string(183, 'a'), std::nullopt},  // longer than 200
      {std::string(5000, '9') + "\n" + path, std::nullopt},   // beyond the 4 KiB read
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own profile folder, so no port file of an earlier case can be read.
    const auto profile = dir / ("p" + std::to_string(i));
    velmar::testing::write_file(profile / "DevToolsActivePort", cases[i].first);
    EXPECT_EQ(devtools_active_port(profile), cases[i].second) << cases[i].first.substr(0, 40);
  }
  EXPECT_EQ(devtools_active_port(dir / "missing"), std::nullopt);
}

TEST(BrowserProfiles, InUseOnlyWhileThePortAcceptsConnections) {
  velmar::testing::TempDir dir{"profiles"};
  auto listener = velmar::testing::listen_on_loopback();
  ASSERT_GE(listener.fd, 0);
  velmar::testing::write_file(dir / "p/DevToolsActivePort",
                              std::to_string(listener.port) + "\n/devtools/browser/0123456789abcdef\n");
  EXPECT_TRUE(browser_profile_in_use(dir / "p"));
  ::close(listener.fd);
  EXPECT_FALSE(browser_profile_in_use(dir / "p")) << "a stale port file after the browser quit";
}

}  // namespace
}  // namespace velmar::store::testing
