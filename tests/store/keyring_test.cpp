// The store on the Secret Service path: a private D-Bus session with
// gnome-keyring, no key-file setting. The first writer process makes the key
// in the keyring; a second process opens the same sealed workspace with it.
#include "platform/process.h"
#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

TEST(KeyringWorkspace, SecondProcessOpensWhatTheFirstSealed) {
  std::string path_list = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto dbus = platform::find_program("dbus-run-session", path_list);
  auto keyring = platform::find_program("gnome-keyring-daemon", path_list);
  if (!dbus || !keyring) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  TempDir home("store-keyring");
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  std::string workspace = (home / "ws" / "workspace.sqlite3").string();
  std::filesystem::create_directories(home / "ws");
  std::string script =
      "eval \"$(printf 'velmar-test' | gnome-keyring-daemon --unlock --components=secrets)\" || exit 77; "
      "export GNOME_KEYRING_CONTROL; "
      "\"$0\" \"$1\" 3 || exit $?; echo FIRST-DONE; "
      "\"$0\" \"$1\" 3 || exit $?; echo SECOND-DONE";
  platform::Environment env = platform::current_environment();
  env["HOME"] = home.path().string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_RUNTIME_DIR"] = (home / "run").string();
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  env.erase(std::string(platform::kDataKeyFileVariable));
  auto out = platform::run_process({.program = dbus->string(),
                                    .args = {"--", "/bin/sh", "-c", script, VELMAR_STORE_WRITER, workspace},
                                    .environment = env,
                                    .timeout = std::chrono::seconds(90)});
  ASSERT_TRUE(out) << out.error().message;
  std::string all = out->standard_output + out->standard_error;
  if (out->exit_code == 77 || all.find("cannot reach the keyring") != std::string::npos)
    GTEST_SKIP() << "the Secret Service could not start here:\n" << all.substr(0, 2000);
  ASSERT_TRUE(out->succeeded()) << all.substr(0, 4000);
  EXPECT_NE(out->standard_output.find("FIRST-DONE"), std::string::npos);
  EXPECT_NE(out->standard_output.find("SECOND-DONE"), std::string::npos) << all.substr(0, 4000);
  EXPECT_FALSE(std::filesystem::exists(home / "ws" / "data.key")) << "no key file on the keyring path";

  // Outside that session the keyring is gone: this process must not make a
  // new key over the sealed workspace.
  use_key_file(home / "elsewhere.key");
  auto reopened = open_workspace_store(workspace);
  ASSERT_FALSE(reopened);
  EXPECT_NE(reopened.error().message.find("holds data sealed with it; nothing was reset"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere.key"));
  reset_data_key_cache_for_tests();
}

}  // namespace
}  // namespace velmar::store::testing
