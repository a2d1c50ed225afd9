/*
 * Builds throwaway profile folders and checks which session paths the lookup, removal, sweep and
 * job pruning code picks out or deletes. The fixture supplies a profile and a sibling folder
 * outside it, which symlinks point at so that following one would show. File ages and the time
 * handed to a sweep are set separately, so limits are tested without waiting. In the stale and
 * idle tests the time is read before the files are touched, and the later sweeps are offsets from
 * it.
 */
#include "accounts/session_files.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TempDir;
using velmar::testing::write_file;

class SessionFiles : public ::testing::Test {
 protected:
  // Writes a small file, making its parent folders first. An age of zero leaves the modification
  // time that the write just gave it.
  fs::path file(const std::string& rel, int64_t age_secs = 0) {
    const fs::path p = profile_ / rel;
    fs::create_directories(p.parent_path());
    write_file(p, "{}\n");
    if (age_secs) age(p, age_secs);
    return p;
  }
  // File times use the filesystem's own clock, while now() gives the system clock's whole seconds
  // that the sweeps take.
  void age(const fs::path& p, int64_t secs) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secs));
  }
  int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // Sorted because directory iteration has no fixed order. fs::relative resolves symlinks, so a
  // link would come out as its target; the link test counts paths instead.
  std::vector<std::string> relative(std::vector<fs::path> paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::relative(p, profile_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay declared before profile_ and outside_, whose initialisers call dir_.path(), since
  // members are initialised in declaration order.
  TempDir dir_{"velmar-sessions"};
  fs::path profile_ = dir_.path() / "profiles" / "acc";
  fs::path outside_ = dir_.path() / "outside";
};

// A missing id and one that would climb out of the workspace both give the bare profiles folder
// with an empty last part, not an error.
TEST_F(SessionFiles, ProfileDirComesFromAPlainAccountId) {
  EXPECT_EQ(account_profile_dir("/w", nlohmann::json{{"id", "acc-1"}}), fs::path("/w/profiles/acc-1"));
  EXPECT_EQ(account_profile_dir("/w", nlohmann::json::object()), fs::path("/w/profiles/"));
  EXPECT_EQ(account_profile_dir("/w", nlohmann::json{{"id", "../../etc"}}), fs::path("/w/profiles/"));
}

TEST_F(SessionFiles, FindsTheFilesOfOneSession) {
  file("sessions/2026/12/31/rollout-1-abc.jsonl");
  file("sessions/2026/12/31/rollout-2-abc.jsonl.sealed");
  file("sessions/2026/12/31/x/rollout-3-abc.jsonl");      // five levels down
  file("sessions/2026/12/31/x/y/rollout-4-abc.jsonl");    // six levels down: too deep
  // Left out of the result although it is shallow enough: the names that match carry a prefix and
  // a dash before the id.
  file("sessions/abc.jsonl");
  EXPECT_EQ(relative(find_cli_session_files(profile_, "codex", "abc")),
            (std::vector<std::string>{"sessions/2026/12/31/rollout-1-abc.jsonl", "sessions/2026/12/31/rollout-2-abc.jsonl.sealed",
                                      "sessions/2026/12/31/x/rollout-3-abc.jsonl"}));

  file("projects/-work/abc.jsonl");
  file("projects/-work/abc.jsonl.sealed");
  file("projects/-work/abc/tool-results.txt");
  // For claude-code the name must be the id itself, so this prefixed one is skipped. The session
  // folder comes back as one path, without its contents.
  file("projects/-work/x-abc.jsonl");
  EXPECT_EQ(relative(find_cli_session_files(profile_, "claude-code", "abc")),
            (std::vector<std::string>{"projects/-work/abc", "projects/-work/abc.jsonl", "projects/-work/abc.jsonl.sealed"}));

  for (const std::string& bad : {std::string(81, 'a'), std::string("a_b"), std::string("a.b"), std::string()})
    EXPECT_TRUE(find_cli_session_files(profile_, "codex", bad).empty()) << bad;
}

TEST_F(SessionFiles, LinksPlantedInTheProfileAreNeverFollowedOrCleanedThrough) {
  write_file(outside_ / "keep-abc.jsonl", "precious");
  write_file(outside_ / "abc" / "data.txt", "precious");
  fs::create_directories(profile_ / "projects/-work");
  fs::create_directory_symlink(outside_, profile_ / "projects/-work/abc");            // the session folder name
  fs::create_directory_symlink(outside_, profile_ / "projects/elsewhere");           // a folder to descend into
  fs::create_symlink(outside_ / "keep-abc.jsonl", profile_ / "projects/-work/abc.jsonl");

  auto found = find_cli_session_files(profile_, "claude-code", "abc");
  // Had projects/elsewhere been walked, the abc folder behind it would have made three.
  EXPECT_EQ(found.size(), 2u);  // the two links themselves, nothing behind them
  remove_session_paths(found, profile_);
  // symlink_status looks at the link itself; a plain exists() follows it and would miss a link
  // left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(profile_ / "projects/-work/abc")));
  EXPECT_TRUE(fs::exists(outside_ / "keep-abc.jsonl"));
  EXPECT_TRUE(fs::exists(outside_ / "abc" / "data.txt"));

  // A path outside the profile is refused outright.
  remove_session_paths({outside_ / "keep-abc.jsonl", profile_ / ".." / ".." / "outside" / "abc"}, profile_);
  // The second path starts with the profile's own path, but its two ".." steps lead from
  // profiles/acc to the temp root, so comparing prefixes alone would let it through.
  EXPECT_TRUE(fs::exists(outside_ / "keep-abc.jsonl"));
  EXPECT_TRUE(fs::exists(outside_ / "abc"));

  // A whole session root that is a link is not walked.
  fs::create_directory_symlink(outside_, profile_ / "sessions");
  EXPECT_TRUE(find_cli_session_files(profile_, "codex", "abc").empty());
  // About 27 hours ahead, so age cannot be what spares the file behind the link.
  sweep_stale_session_files(profile_, "codex", now() + 100000);
  EXPECT_TRUE(fs::exists(outside_ / "keep-abc.jsonl"));
}

TEST_F(SessionFiles, StaleSweepRemovesOldSessionFilesOnly) {
  const auto t = now();
  const fs::path old_sealed = file("projects/-w/abc.jsonl.sealed", 4 * 3600);
  // Empty and just created, yet the first sweep takes it: an empty session folder does not wait
  // for the age limit.
  fs::create_directories(profile_ / "projects/-w/abc");
  const fs::path fresh = file("projects/-w/new.jsonl", 3600);
  const fs::path edge_keep = file("projects/-w/edge.jsonl");
  // Older than the sealed file that goes, so its name is what keeps it.
  const fs::path other = file("projects/-w/notes.txt", 5 * 3600);
  fs::last_write_time(edge_keep, fs::file_time_type::clock::now());
  sweep_stale_session_files(profile_, "claude-code", t);
  EXPECT_FALSE(fs::exists(old_sealed));
  EXPECT_FALSE(fs::exists(profile_ / "projects/-w/abc"));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  // The edge file was touched after t was read, so its age here is at most one second under the
  // limit. The file called fresh is an hour older and already past it.
  sweep_stale_session_files(profile_, "claude-code", t + kStaleSessionSeconds - 1);
  EXPECT_TRUE(fs::exists(edge_keep));
  sweep_stale_session_files(profile_, "claude-code", t + kStaleSessionSeconds + 1);
  EXPECT_FALSE(fs::exists(edge_keep));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(SessionFiles, IdleJobFoldersArePruned) {
  const auto t = now();
  const fs::path busy = file("jobs/busy/state.json");
  // The folders above this file are new, so the job goes only if their own times do not count as
  // activity.
  const fs::path idle = file("jobs/idle/deep/state.json");
  fs::create_directories(profile_ / "jobs/empty");
  const fs::path plain = file("jobs/plain-file", 10000);
  fs::create_directory_symlink(outside_, profile_ / "jobs/link");
  write_file(outside_ / "old.txt", "x");
  age(outside_ / "old.txt", 10000);
  age(idle, 901);
  // 900 seconds exactly stays; 901 goes.
  fs::last_write_time(busy, fs::file_time_type::clock::now());
  profile_jobs_sweep_pass(dir_.path() / "profiles", t + 900);
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_FALSE(fs::exists(profile_ / "jobs/idle"));
  EXPECT_FALSE(fs::exists(profile_ / "jobs/empty"));
  EXPECT_TRUE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(outside_ / "old.txt"));
  // Two seconds over the limit, not one, because t dropped its fraction and busy was touched
  // slightly later.
  prune_profile_jobs(profile_, t + 902);
  EXPECT_FALSE(fs::exists(profile_ / "jobs/busy"));

  profile_jobs_sweep_pass(dir_.path() / "missing");  // nothing to do, no failure
}

TEST_F(SessionFiles, CollectSessionFilesGivesRegularFiles) {
  const fs::path single = file("x/notes.txt");
  EXPECT_EQ(collect_session_files(single), std::vector<fs::path>{single});
  file("x/a/b.jsonl");
  // Counts notes.txt and a/b.jsonl; the folder a is walked but not listed.
  EXPECT_EQ(collect_session_files(profile_ / "x").size(), 2u);
  EXPECT_TRUE(collect_session_files(profile_ / "nothing").empty());
}

}  // namespace
}  // namespace velmar::accounts
