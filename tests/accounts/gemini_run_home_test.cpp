// The run home of a Gemini CLI account: the account's sign-in files are the
// run's own files (hard links, the same inode), missing ones are left out,
// and one that cannot be linked stops the preparation.
#include "accounts/gemini_run_home.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "accounts_test_support.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(GeminiRunHome, SignInFilesAreTheAccountsOwnOrThePreparationFails) {
  velmar::testing::TempDir dir("velmar-gemini-home");
  const fs::path root = dir.path() / "root", account = dir.path() / "account", gemini = account / ".gemini";
  fs::create_directories(gemini / "user_id");  // a folder where a file is expected: not a sign-in file
  velmar::testing::write_file(gemini / "oauth_creds.json", R"({"refresh_token":"r"})");
  velmar::testing::write_file(dir.path() / "elsewhere-id", "inst-1");
  fs::create_symlink(dir.path() / "elsewhere-id", gemini / "installation_id");  // google_accounts.json is missing

  auto prepared = prepare_gemini_run_home(root, account, "run-1", json{{"mcpServers", json::object()}}, {});
  ASSERT_TRUE(prepared) << prepared.error().message;
  const fs::path run = *prepared / ".gemini";
  struct Case {
    const char* name;
    fs::path same_as;  // empty: not in the run home
  } cases[] = {
      {"oauth_creds.json", gemini / "oauth_creds.json"},
      {"installation_id", dir.path() / "elsewhere-id"},  // the file the account's link names
      {"google_accounts.json", {}},
      {"user_id", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.same_as.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(run / c.name)));
    } else {
      EXPECT_TRUE(is_plain_file(run / c.name));
      EXPECT_EQ(inode_of(run / c.name), inode_of(c.same_as));
    }
  }
  // A token the program refreshes in the run home is the account's.
  velmar::testing::write_file(run / "oauth_creds.json", R"({"refresh_token":"new"})");
  EXPECT_EQ(velmar::testing::read_file(gemini / "oauth_creds.json"), R"({"refresh_token":"new"})");
  EXPECT_EQ(json::parse(velmar::testing::read_file(run / "settings.json"))["security"]["auth"]["selectedType"],
            "oauth-personal");

  // A sign-in file on another file system cannot be hard-linked: the run
  // would start signed out, so it does not start.
  fs::remove(gemini / "oauth_creds.json");
  fs::create_symlink("/proc/self/status", gemini / "oauth_creds.json");
  auto refused = prepare_gemini_run_home(root, account, "run-2", json::object(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cannot prepare the Gemini sign-in for this run");
}

}  // namespace
}  // namespace velmar::accounts
