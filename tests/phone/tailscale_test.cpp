/*
 * Tests how the phone server is published through Tailscale, with a shell script in place of the
 * real program. Each test writes the script with script(), calls the code under test, and may
 * compare the logged command lines, whose order shows what ran. PATH belongs to the whole process,
 * so it is changed for each test and put back afterwards.
 */
#include "phone/tailscale.h"

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"
#include <gtest/gtest.h>

namespace velmar::phone {
namespace {

using namespace std::chrono_literals;

// A `tailscale` stand-in on PATH: answers `status --json` from a file and
// records every call's arguments.
class TailscaleStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  // status_extra runs before the status is printed, and serve_exit is the exit code of every other
  // command. The single quotes keep paths with a space in one piece.
  void script(const std::string& status_json, int serve_exit = 0, const std::string& status_extra = "") {
    velmar::testing::write_file(dir_ / "status.json", status_json);
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "calls").string() + "'\n" +
                       "if [ \"$1\" = status ]; then " + status_extra + "cat '" + (dir_ / "status.json").string() +
                       "'; exit 0; fi\nexit " + std::to_string(serve_exit) + "\n";
    velmar::testing::write_file(bin_ / "tailscale", body);
    std::filesystem::permissions(bin_ / "tailscale", std::filesystem::perms::owner_all);
  }
  std::string calls() {
    std::error_code ec;
    // No log file means the program was never run.
    if (!std::filesystem::exists(dir_ / "calls", ec)) return {};
    return velmar::testing::read_file(dir_ / "calls");
  }
  velmar::testing::TempDir dir_{"velmar tailscale"};  // a space in the path on purpose
  // Built from dir_, so it must stay declared after it.
  std::filesystem::path bin_ = dir_ / "bin";
  std::string old_path_;
};

TEST_F(TailscaleStandIn, PublishesThePortWhenHttpsCertificatesAreOn) {
  script(R"({"Self":{"DNSName":"pc.tail1234.ts.net."},"CertDomains":["pc.tail1234.ts.net"]})");
  EXPECT_EQ(find_tailscale(), bin_ / "tailscale");
  // The DNS name in the status ends with a dot, which must not reach the address.
  EXPECT_EQ(setup_tailscale_serve(7731), "https://pc.tail1234.ts.net:8443");
  EXPECT_EQ(calls(), "status --json\nserve --bg --https=8443 http://127.0.0.1:7731\n");
  // Taken back once, and only what this process published.
  withdraw_tailscale_serve();
  withdraw_tailscale_serve();
  EXPECT_EQ(calls(), "status --json\nserve --bg --https=8443 http://127.0.0.1:7731\nserve --https=8443 off\n");
}

TEST_F(TailscaleStandIn, EveryFailureIsNothing) {
  script(R"({"Self":{"DNSName":"pc.tail1234.ts.net"},"CertDomains":[]})");
  EXPECT_FALSE(setup_tailscale_serve(7731));
  EXPECT_EQ(calls(), "status --json\n");  // no publication without certificates

  // The status is good here, but the serve command exits with 1, so no address may be given out.
  script(R"({"Self":{"DNSName":"pc.ts.net"},"CertDomains":["x"]})", 1);
  EXPECT_FALSE(setup_tailscale_serve(7731));

  // Names made of dots alone, wrong types and broken JSON all give no name.
  for (const char* status : {R"({"Self":{"DNSName":"..."},"CertDomains":["x"]})", R"({"Self":"x","CertDomains":["x"]})",
                             R"({"Self":{"DNSName":5},"CertDomains":["x"]})", "not json", "[[[[", "\xff\xfe"})
    EXPECT_FALSE(tailscale_https_name(status)) << status;
  EXPECT_EQ(tailscale_https_name(R"({"Self":{"DNSName":"a.ts.net.."},"CertDomains":["a"]})"), "a.ts.net");

  // A folder named tailscale is skipped; without any program nothing runs.
  std::filesystem::remove(bin_ / "tailscale");
  std::filesystem::create_directories(bin_ / "tailscale");
  // A real installation in a system folder would be found instead, so the check runs only where
  // none exists.
  if (!std::filesystem::exists("/usr/bin/tailscale") && !std::filesystem::exists("/usr/sbin/tailscale") &&
      !std::filesystem::exists("/usr/local/bin/tailscale")) {
    EXPECT_FALSE(find_tailscale());
    EXPECT_FALSE(setup_tailscale_serve(7731));
  }
}

TEST_F(TailscaleStandIn, AStatusThatHangsIsKilledAtItsLimit) {
  script(R"({"Self":{"DNSName":"pc.ts.net"},"CertDomains":["x"]})", 0, "sleep 60; ");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_tailscale({"status", "--json"}, 1s));
  // The bound lies between the 1-second limit and the script's 60-second sleep: it leaves room for
  // a slow machine, yet fails if the sleep is waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace velmar::phone
