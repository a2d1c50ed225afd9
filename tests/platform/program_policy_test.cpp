/*
 * Follows a program policy folder from its first holder to its removal. Holding the folder writes
 * an owner marker into it, releasing the last hold deletes it, and a retirement call clears up a
 * folder that nobody holds any more. The fixture makes one policy folder with a valid name for
 * each test. Tests of abandoned folders build the leftover state by hand (owner marker, lock file
 * and, where needed, a recorded work folder), call the retirement and then look at what is still
 * on disk.
 */
#include "platform/program_policy.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmar::platform {
namespace {
namespace fs = std::filesystem;
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// The folder's name has to be an id of this form: a sibling named "abc" is refused in the holding
// test.
constexpr const char* kId = "11111111-2222-4333-8444-555555555555";

class ProgramPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data/work-programs" / kId);
    // The result is dereferenced unchecked, so the folder must be created first. The path's text
    // also matters: temporary folders name their owner with it.
    policy_ = *canonical_program_path(dir_ / "data/work-programs" / kId);
  }
  // A temporary folder in `work` as an execute call that never ended leaves it.
  static fs::path leave_temp(const fs::path& work, const std::string& id, const std::string& owner) {
    const fs::path temp = work / ".velmar-program-tmp" / id;
    write_file(temp / "velmar-temp-owner", owner);
    return temp;
  }
  TempDir dir_;
  fs::path policy_;
};

TEST_F(ProgramPolicy, MarkersAreTheirExactBytes) {
  ASSERT_TRUE(write_policy_owner_marker(dir_ / "owner"));
  ASSERT_TRUE(write_policy_retired_marker(dir_ / "retired"));
  // The bytes end without a line break. Retirement compares them exactly, as the tests with an
  // added line end and a lower-case first letter show.
  EXPECT_EQ(read_file(dir_ / "owner"), "Velmar disposable policy v1");
  EXPECT_EQ(read_file(dir_ / "retired"), "retired");
  // The parent folder does not exist, and the write reports failure instead of creating it.
  EXPECT_FALSE(write_policy_owner_marker(dir_ / "missing/owner"));
  EXPECT_TRUE(is_program_policy_folder_name("work-programs"));
  EXPECT_TRUE(is_program_policy_folder_name("media-policies"));
  // The whole name must match, with its case: a capital, a trailing space, one letter fewer or an
  // empty name is refused.
  for (auto name : {"Work-programs", "work-programs ", "media-policie", ""}) EXPECT_FALSE(is_program_policy_folder_name(name));
}

TEST_F(ProgramPolicy, TheLastHolderRetiresTheFolder) {
  auto first = hold_program_policy(policy_);
  auto second = hold_program_policy(policy_);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(read_file(policy_ / "velmar-policy-owner"), "Velmar disposable policy v1");
  // One hold is left, so this release must neither delete the folder nor mark it as retired.
  first->release();
  EXPECT_TRUE(fs::exists(policy_));
  EXPECT_FALSE(fs::exists(policy_ / "velmar-policy-retired"));
  second->release();
  EXPECT_FALSE(fs::exists(policy_));
}

TEST_F(ProgramPolicy, HoldingRefusesForeignAndRetiredFolders) {
  fs::create_directories(dir_ / "data/work-programs/abc");
  fs::create_directories(dir_ / "data/other" / kId);
  struct Case {
    fs::path home;
    // The first folder has a bad name, and the second a good name under the wrong parent. The
    // third would also fail the name rule, yet it gets the "unavailable" message, so a folder's
    // existence is tested before its name.
    std::string message;
  } cases[] = {
      {dir_ / "data/work-programs/abc", "Invalid owned program policy directory"},
      {dir_ / "data/other" / kId, "Invalid owned program policy directory"},
      {dir_ / "data/work-programs/missing", "The program or work folder is unavailable"},
  };
  for (const auto& c : cases) {
    auto held = hold_program_policy(c.home);
    ASSERT_FALSE(held) << c.home;
    EXPECT_EQ(held.error().message, c.message) << c.home;
  }
  // The retired marker alone blocks a new hold, although the folder exists and its name is valid.
  write_file(policy_ / "velmar-policy-retired", "retired");
  auto held = hold_program_policy(policy_);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "Program policy is being retired");
}

// The server of a confined run sees the policy folder read-only: it holds
// the policy its engine prepared without writing there.
TEST_F(ProgramPolicy, AReadOnlyFolderPreparedByItsEngineCanBeHeld) {
  auto engine = hold_program_policy(policy_);
  ASSERT_TRUE(engine) << engine.error().message;
  // Read and execute still let files inside be found and opened, but no new file can be created
  // there.
  fs::permissions(policy_, fs::perms::owner_read | fs::perms::owner_exec);
  auto server = hold_program_policy(policy_);
  // Write access comes back before the assertion, because a failed ASSERT leaves the test at once
  // and the folder could then not be emptied.
  fs::permissions(policy_, fs::perms::owner_all);
  ASSERT_TRUE(server) << server.error().message;
  // The engine still holds the policy, so the server's release leaves the folder in place.
  server->release();
  EXPECT_TRUE(fs::exists(policy_));
  engine->release();
  EXPECT_FALSE(fs::exists(policy_));
}

TEST_F(ProgramPolicy, RetirementLeavesHeldAndUnmarkedFolders) {
  {
    auto held = hold_program_policy(policy_);
    ASSERT_TRUE(held);
    // A live hold makes this call leave the folder as it is, without even a retired marker.
    retire_abandoned_program_policy(policy_);
    EXPECT_TRUE(fs::exists(policy_));
    EXPECT_FALSE(fs::exists(policy_ / "velmar-policy-retired"));
    // A hand-edited marker (here with a line end) keeps the folder for good.
    write_file(policy_ / "velmar-policy-owner", "Velmar disposable policy v1\n");
  }
  EXPECT_TRUE(fs::exists(policy_));
  // Nobody holds the folder now, so the one wrong letter in the marker is what keeps it.
  write_file(policy_ / "velmar-policy-owner", "velmar disposable policy v1");
  retire_abandoned_program_policy(policy_);
  EXPECT_TRUE(fs::exists(policy_));
}

TEST_F(ProgramPolicy, TemporaryFoldersGoOnlyWhenTheyAreThePolicysOwn) {
  fs::create_directories(dir_ / "work");
  fs::create_directories(dir_ / "elsewhere");
  // The canonical path is recorded because a work folder reached through a link is not cleaned.
  const fs::path work = *canonical_program_path(dir_ / "work");
  ASSERT_TRUE(write_policy_work_root(policy_, work));
  // This one meets both conditions for removal: its name is an id and its owner file holds this
  // policy's path. The next two each break one of them.
  const fs::path mine = leave_temp(work, "aaaaaaaa-2222-4333-8444-555555555555", policy_.string());
  const fs::path foreign = leave_temp(work, "bbbbbbbb-2222-4333-8444-555555555555", "/some/other/policy");
  const fs::path unnamed = leave_temp(work, "not-an-id", policy_.string());
  // A link in the temporary folder leads out of it: what it points at stays.
  const fs::path outside = leave_temp(dir_ / "elsewhere", "cccccccc-2222-4333-8444-555555555555", policy_.string());
  fs::create_directory_symlink(outside, work / ".velmar-program-tmp/dddddddd-2222-4333-8444-555555555555");
  // The marker and an unheld lock file stand for a policy whose holders have ended, so the
  // retirement may go ahead.
  write_file(policy_ / "velmar-policy-owner", "Velmar disposable policy v1");
  write_file(policy_ / "lifetime.lock", "");
  retire_abandoned_program_policy(policy_);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(unnamed));
  EXPECT_TRUE(fs::exists(outside / "velmar-temp-owner"));
  EXPECT_FALSE(fs::exists(policy_));
}

// A work folder recorded through a link is not followed.
TEST_F(ProgramPolicy, AWorkFolderReachedThroughALinkIsLeftAlone) {
  fs::create_directories(dir_ / "work");
  const fs::path work = *canonical_program_path(dir_ / "work");
  fs::create_directory_symlink(work, dir_ / "work-link");
  // The link leads to the same folder as `work`, so the temporary folder below would qualify for
  // removal if the path were recorded directly.
  ASSERT_TRUE(write_policy_work_root(policy_, dir_ / "work-link"));
  const fs::path mine = leave_temp(work, "aaaaaaaa-2222-4333-8444-555555555555", policy_.string());
  write_file(policy_ / "velmar-policy-owner", "Velmar disposable policy v1");
  write_file(policy_ / "lifetime.lock", "");
  retire_abandoned_program_policy(policy_);
  EXPECT_TRUE(fs::exists(mine));
}

TEST_F(ProgramPolicy, AFolderThatCannotBeRemovedKeepsThePolicyForLater) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes read-only folders all the same";
  fs::create_directories(dir_ / "work");
  const fs::path work = *canonical_program_path(dir_ / "work");
  ASSERT_TRUE(write_policy_work_root(policy_, work));
  const fs::path mine = leave_temp(work, "aaaaaaaa-2222-4333-8444-555555555555", policy_.string());
  write_file(mine / "inner/file", "x");
  // Without write permission on `inner` its file cannot be unlinked, so removing the temporary
  // folder fails partway.
  fs::permissions(mine / "inner", fs::perms::owner_read | fs::perms::owner_exec);
  write_file(policy_ / "velmar-policy-owner", "Velmar disposable policy v1");
  write_file(policy_ / "lifetime.lock", "");
  retire_abandoned_program_policy(policy_);
  // The retired marker keeps new holders out, and the work folder's record stays so that a later
  // retirement can still find what is left.
  EXPECT_TRUE(fs::exists(policy_ / "velmar-policy-retired"));
  EXPECT_TRUE(fs::exists(policy_ / "work-root.json"));
  // The permission is given back so that the test's own folder can be deleted.
  fs::permissions(mine / "inner", fs::perms::owner_all);
}

}  // namespace
}  // namespace velmar::platform
