#include "base/loopback_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmar {
namespace {

// The setting reaches loopback hosts alone: a name that merely starts like
// one, another address of this machine's range or a public name gets nothing.
TEST(LoopbackTestSetting, OnlyLoopbackHostsGetIt) {
  constexpr const char* kVariable = "VELMAR_TEST_LOOPBACK_SETTING_PROBE";
  ::setenv(kVariable, "/tmp/ca.pem", 1);
  struct Case {
    const char* host;
    bool given;
  } cases[] = {{"127.0.0.1", true},         {"LocalHost", true},   {"::1", true},
               {"[::1]", true},             {"127.0.0.2", false},  {"localhost.example.org", false},
               {"127.0.0.1.example", false}, {"example.org", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(loopback_test_setting(kVariable, c.host), c.given ? std::optional<std::string>("/tmp/ca.pem") : std::nullopt)
        << c.host;
  }
  ::setenv(kVariable, "", 1);
  EXPECT_EQ(loopback_test_setting(kVariable, "127.0.0.1"), std::nullopt) << "an empty value is no setting";
  ::unsetenv(kVariable);
  EXPECT_EQ(loopback_test_setting(kVariable, "127.0.0.1"), std::nullopt);
}

}  // namespace
}  // namespace velmar
