/*
 * Checks how a missing program is installed from the system's packages in two steps: a preview
 * stores a plan, and an install spends that plan once. The plain tests cover what the steps rest
 * on: parsing the candidate version, filtering names and versions, checking a plan and bounding
 * query output. The flow tests run both steps against one workspace, where the stored plan carries
 * the version and status from one to the other. They set HOME and PATH before looking for tools,
 * since detection reads both, and skip where apt offers no Blender to install.
 */
#include "localtools/install_plans.h"

#include <gtest/gtest.h>

#include "localtools/local_tools.h"
#include "localtools_test_support.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::localtools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::write_script;

constexpr const char* kPolicy = R"(blender:
  Installed: (none)
  Candidate: 3.4.1+dfsg-2+b1
  Version table:
     3.4.1+dfsg-2+b1 500
        500 http://deb.debian.org/debian bookworm/main amd64 Packages
)";

TEST(InstallPlans, CandidateVersionIsTakenOnlyWhenItIsOneSafeVersion) {
  EXPECT_EQ(candidate_version(kPolicy), "3.4.1+dfsg-2+b1");
  EXPECT_EQ(candidate_version("ffmpeg:\n  Installed: (none)\n  Candidate: 7:5.1.9-0+deb12u1\n"), "7:5.1.9-0+deb12u1");
  // Besides unsafe values, this refuses a Candidate line with no package line before it, and
  // output with two package lines, x and y, where it is unclear whose version it is.
  for (const char* bad : {"x:\n  Candidate: (none)\n", "x:\n  Candidate: 1.0 ; rm -rf /\n", "x:\n  Candidate: $(id)\n",
                          "x:\n  Candidate: -1.0\n", "x:\n  Candidate: v1.2\n", "x:\n  Installed: 1.0\n", "",
                          "  Candidate: 1.0\n", "x:\ny:\n  Candidate: 1.0\n"})
    EXPECT_FALSE(candidate_version(bad)) << bad;
}

TEST(InstallPlans, PackageNamesAndVersionsWithSpacesOrShellSpecialsAreRefused) {
  for (const char* good : {"python3", "g++", "libfoo1.2-dev", "0ad"}) EXPECT_TRUE(is_safe_package_name(good)) << good;
  // "-y" would be taken as an option, and "a=1" would clash with the name=version form that
  // apt_install_arguments builds.
  for (const char* bad : {"", "-y", "Python3", "a b", "a;b", "a$(b)", "a=1", "a/b", "a`b`", "a\nb"})
    EXPECT_FALSE(is_safe_package_name(bad)) << bad;
  for (const char* good : {"1.0", "7:5.1.9-0+deb12u1", "2.0~rc1"}) EXPECT_TRUE(is_safe_package_version(good)) << good;
  // A version must start with a digit, so a1.0 is out. The trailing newline in the last entry
  // catches a pattern whose end also matches before a final newline.
  for (const char* bad : {"", "1.0 2", "1;2", "1|2", "1&2", "1>2", "1'2", "a1.0", "1.0\n"})
    EXPECT_FALSE(is_safe_package_version(bad)) << bad;
  EXPECT_EQ(apt_install_arguments("blender", "3.4.1"), (std::vector<std::string>{"install", "-y", "blender=3.4.1"}));
}

TEST(InstallPlans, PreviewCheckTellsExpiredUsedAndForeignPlans) {
  // The last argument of the check is the current time. At 1000 the plan still holds and at 1001
  // it has expired, so expiresAt itself is included.
  const json plan = {{"id", "tool-install:0b7a"}, {"kind", "tool-install"}, {"toolId", "node"},
                     {"status", "preview"}, {"expiresAt", 1000}};
  EXPECT_TRUE(check_install_preview(plan, "node", true, 1000));
  const std::string unusable = "Installation preview expired, was already used, or belongs to a different program";
  EXPECT_EQ(check_install_preview(plan, "node", false, 0).error().message,
            "Confirm the displayed program, version and package source first");
  EXPECT_EQ(check_install_preview(plan, "node", true, 1001).error().message, unusable);
  EXPECT_EQ(check_install_preview(plan, "git", true, 0).error().message, unusable);
  json used = plan;
  used["status"] = "installer-complete";
  EXPECT_EQ(check_install_preview(used, "node", true, 0).error().message, unusable);
  EXPECT_EQ(check_install_preview(json{{"id", "schedule:x"}}, "node", true, 0).error().message, unusable);
  // Either the id prefix or the kind is enough; without its colon, as in the last case, the prefix
  // does not count.
  EXPECT_TRUE(is_tool_install_record(json{{"id", "tool-install:"}}));
  EXPECT_TRUE(is_tool_install_record(json{{"kind", "tool-install"}}));
  EXPECT_FALSE(is_tool_install_record(json{{"id", "tool-install"}}));
}

TEST(InstallPlans, PackageQueryOutputIsBounded) {
  velmar::testing::TempDir dir;
  // Writes 131,072 bytes, which is 128 KiB; tr turns the zero bytes into x so the output is text.
  // The next script writes one byte more and must fail.
  const fs::path at_limit = write_script(dir / "at", "head -c 131072 /dev/zero | tr '\\0' x\n");
  const fs::path over = write_script(dir / "over", "head -c 131073 /dev/zero | tr '\\0' x\n");
  const fs::path failing = write_script(dir / "failing", "echo broken; exit 100\n");
  EXPECT_EQ(query_package(at_limit, {})->size(), 131072u);
  EXPECT_EQ(query_package(over, {}).error().message, "Package metadata timed out or exceeded its size limit");
  EXPECT_EQ(query_package(failing, {}).error().message,
            "The system package manager did not return package details. No installation was started.");
}

// The two reviewed steps against the real apt-cache; the install step runs a
// fake pkexec that records what it was asked to run.
class InstallFlow : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (!fs::exists("/usr/bin/apt-cache")) GTEST_SKIP() << "apt-cache is not installed here";
    handle_ = store::make_workspace_handle(open());
    fs::create_directories(root() / "home");
  }
  Result<json> act(const std::string& action, json payload) {
    return run_local_tools_action(handle_, action, payload);
  }
  // A missing tool that Debian offers: Blender when it is not installed.
  std::optional<std::string> missing_tool() {
    // Reads HOME and PATH, so call it only after both are set. No value means either that Blender
    // is found or that apt has no usable candidate; the callers then skip.
    auto blender = local_tool_by_id("blender");
    if (detect_local_tool(*blender)) return std::nullopt;
    auto policy = query_package("/usr/bin/apt-cache", {"policy", "blender"});
    if (!policy || !candidate_version(*policy)) return std::nullopt;
    return "blender";
  }
  json setting(const std::string& id) {
    auto guard = store::lock_workspace(handle_);
    return **store::read_entity(guard->store(), "settings", id);
  }
  store::WorkspaceStoreHandle handle_;
};

TEST_F(InstallFlow, PreviewThenInstallOnceThroughThePasswordPrompt) {
  ScopedEnv home("HOME", (root() / "home").string());
  const fs::path bin = root() / "bin";
  const fs::path log = root() / "pkexec.log";
  // Writes each argument on a line of its own, so the log shows where one ends and the next
  // begins.
  write_script(bin / "pkexec", "for a in \"$@\"; do echo \"$a\" >> '" + log.string() + "'; done\nexit 0\n");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  auto tool = missing_tool();
  if (!tool) GTEST_SKIP() << "Blender is installed here or apt offers no candidate";

  EXPECT_EQ(act("preview-install", {{"toolId", *tool}}).error().message,
            "Confirm contacting the system package manager for this preview");
  EXPECT_EQ(act("preview-install", {{"toolId", "git"}, {"confirmed", true}}).error().message,
            "This program was already found. Use the existing installation; no upgrade was started.");
  auto plan = act("preview-install", {{"toolId", *tool}, {"confirmed", true}});
  ASSERT_TRUE(plan) << plan.error().message;
  const std::string version = (*plan)["version"];
  EXPECT_TRUE(is_safe_package_version(version));
  EXPECT_EQ((*plan)["status"], "preview");
  EXPECT_EQ((*plan)["passwordPrompt"], true);
  EXPECT_EQ((*plan)["manualCommand"], "sudo apt-get install -y blender=" + version);
  EXPECT_NE((*plan)["details"].get<std::string>().find("Package: blender"), std::string::npos);
  const std::string id = (*plan)["id"];
  // The stored plan equals the one shown, so the later install checks against what the user saw.
  EXPECT_EQ(setting(id), *plan);

  json install = {{"toolId", *tool}, {"planId", id}, {"confirmed", true}};
  // A plan made for Blender is refused for node and is not used up by the attempt, as the next
  // install succeeds.
  EXPECT_EQ(act("install", {{"toolId", "node"}, {"planId", id}, {"confirmed", true}}).error().message,
            "Installation preview expired, was already used, or belongs to a different program");
  auto done = act("install", install);
  ASSERT_TRUE(done) << done.error().message;
  // The fake installs nothing, so this status tells only that the installer ended with 0, not that
  // Blender is now there.
  EXPECT_EQ((*done)["status"], "installer-complete");
  EXPECT_EQ((*done)["inventory"]["tools"].size(), 6u);
  // apt-get is named by its full path, and the version is the one previewed, not whatever is
  // newest at this moment.
  EXPECT_EQ(velmar::testing::read_file(log), "/usr/bin/apt-get\ninstall\n-y\nblender=" + version + "\n");
  EXPECT_EQ(setting(id)["status"], "installer-complete");
  EXPECT_TRUE(setting(id)["finishedAt"].is_number());
  EXPECT_EQ(act("install", install).error().message,
            "Installation preview expired, was already used, or belongs to a different program");
}

TEST_F(InstallFlow, FailedInstallerRunningPlanAndMissingPasswordPrompt) {
  ScopedEnv home("HOME", (root() / "home").string());
  const fs::path bin = root() / "bin";
  fs::create_directories(bin);
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  auto tool = missing_tool();
  if (!tool) GTEST_SKIP() << "Blender is installed here or apt offers no candidate";
  // bin has no pkexec yet, but PATH also covers /usr/bin; a real one there would make a prompt
  // available and defeat this test.
  if (find_on_search_path("pkexec")) GTEST_SKIP() << "a real pkexec is installed";

  auto plan = act("preview-install", {{"toolId", *tool}, {"confirmed", true}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ((*plan)["passwordPrompt"], false);
  json install = {{"toolId", *tool}, {"planId", (*plan)["id"]}, {"confirmed", true}};
  EXPECT_EQ(act("install", install).error().message,
            "The system password prompt (pkexec) is unavailable; run the shown command in a terminal");
  // The refusal leaves the plan unspent, so the same plan can be tried again below.
  EXPECT_EQ(setting((*plan)["id"])["status"], "preview");

  // Added after the preview said passwordPrompt false: install looks for pkexec again and does not
  // go by the stored answer.
  write_script(bin / "pkexec", "exit 1\n");
  {
    auto guard = store::lock_workspace(handle_);
    ASSERT_TRUE(store::write_entity(guard->store(), "settings",
                                    {{"id", "tool-install:other"}, {"kind", "tool-install"}, {"status", "running"}}));
  }
  EXPECT_EQ(act("install", install).error().message,
            "Another program installation is already running. Wait for it to finish.");
  {
    auto guard = store::lock_workspace(handle_);
    ASSERT_TRUE(store::finish_interrupted_tool_installs(guard->store()));
  }
  EXPECT_EQ(setting("tool-install:other")["status"], "interrupted");
  auto failed = act("install", install);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ((*failed)["status"], "installer-failed");
  EXPECT_EQ((*failed)["detectedPath"], nullptr);
  EXPECT_EQ(act("nope", json::object()).error().message, "Unknown local tools action");
  EXPECT_EQ(act("inspect", json::object()).error().message, "Confirm local program detection first");
  EXPECT_EQ(act("install", {{"toolId", *tool}, {"planId", "tool-install:none"}, {"confirmed", true}}).error().message,
            "Review a specific installation preview first");
}

TEST(InstallPlans, VideoEngineIsFfmpegFromTheSystemPackages) {
  velmar::testing::TempDir dir;
  fs::create_directories(dir / "empty");
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv path("PATH", (dir / "empty").string());
  // A system ffmpeg may be found even though PATH holds only an empty folder, so the failure can
  // be checked only where there is none.
  if (!fs::exists("/usr/bin/ffmpeg")) {
    EXPECT_NE(install_media_components().error().message.find("Local tools"), std::string::npos);
  }
  write_script(dir / "empty" / "ffmpeg", "exit 0\n");
  EXPECT_EQ((*install_media_components())["path"], (dir / "empty" / "ffmpeg").string());
}

}  // namespace
}  // namespace velmar::localtools
