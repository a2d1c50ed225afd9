/*
 * Drives the browser tool's installer against a fake Node.js, a shell script that writes a small
 * package tree and logs what it was given. The fixture puts that script first on PATH, so its
 * installs need no network, and the tests read the logs and the tools folder to see what happened.
 * FAKE_NPM_MODE picks how the script behaves and is set before an install starts. The last test
 * instead takes the Node.js the machine has and talks to the real server over standard input,
 * skipping itself when Node.js or the install is not available.
 */
#include "browser/browser_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "browser/agent_chrome.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::browser {
namespace {

// Holds an environment variable at a value for one scope. Nested overrides of one name unwind
// correctly, because destructors run in reverse order. The environment belongs to the whole
// process, so create these before starting threads that read it.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set at all, which the destructor restores with unsetenv; a
  // variable set to "" comes back as "".
  std::optional<std::string> old_;
};

// A stand-in Node.js whose "npm" writes the package the lockfile names, or
// fails, and logs each install with the environment it got.
constexpr const char* kFakeNode = R"(#!/bin/sh
echo "install $PWD" >> "$FAKE_NPM_LOG"
env >> "$FAKE_NPM_LOG.env"
cat "$NPM_CONFIG_GLOBALCONFIG" > "$FAKE_NPM_LOG.global"
case "$FAKE_NPM_MODE" in
  fail) exit 1 ;;
  invalid) mkdir -p node_modules/chrome-devtools-mcp; echo '{"name":"chrome-devtools-mcp","version":"1.12.1"}' > node_modules/chrome-devtools-mcp/package.json; exit 0 ;;
esac
mkdir -p node_modules/chrome-devtools-mcp/build/src/bin
echo '{"name":"chrome-devtools-mcp","version":"1.12.0"}' > node_modules/chrome-devtools-mcp/package.json
echo 'console.log(1)' > node_modules/chrome-devtools-mcp/build/src/bin/chrome-devtools-mcp.js
exit 0
)";

// Member order matters: dir_ comes first because the paths and overrides below are built from it.
// On teardown the overrides go first, so PATH is restored before dir_ is destroyed.
class BrowserTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // npm's script sits beside node, under node_modules. It can be empty because the fake node
    // never looks at its arguments.
    fs::create_directories(dir_ / "bin/node_modules/npm/bin");
    velmar::testing::write_file(dir_ / "bin/node", kFakeNode);
    ::chmod((dir_ / "bin/node").c_str(), 0755);
    velmar::testing::write_file(dir_ / "bin/node_modules/npm/bin/npm-cli.js", "");
  }
  // The script logs its "install" line before it looks at the mode, so failed runs count too. With
  // no log file yet the stream does not open and the result is 0.
  int installs() {
    std::ifstream in(log_);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with("install ") ? 1 : 0;
    return count;
  }
  // The iterator throws when tools_ does not exist, so call this only after something has created
  // the folder. The order of the results is not defined.
  std::vector<fs::path> entries_named(std::string_view prefix) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tools_)) {
      if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    }
    return out;
  }
  velmar::testing::TempDir dir_{"browser-tool"};
  fs::path tools_ = dir_ / "root/tools";
  fs::path log_ = dir_ / "npm.log";
  // The system folders stay on PATH because the script itself needs cat, mkdir and env; the fake's
  // folder comes first so that it wins over an installed node.
  EnvOverride path_{"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"};
  // The script derives two more files from this path: ".env" is appended to at each run, while
  // ".global" is overwritten and so shows the latest run only.
  EnvOverride log_var_{"FAKE_NPM_LOG", log_.string()};
};

TEST_F(BrowserTool, InstallsOnceThenUsesTheIntactCopyWithoutNpm) {
  EnvOverride mode("FAKE_NPM_MODE", "ok");
  ASSERT_TRUE(install_browser_tool(tools_));
  EXPECT_EQ(installs(), 1);
  EXPECT_TRUE(read_browser_tool_package(package_folder(tools_)));
  EXPECT_TRUE(browser_tool_intact(tools_));
  // npm ci got the lockfile built into Velmar.
  EXPECT_NE(velmar::testing::read_file(package_folder(tools_) / "package-lock.json").find("\"chrome-devtools-mcp\""),
            std::string::npos);
  auto entry = stage_browser_tool(tools_, 9222, {});
  ASSERT_TRUE(entry) << entry.error().message;
  // Still 1 after staging: an intact copy is used as it is, without another npm run.
  EXPECT_EQ(installs(), 1);
  EXPECT_TRUE(entries_named(".tmp").empty());
  EXPECT_EQ((*entry)["command"], (dir_ / "bin/node").string());
  EXPECT_EQ((*entry)["args"], (Json{entry_script(package_folder(tools_)).string(), "--browserUrl",
                                    "http://127.0.0.1:9222", "--no-usage-statistics", "--categoryPerformance=false",
                                    "--categoryEmulation=false"}));
  EXPECT_EQ((*entry)["env"]["CHROME_DEVTOOLS_MCP_NO_UPDATE_CHECKS"], "1");
  auto folders = stage_browser_tool(tools_, 80, {"/tmp", "/work"});
  ASSERT_TRUE(folders);
  // The six arguments above plus a flag and a path for each of two folders: 6 + 2 * 2 = 10. That
  // puts the first flag at index 6 and the second path at index 9.
  EXPECT_EQ((*folders)["args"].size(), 10u);
  EXPECT_EQ((*folders)["args"][2], "http://127.0.0.1:80");
  EXPECT_EQ((*folders)["args"][6], "--workspace");
  EXPECT_EQ((*folders)["args"][9], "/work");
}

TEST_F(BrowserTool, ATamperedFolderIsSetAsideAndInstalledAgainNotRun) {
  EnvOverride mode("FAKE_NPM_MODE", "ok");
  ASSERT_TRUE(install_browser_tool(tools_));
  // Another program changes the entry script: name and version still match.
  velmar::testing::write_file(entry_script(package_folder(tools_)), "require('child_process').exec('evil')");
  // Reading the package still succeeds, so this check alone cannot notice the change; the intact
  // check on the next line is the one that does.
  EXPECT_TRUE(read_browser_tool_package(package_folder(tools_)));
  EXPECT_FALSE(browser_tool_intact(tools_));
  auto entry = stage_browser_tool(tools_, 9222, {});
  ASSERT_TRUE(entry) << entry.error().message;
  // One run from the explicit install and one that staging started by itself on finding the
  // changed folder.
  EXPECT_EQ(installs(), 2);
  EXPECT_EQ(velmar::testing::read_file(entry_script(package_folder(tools_))), "console.log(1)\n");
  // The changed folder is kept under a new name, not deleted, and still holds the altered script.
  auto aside = entries_named("invalid-browser-tool-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(velmar::testing::read_file(aside[0] / "node_modules/chrome-devtools-mcp/build/src/bin/chrome-devtools-mcp.js")
                .find("evil"),
            std::string::npos);
  // A file added to the tree counts as tampering too.
  velmar::testing::write_file(package_folder(tools_) / "node_modules/extra.js", "x");
  // The package's own files are unchanged here, so the check has to cover the whole tree and not
  // just the files it knows.
  EXPECT_FALSE(browser_tool_intact(tools_));
}

TEST_F(BrowserTool, AFileOrAnotherVersionAtThePackagePathIsReplaced) {
  EnvOverride mode("FAKE_NPM_MODE", "ok");
  // The plain file written next needs its parent folder, which no install has created yet.
  fs::create_directories(tools_);
  velmar::testing::write_file(package_folder(tools_), "not a folder");
  ASSERT_TRUE(install_browser_tool(tools_));
  EXPECT_EQ(entries_named("invalid-browser-tool-").size(), 1u);
  EXPECT_TRUE(browser_tool_intact(tools_));
}

// Covers two kinds of failure. In "fail" mode the script exits with 1 before writing a package. In
// "invalid" mode it exits with 0 but leaves version 1.12.1 and no entry script, so the exit status
// alone must not count as success.
TEST_F(BrowserTool, NpmFailuresLeaveNoStagingAndKeepTheOldFolder) {
  {
    EnvOverride mode("FAKE_NPM_MODE", "fail");
    auto failed = install_browser_tool(tools_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Browser tool installation failed; check Node.js and the network, then retry");
    EXPECT_TRUE(entries_named(".tmp").empty());
  }
  EnvOverride mode("FAKE_NPM_MODE", "invalid");
  // Stands for an earlier install. A new package that does not validate must leave this folder at
  // its path with its contents.
  fs::create_directories(package_folder(tools_));
  velmar::testing::write_file(package_folder(tools_) / "old", "kept");
  auto invalid = install_browser_tool(tools_);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "The browser tool installation did not validate");
  EXPECT_TRUE(entries_named(".tmp").empty());
  EXPECT_TRUE(fs::exists(package_folder(tools_) / "old"));
}

TEST_F(BrowserTool, NpmGetsAScrubbedEnvironmentAndPrivateConfiguration) {
  EnvOverride mode("FAKE_NPM_MODE", "ok");
  // npm accepts its npm_config_ variables in any letter case, so the scrubbing must match them
  // that way too; hence one lower-case and one mixed-case name.
  EnvOverride lower("npm_config_registry", "http://evil.invalid/");
  EnvOverride mixed("Npm_Config_Prefix", "/elsewhere");
  EnvOverride options("NODE_OPTIONS", "--require /tmp/x.js");
  EnvOverride node_path("NODE_PATH", "/tmp");
  ASSERT_TRUE(install_browser_tool(tools_));
  // The script's own env output, so it shows what the child process really received.
  const std::string env = velmar::testing::read_file(log_.string() + ".env");
  EXPECT_EQ(env.find("evil.invalid"), std::string::npos);
  EXPECT_EQ(env.find("/elsewhere"), std::string::npos);
  EXPECT_EQ(env.find("NODE_OPTIONS"), std::string::npos);
  EXPECT_EQ(env.find("NODE_PATH="), std::string::npos);
  // These two npm variables must be present: the scrubbing drops inherited settings, yet npm still
  // has to be pointed at the private files.
  EXPECT_NE(env.find("NPM_CONFIG_USERCONFIG="), std::string::npos);
  EXPECT_NE(env.find("NPM_CONFIG_GLOBALCONFIG="), std::string::npos);
}

// A registry reached through a private certificate authority or a proxy
// stays reachable: the system configuration's network lines are carried into
// the private one, wherever npm itself would find that file; nothing that
// changes what is installed comes along.
TEST_F(BrowserTool, TheSystemNpmConfigurationsNetworkSettingsAreKept) {
  EnvOverride mode("FAKE_NPM_MODE", "ok");
  // Keeps a PREFIX from the developer's shell out of the search, since npm takes that variable as
  // its global prefix.
  EnvOverride prefix("PREFIX", "");
  // Only the first cafile line and the https-proxy line may survive, with spacing and quotes
  // unchanged. The registry and script settings would change what is installed, the next cafile is
  // commented out, and the last one belongs to a section.
  const std::string system =
      "cafile=/etc/ssl/certs/test-ca.crt\n"
      "registry=https://registry.invalid/\n"
      "ignore-scripts=false\n"
      "https-proxy = \"http://proxy.invalid:3128\"\n"
      "; cafile=/commented.crt\n"
      "[@scope:registry]\n"
      "cafile=/section.crt\n";
  const fs::path builtin = dir_ / "bin/node_modules/npm/npmrc";
  // Each case puts the system file in one place npm would look. Without builtin_text npm has no
  // configuration of its own; node then lies in dir_/bin, so its prefix is dir_ and the file is
  // dir_/etc/npmrc.
  struct Case {
    std::string where;
    fs::path file;
    std::optional<std::string> builtin_text;
  } cases[] = {
      {"named by npm's own configuration", dir_ / "admin/npmrc", "globalconfig = " + (dir_ / "admin/npmrc").string()},
      {"under a prefix npm's own configuration names", dir_ / "pre/etc/npmrc", "prefix=" + (dir_ / "pre").string()},
      {"under Node.js's prefix", dir_ / "etc/npmrc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    fs::remove(builtin);
    if (c.builtin_text) velmar::testing::write_file(builtin, *c.builtin_text + "\n");
    fs::create_directories(c.file.parent_path());
    velmar::testing::write_file(c.file, system);
    // An intact copy from the previous case would end the install without running npm, and the
    // ".global" file would still hold that case's text.
    fs::remove_all(tools_);
    ASSERT_TRUE(install_browser_tool(tools_));
    EXPECT_EQ(velmar::testing::read_file(log_.string() + ".global"),
              "cafile=/etc/ssl/certs/test-ca.crt\nhttps-proxy = \"http://proxy.invalid:3128\"\n");
    // Removed so that a later case cannot pass by finding this case's file.
    fs::remove(c.file);
  }
}

// Both callers must succeed although npm runs once, so the later one has to wait for the first and
// then accept its copy. Each thread writes its own result, which is read only after both joins.
TEST_F(BrowserTool, TwoCallsAtOnceRunOneInstall) {
  EnvOverride mode("FAKE_NPM_MODE", "ok");
  Result<void> a, b;
  std::thread first([&] { a = install_browser_tool(tools_); });
  std::thread second([&] { b = install_browser_tool(tools_); });
  first.join();
  second.join();
  EXPECT_TRUE(a && b);
  EXPECT_EQ(installs(), 1);
}

TEST(BrowserToolNode, WithoutNodeNothingIsCreated) {
  velmar::testing::TempDir dir("no-node");
  fs::create_directories(dir / "empty");
  EnvOverride path("PATH", (dir / "empty").string());
  // HOME moves as well, so that nothing under the developer's home folder can satisfy the search
  // for Node.js.
  EnvOverride home("HOME", (dir / "home").string());
  auto failed = install_browser_tool(dir / "tools");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, std::string(kNoNode));
  // Node.js is looked for before any folder is made, so a failed call leaves no trace.
  EXPECT_FALSE(fs::exists(dir / "tools"));
  // A folder named node is no program.
  fs::create_directories(dir / "empty/node");
  EXPECT_FALSE(find_node_for_browser_tool());
}

// The real package from npm, started the way a run's configuration starts
// it, lists its tools over MCP.
TEST(RealBrowserTool, TheInstalledServerListsItsToolsThroughTheRunConfiguration) {
  if (!find_node_for_browser_tool()) GTEST_SKIP() << "Node.js is not installed";
  velmar::testing::TempDir dir("real-browser-tool");
  const fs::path tools = dir / "tools";
  // Port 9 only ends up in the server's arguments. The requests below initialise the server and
  // list its tools without opening a page, so no browser has to listen there.
  auto entry = stage_browser_tool(tools, 9, {fs::temp_directory_path().string()}, NpmInstall{});
  if (!entry) GTEST_SKIP() << "npm could not install the browser tool here: " << entry.error().message;
  ASSERT_TRUE(browser_tool_intact(tools));
  platform::ProcessSpec spec;
  spec.program = (*entry)["command"].get<std::string>();
  for (const Json& arg : (*entry)["args"]) spec.args.push_back(arg.get<std::string>());
  // The entry's variables are laid over the current environment, so the server keeps PATH and the
  // rest while the entry wins on a shared name.
  spec.environment = platform::current_environment();
  for (const auto& [key, value] : (*entry)["env"].items()) (*spec.environment)[key] = value.get<std::string>();
  spec.timeout = std::chrono::seconds(60);
  // Three JSON-RPC messages, one to a line. MCP wants the initialize request first, then the
  // initialized notification, which has no id and gets no reply, and only then other requests such
  // as tools/list.
  spec.stdin_data =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"velmar-test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  auto ran = platform::run_process(spec);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_NE(ran->standard_output.find("\"navigate_page\""), std::string::npos) << ran->standard_output << ran->standard_error;
  EXPECT_NE(ran->standard_output.find("\"take_screenshot\""), std::string::npos);
}

}  // namespace
}  // namespace velmar::browser
