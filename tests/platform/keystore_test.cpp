/*
 * Tests two stores for a secret key, a file and the desktop keyring, and the environment setting
 * that picks between them. Both answer a lookup with a status, so a key that is missing is told
 * apart from one that is refused or out of reach. The file tests work in temporary directories.
 * Several tests change the environment of the whole process and put it back, so they must not run
 * beside other threads that read it. The keyring test starts this binary again in a private
 * session, passing the phase through the environment and the expected key through a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/keystore.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::platform {
namespace {

using velmar::testing::TempDir;

// Both keyring phases use this same name, which is how the second process finds what the first one
// stored.
const SecretItemName kItem{"com.velmar.data-key.test", "Velmar"};

TEST(KeyFileStore, MissingFoundAndExclusiveCreation) {
  TempDir dir("keystore");
  auto store = make_key_file_store((dir / "key").string());
  EXPECT_EQ(store->lookup(kItem).status, SecretLookupStatus::not_found);
  ASSERT_TRUE(store->store_new(kItem, std::string(32, '\x07')));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "key").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: only the owner may read or
  // write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto found = store->lookup(kItem);
  EXPECT_EQ(found.status, SecretLookupStatus::found);
  EXPECT_EQ(found.secret, std::string(32, '\x07'));
  // A key that exists is never replaced.
  auto again = store->store_new(kItem, std::string(32, '\x08'));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("exists"), std::string::npos);
  EXPECT_EQ(store->lookup(kItem).secret, std::string(32, '\x07'));
}

TEST(KeyFileStore, RefusesLooseModesLinksAndRelativePaths) {
  TempDir dir("keystore");
  // Same content as the tight file below; only the group's read bit in mode 0640 differs.
  velmar::testing::write_file(dir / "loose", std::string(32, 'k'));
  ::chmod((dir / "loose").c_str(), 0640);
  EXPECT_EQ(make_key_file_store((dir / "loose").string())->lookup(kItem).status, SecretLookupStatus::denied);
  velmar::testing::write_file(dir / "tight", std::string(32, 'k'));
  ::chmod((dir / "tight").c_str(), 0600);
  // The target has mode 0600, so the denial comes from the link itself.
  std::filesystem::create_symlink(dir / "tight", dir / "link");
  EXPECT_EQ(make_key_file_store((dir / "link").string())->lookup(kItem).status, SecretLookupStatus::denied);
  EXPECT_EQ(make_key_file_store("relative.key")->lookup(kItem).status, SecretLookupStatus::denied);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(make_key_file_store((dir / "folder").string())->lookup(kItem).status, SecretLookupStatus::denied);
}

TEST(ConfiguredStore, KeyFileOnlyWhenTheSettingIsGiven) {
  const std::string name(kDataKeyFileVariable);
  const char* saved = std::getenv(name.c_str());
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards saved only
  // tells whether the variable was set.
  std::string previous = saved ? saved : "";
  ::setenv(name.c_str(), "/tmp/velmar-some.key", 1);
  EXPECT_EQ(make_configured_secret_store()->description(), "key file /tmp/velmar-some.key");
  ::setenv(name.c_str(), "", 1);
  // An empty value counts as not set.
  EXPECT_EQ(make_configured_secret_store()->description(), "keyring");
  ::unsetenv(name.c_str());
  EXPECT_EQ(make_configured_secret_store()->description(), "keyring");
  if (saved) ::setenv(name.c_str(), previous.c_str(), 1);
}

TEST(SecretService, WithoutASessionBusItIsUnavailableNotMissing) {
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  // With no address given, a D-Bus client may look for a socket named bus in the runtime folder;
  // an empty folder rules that out too.
  TempDir empty("keystore-nobus");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
  auto result = make_secret_service_store()->lookup(kItem);
  if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(result.status, SecretLookupStatus::unavailable);
}

// The Secret Service path, run inside a private D-Bus session with
// gnome-keyring: the outer test starts the session and runs the two inner
// phases as separate processes of this same binary.
TEST(SecretService, KeyMadeByOneProcessIsFoundByTheNext) {
  // Keeps an inner process from starting a further session if this test is selected there.
  if (std::getenv("VELMAR_KEYRING_PHASE")) GTEST_SKIP() << "inner phase";
  auto dbus = find_program("dbus-run-session", std::getenv("PATH") ? std::getenv("PATH") : "");
  auto keyring = find_program("gnome-keyring-daemon", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!dbus || !keyring) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  TempDir home("keystore-home");
  // The link's target is passed as the last argument, which sh -c sees as $0, so the script needs
  // no quoting of the path.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string shared = (home / "first-key").string();
  // The daemon reads the keyring password from its input and prints variable settings, which eval
  // takes over. The && starts the reuse phase only if create exited with 0.
  std::string script =
      "set -e; eval \"$(printf 'velmar-test' | gnome-keyring-daemon --unlock --components=secrets)\"; "
      "export GNOME_KEYRING_CONTROL; "
      "VELMAR_KEYRING_PHASE=create \"$0\" --gtest_filter='SecretServiceInner.*' --gtest_also_run_disabled_tests && "
      "VELMAR_KEYRING_PHASE=reuse \"$0\" --gtest_filter='SecretServiceInner.*' --gtest_also_run_disabled_tests";
  // The private home, data and runtime folders keep the test away from the user's own keyring.
  Environment env = current_environment();
  env["HOME"] = home.path().string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_RUNTIME_DIR"] = (home / "run").string();
  env["VELMAR_KEYRING_SHARED"] = shared;
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  env.erase(std::string(kDataKeyFileVariable));
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // Without keep_own_settings the VELMAR_ variables would be withheld from the child, and the
  // inner phases would not learn the shared path.
  auto out = run_process({.program = dbus->string(),
                          .args = {"--", "/bin/sh", "-c", script, self},
                          .environment = env,
                          .timeout = std::chrono::seconds(60),
                          .keep_own_settings = true});
  ASSERT_TRUE(out) << out.error().message;
  std::string all = out->standard_output + out->standard_error;
  // Looked for before the exit status: a skipped create phase still exits with 0, so reuse runs
  // next and fails for want of a key.
  if (all.find("VELMAR_KEYRING_SKIP") != std::string::npos)
    GTEST_SKIP() << "the Secret Service could not start in this session:\n" << all.substr(0, 2000);
  ASSERT_TRUE(out->succeeded()) << all.substr(0, 4000);
  // A filter that matches nothing can also exit with 0, so the output must show that a test ran.
  EXPECT_NE(out->standard_output.find("[  PASSED  ] 1 test"), std::string::npos) << all.substr(0, 4000);
  EXPECT_EQ(out->standard_output.find("SKIPPED"), std::string::npos) << all.substr(0, 4000);
}

// Run only by the test above, inside its keyring session.
TEST(SecretServiceInner, DISABLED_Phase) {
  const char* phase = std::getenv("VELMAR_KEYRING_PHASE");
  if (!phase) GTEST_SKIP() << "runs only inside the keyring session";
  auto store = make_secret_service_store();
  const std::string shared = std::getenv("VELMAR_KEYRING_SHARED");
  auto found = store->lookup(kItem);
  if (std::string(phase) == "create") {
    if (found.status == SecretLookupStatus::unavailable || found.status == SecretLookupStatus::denied) {
      // The outer test searches the output for this word, since a skip does not show in the exit
      // status.
      std::printf("VELMAR_KEYRING_SKIP %s\n", found.detail.c_str());
      GTEST_SKIP() << found.detail;
    }
    ASSERT_EQ(found.status, SecretLookupStatus::not_found) << found.detail;
    std::string key;
    // Gives 1, 8, 15 up to 218, so from the twentieth byte on the values lie above 127 and are not
    // ASCII.
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i * 7 + 1);
    key[5] = '\0';  // raw bytes, not text
    auto stored = store->store_new(kItem, key);
    if (!stored) {
      std::printf("VELMAR_KEYRING_SKIP %s\n", stored.error().message.c_str());
      GTEST_SKIP() << stored.error().message;
    }
    // Written once the store has accepted the key, so the next phase has a copy to compare that
    // did not pass through the keyring.
    velmar::testing::write_file(shared, key);
    auto back = store->lookup(kItem);
    ASSERT_EQ(back.status, SecretLookupStatus::found);
    EXPECT_EQ(back.secret, key);
  } else {
    // This phase stores nothing, so a key found here was kept by the keyring after the first
    // process ended.
    ASSERT_EQ(found.status, SecretLookupStatus::found) << found.detail;
    EXPECT_EQ(found.secret, velmar::testing::read_file(shared));
    // A key cut at its zero byte would have only 5 bytes.
    EXPECT_EQ(found.secret.size(), 32u);
  }
}

}  // namespace
}  // namespace velmar::platform
