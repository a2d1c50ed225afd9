// The sandbox of an agent run, as arguments: what is hidden, what comes
// back over the hidden data folder and the home, and which bus sockets are
// blanked. What a run can then really do is tried in the hostile agent's
// integration test.
#include <gtest/gtest.h>

#include <algorithm>

#include "runs/run_confinement.h"
#include "support/test_support.h"

namespace velmar::engine {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Position of the three arguments `how from to`, or npos.
size_t find_mount(const std::vector<std::string>& args, const std::string& how, const std::string& to) {
  for (size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == how && args[i + 2] == to) return i;
  }
  return std::string::npos;
}

size_t find_option(const std::vector<std::string>& args, const std::string& how, const std::string& to) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == how && args[i + 1] == to) return i;
  }
  return std::string::npos;
}

TEST(RunConfinement, TheDataFolderIsHiddenButForWhatTheRunNeeds) {
  TempDir dir{"confinement"};
  const fs::path data = fs::canonical(dir.path()) / "data";
  const fs::path outside = fs::canonical(dir.path()) / "project";
  for (const auto& path : {data / "profiles" / "a1", data / "readonly-runs" / "r1", data / "approvals" / "requests",
                           data / "approvals" / "decisions", outside}) {
    fs::create_directories(path);
  }
  RunConfinement confinement{data, data / "readonly-runs" / "r1",
                             {data / "profiles" / "a1", data / "approvals" / "requests", data / "gone", outside},
                             {data / "approvals" / "decisions"}};
  auto args = run_sandbox_args(confinement, {{"HOME", "/"}});
  ASSERT_EQ(args.back(), "--");

  const size_t tmpfs = find_option(args, "--tmpfs", data.string());
  const size_t remount = find_option(args, "--remount-ro", data.string());
  ASSERT_NE(tmpfs, std::string::npos);
  ASSERT_NE(remount, std::string::npos);
  // What lies inside the data folder is bound after its tmpfs (else the tmpfs
  // would cover it) and before it turns read-only.
  for (const auto& [how, path] : std::vector<std::pair<std::string, fs::path>>{
           {"--bind", data / "readonly-runs" / "r1"},
           {"--bind", data / "profiles" / "a1"},
           {"--bind", data / "approvals" / "requests"},
           {"--ro-bind", data / "approvals" / "decisions"}}) {
    const size_t at = find_mount(args, how, path.string());
    ASSERT_NE(at, std::string::npos) << path;
    EXPECT_GT(at, tmpfs) << path;
    EXPECT_LT(at, remount) << path;
  }
  EXPECT_NE(find_mount(args, "--bind", outside.string()), std::string::npos);
  EXPECT_EQ(find_mount(args, "--bind", (data / "gone").string()), std::string::npos) << "missing folders are skipped";
  EXPECT_EQ(find_mount(args, "--bind", "/"), std::string::npos) << "a home of / is not made writable";
  EXPECT_NE(find_option(args, "--unsetenv", "DBUS_SESSION_BUS_ADDRESS"), std::string::npos);
}

TEST(RunConfinement, BusSocketsAreBlanked) {
  TempDir dir{"confinement-bus"};
  const fs::path base = fs::canonical(dir.path());
  const fs::path data = base / "data";
  fs::create_directories(data);
  fs::create_directories(base / "runtime" / "keyring");
  write_file(base / "named", "");
  write_file(base / "runtime" / "bus", "");
  write_file(data / "inside", "");
  struct Case {
    std::string address;
    std::vector<fs::path> blanked;
  };
  const std::vector<Case> cases = {
      {"unix:path=" + (base / "named").string() + ",guid=1", {base / "named"}},
      {"unix:abstract=/tmp/dbus-x,guid=1;unix:path=" + (base / "named").string(), {base / "named"}},
      {"unix:abstract=/tmp/dbus-x", {}},
      {"unix:path=relative", {}},
      {"unix:path=" + (base / "missing").string(), {}},
      {"unix:path=" + (data / "inside").string(), {}},  // under the hidden data folder already
  };
  for (const auto& c : cases) {
    auto args = run_sandbox_args({data, base / "work", {}, {}},
                                 {{"DBUS_SESSION_BUS_ADDRESS", c.address}, {"XDG_RUNTIME_DIR", (base / "runtime").string()}});
    std::vector<std::string> blanked;
    for (size_t i = 0; i + 2 < args.size(); ++i) {
      if (args[i] == "--ro-bind" && args[i + 1] == "/dev/null") blanked.push_back(args[i + 2]);
    }
    std::vector<std::string> expected;
    for (const auto& path : c.blanked) expected.push_back(path.string());
    std::sort(blanked.begin(), blanked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blanked, expected) << c.address;
    // The runtime folder (the default bus, the keyring, the agents) is an empty one.
    EXPECT_NE(find_option(args, "--tmpfs", (base / "runtime").string()), std::string::npos);
  }
}

// The home: read-only but for the agent programs' state, its secrets out of
// sight (links followed), the session's variables gone; and a workspace of a
// named profile hides every workspace of the application.
TEST(RunConfinement, TheHomeIsReadOnlyAndItsSecretsAndTheOtherWorkspacesHidden) {
  TempDir dir{"confinement-home"};
  const fs::path base = fs::canonical(dir.path());
  const fs::path home = base / "home";
  const fs::path app = base / "share" / "com.velmar.app";
  const fs::path data = app / "workspaces" / "p1";
  for (const auto& path : {home / ".ssh", home / ".codex", home / ".config" / "gh", base / "gnupg-elsewhere", data / "runs",
                           app / "workspaces" / "other"}) {
    fs::create_directories(path);
  }
  write_file(home / ".netrc", "machine x password y");
  write_file(home / ".claude.json", "{}");
  fs::create_directory_symlink(base / "gnupg-elsewhere", home / ".gnupg");
  auto args = run_sandbox_args({data, data / "runs", {}, {}}, {{"HOME", home.string()}});

  const size_t home_at = find_mount(args, "--ro-bind", home.string());
  ASSERT_NE(home_at, std::string::npos);
  EXPECT_LT(find_option(args, "--tmpfs", "/tmp"), home_at) << "a home under /tmp comes back over the private /tmp";
  for (const fs::path& state : {home / ".codex", home / ".claude.json"}) {
    EXPECT_GT(find_mount(args, "--bind", state.string()), home_at) << state;
  }
  EXPECT_EQ(find_mount(args, "--bind", (home / ".gemini").string()), std::string::npos) << "missing state is skipped";
  for (const fs::path& secret : {home / ".ssh", home / ".config" / "gh", base / "gnupg-elsewhere"}) {
    EXPECT_GT(find_option(args, "--tmpfs", secret.string()), home_at) << secret;
  }
  EXPECT_NE(find_mount(args, "--ro-bind", (home / ".netrc").string()), std::string::npos);
  EXPECT_EQ(args[find_mount(args, "--ro-bind", (home / ".netrc").string()) + 1], "/dev/null");

  const size_t hidden = find_option(args, "--tmpfs", app.string());
  ASSERT_NE(hidden, std::string::npos) << "the application data folder, not only this workspace";
  EXPECT_GT(find_mount(args, "--bind", (data / "runs").string()), hidden);
  EXPECT_EQ(find_option(args, "--tmpfs", data.string()), std::string::npos);

  for (const char* flag : {"--unshare-user", "--unshare-pid", "--new-session", "--die-with-parent"}) {
    EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
  }
  EXPECT_NE(find_option(args, "--cap-drop", "ALL"), std::string::npos);
  EXPECT_NE(find_option(args, "--proc", "/proc"), std::string::npos);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "DBUS_SESSION_BUS_ADDRESS"}) {
    EXPECT_NE(find_option(args, "--unsetenv", name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace velmar::engine
