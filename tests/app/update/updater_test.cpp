// The updater's pieces on their own: minisign signatures (ours and the
// minisign program's), the update information document, and fetching from
// a loopback server with its limits and redirects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/update/signature.h"
#include "app/update/update_info.h"
#include "app/update/updater.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "update_server.h"

namespace velmar::app::update {
namespace {

namespace fs = std::filesystem;
using update_testing::SigningKey;
using update_testing::UpdateServer;

TEST(UpdateSignature, AcceptsOnlyTheSignedContentUnderTheConfiguredKey) {
  SigningKey key, other;
  auto public_key = parse_public_key(key.public_key());
  ASSERT_TRUE(public_key) << public_key.error().message;
  const std::string package = "the new program";

  // Trusted comment altered: the global signature no longer matches.
  std::string changed_comment = key.sign(package, true, "file:velmar");
  {
    // The signature is Base64 around a text, so it has to be decoded before the comment can be
    // found. Both comments are 11 characters long, and the two signature lines stay as they were.
    auto text = update_testing::unbase64(changed_comment);
    text.replace(text.find("file:velmar"), 11, "file:other!");
    changed_comment = update_testing::base64(text);
  }
  // Each refused row names the check that must catch it. A signature for another file carries the
  // right key id and fails on the content, while one by another key is already told apart by its
  // id and gets its own message.
  struct Case {
    const char* name;
    std::string signature;
    std::string content;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"prehashed", key.sign(package, true), package, nullptr},
      {"plain", key.sign(package, false), package, nullptr},
      {"another file", key.sign("another program"), package, "does not match"},
      {"tampered package", key.sign(package), package + "!", "does not match"},
      {"another key", other.sign(package), package, "another key"},
      {"changed trusted comment", changed_comment, package, "trusted comment was changed"},
      {"garbage", "%%%not base64", package, "not Base64"},
      {"empty", "", package, "not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto result = verify_signature(*public_key, c.signature, c.content);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error().message;
    }
  }
  // The Base64 itself is valid, so it is the decoded text that is refused.
  EXPECT_FALSE(parse_public_key("bm90IGEga2V5"));  // "not a key"
}

// The release key is made and used with the minisign program; its files
// must read the same here.
TEST(UpdateSignature, ReadsTheMinisignProgramsKeysAndSignatures) {
  if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
  velmar::testing::TempDir dir;
  velmar::testing::write_file(dir / "velmar", "a release build");
  // Commands run inside the temporary folder, so the relative file names below land there. A
  // failed ASSERT leaves just this lambda, not the test, and the lambda must return void for it to
  // compile.
  auto run = [&](std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = "/usr/bin/minisign";
    spec.args = std::move(args);
    spec.working_directory = dir.path();
    auto out = platform::run_process(spec);
    ASSERT_TRUE(out && out->succeeded()) << (out ? out->standard_error : out.error().message);
  };
  // -W makes a key without a password, so the program does not stop to ask for one.
  run({"-G", "-W", "-p", "key.pub", "-s", "key.sec"});
  // This writes velmar.minisig beside the file; -t sets the trusted comment, which the global
  // signature covers.
  run({"-S", "-s", "key.sec", "-m", "velmar", "-t", "velmar 9.9.9"});
  // The whole key file, comment line included, is encoded once more, because that is the form
  // parse_public_key takes. The signature file below gets the same treatment.
  auto key = parse_public_key(update_testing::base64(velmar::testing::read_file(dir / "key.pub")));
  ASSERT_TRUE(key) << key.error().message;
  const std::string signature = update_testing::base64(velmar::testing::read_file(dir / "velmar.minisig"));
  EXPECT_TRUE(verify_signature(*key, signature, "a release build"));
  EXPECT_FALSE(verify_signature(*key, signature, "a release build, changed"));
}

TEST(UpdateInformation, ReadsVersionsPlatformsAndNotes) {
  const auto current = *gtk::parse_semantic_version("1.4.0");
  const std::string target = "linux-x86_64";
  // Builds a valid document for an update and applies one deviation to it. In a merge patch null
  // removes a member, so {"platforms", nullptr} gives a document without platforms.
  auto doc = [&](nlohmann::json extra) {
    nlohmann::json d = {{"version", "1.5.0"},
                        {"notes", "Faster"},
                        {"platforms", {{target, {{"url", "https://x/velmar"}, {"signature", "c2ln"}}}}}};
    // doc({}) passes a JSON null, and merging anything but an object would replace the whole
    // document with it.
    if (extra.is_object()) d.merge_patch(extra);
    return d.dump();
  };
  using K = CheckOutcome::Kind;
  // The running version is 1.4.0. 1.4.0-rc.1 comes before it in semantic versioning and so is no
  // update. A document without platforms, one without a package for this target and one whose
  // package lacks a signature are three different results, and only the last of them is an error.
  struct Case {
    const char* name;
    std::string body;
    std::optional<K> kind;  // nullopt: an error
  } cases[] = {
      {"newer", doc({}), K::update},
      {"v prefix", doc({{"version", "v1.4.1"}}), K::update},
      {"same", doc({{"version", "1.4.0"}}), K::up_to_date},
      {"lower", doc({{"version", "1.3.9"}}), K::up_to_date},
      {"pre-release of the running version", doc({{"version", "1.4.0-rc.1"}}), K::up_to_date},
      {"no platforms", doc({{"platforms", nullptr}}), K::no_platforms},
      {"no package here", doc({{"platforms", {{target, nullptr}, {"linux-riscv64", {{"url", "u"}, {"signature", "s"}}}}}}),
       K::no_package_for_target},
      {"garbage", "<html>not json", std::nullopt},
      {"array", "[1,2]", std::nullopt},
      {"version not semver", doc({{"version", "latest"}}), std::nullopt},
      {"no signature", doc({{"platforms", {{target, {{"signature", nullptr}}}}}}), std::nullopt},
      {"too deep", std::string(100, '[') + std::string(100, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto outcome = read_update_information(c.body, current, target);
    if (!c.kind) {
      EXPECT_FALSE(outcome) << c.name << " was read";
      // An error carries no kind to compare, so the rest of the loop is skipped for these rows.
      continue;
    }
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().message;
    EXPECT_EQ(outcome->kind, *c.kind) << c.name;
  }

  // Reads outcome->update without looking at the kind. That holds because the extras passed below
  // leave the version at 1.5.0, which is newer than 1.4.0.
  auto described = [&](nlohmann::json extra) {
    auto outcome = read_update_information(doc(extra), current, target);
    return available_update(outcome->update);
  };
  // The nested object is there to show that members are passed on as they are, even when a value
  // is not a text.
  const nlohmann::json languages = {{"cs", "Rychlejší"}, {"en", "Faster"}, {"extra", {{"nested", true}}}};
  EXPECT_EQ(described({{"notesByLanguage", languages}}),
            (nlohmann::json{{"version", "1.5.0"}, {"notes", "Faster"}, {"notesByLanguage", languages}}));
  // Notes by language that are not an object become null in the reply, and the update is still
  // offered; a badly written translation does not block it.
  EXPECT_TRUE(described({{"notesByLanguage", "en: Faster"}})["notesByLanguage"].is_null());
  EXPECT_TRUE(described({{"notesByLanguage", {"en"}}})["notesByLanguage"].is_null());
  // Missing notes become an empty text, not null, so the reader of the reply finds a string either
  // way.
  EXPECT_EQ(described({{"notes", nullptr}})["notes"], "");
}

TEST(UpdateFetch, KeepsToLimitsAndTheSameHost) {
  UpdateServer server;
  server.set("/ok", {200, "hello"});
  server.set("/moved", {302, "", server.url("/ok")});
  server.set("/elsewhere", {302, "", "http://localhost:" + std::to_string(server.port()) + "/ok"});
  server.set("/short", {200, "only part", "", 100000});
  server.set("/missing", {404, "no"});

  auto ok = fetch_url(server.url("/moved"), 1024, 10);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "hello");

  // Limits are chosen so that one check can fail per row. /short declares 100000 bytes and sends
  // 9, and its limit of 1 MiB lies above both, so the size check cannot answer first. /ok has 5
  // bytes against a limit of 3. Plain http is accepted for the loopback server but not for another
  // host, and ftp is refused even on loopback.
  struct Case {
    std::string url;
    size_t limit;
    const char* error;
  } cases[] = {
      {server.url("/elsewhere"), 1024, "redirected to another host (localhost)"},
      {server.url("/short"), 1u << 20, "cut short"},
      {server.url("/ok"), 3, "larger than"},
      {server.url("/missing"), 1024, "HTTP 404"},
      // Refused before any connection is tried.
      {"http://updates.invalid/latest.json", 1024, "not an https address"},
      {"ftp://127.0.0.1/x", 1024, "not an https address"},
  };
  for (const auto& c : cases) {
    auto r = fetch_url(c.url, c.limit, 10);
    ASSERT_FALSE(r) << c.url;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.url << ": " << r.error().message;
  }
  EXPECT_EQ(server.hits("/ok"), 2);  // the followed redirect and the size limit; never through localhost
}

// A package on a slow line: the download reports its bytes as they come,
// with the whole size, and ends at once when the user stops it.
TEST(UpdateFetch, ReportsProgressAndStopsWhenAsked) {
  UpdateServer server;
  const std::string package(1u << 20, 'p');
  // 1 MiB in pieces of 32 KiB, plus the headers, makes 33 pieces with 20 ms after each, so the
  // transfer takes at least about 0.66 seconds and there is time for reports in between.
  server.set("/slow", {.status = 200, .body = package, .piece = 32u << 10, .pause = std::chrono::milliseconds(20)});
  std::vector<std::pair<size_t, size_t>> seen;
  auto whole = fetch_url(server.url("/slow"), 2u << 20, 60, [&](size_t received, size_t total) {
    seen.emplace_back(received, total);
    // Returning true lets the download go on; false stops it, as the second half of the test does.
    return true;
  });
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size(), package.size());
  ASSERT_FALSE(seen.empty());
  // The last report must have received equal to total, so a progress bar ends full.
  EXPECT_EQ(seen.back(), std::make_pair(package.size(), package.size()));
  // Pairs are compared by their first member first, so this proves that the received count never
  // goes back. Equal reports in a row are allowed.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Reports at zero and at the full size are left out of the count. A download that reported just
  // its start and its end would give 0 here and fail.
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first > 0 && s.first < package.size(); }), 3);

  size_t last = 0;
  auto stopped = fetch_url(server.url("/slow"), 2u << 20, 60, [&](size_t received, size_t) {
    last = received;
    // The first report of 256 KiB or more answers false. `last` keeps that count, and being below
    // 1 MiB it shows that the transfer ended early and not after the whole body had come.
    return received < (256u << 10);
  });
  ASSERT_FALSE(stopped);
  // The whole message is compared, not a part of it, so a stop by the user can be told from a
  // download that failed.
  EXPECT_EQ(stopped.error().message, kDownloadStopped);
  EXPECT_LT(last, package.size());
}

TEST(UpdateReplace, WritesBesideKeepsThePreviousAndLeavesNothingOnFailure) {
  velmar::testing::TempDir dir;
  const fs::path installed = dir / "velmar";
  velmar::testing::write_file(installed, "old program");
  fs::permissions(installed, fs::perms::owner_all);

  // The check passed in decides whether the replacement goes ahead; its error must leave the
  // installed file untouched.
  auto refused = replace_program(installed, "new program", [](std::string_view) -> Result<void> {
    return fail("the signature does not match the package");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(velmar::testing::read_file(installed), "old program");
  // One entry means the installed program alone: no half-written new file and no copy of the
  // previous one stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  std::string checked;
  auto replaced = replace_program(installed, "new program", [&](std::string_view on_disk) -> Result<void> {
    // Assigning to a std::string copies the bytes, so they can be compared after the view has
    // gone.
    checked = on_disk;
    return {};
  });
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(checked, "new program");
  EXPECT_EQ(velmar::testing::read_file(installed), "new program");
  EXPECT_EQ(velmar::testing::read_file(gtk::previous_program_path(installed)), "old program");
  // The new file has to be executable by its owner, or the restart after an install could not
  // start it.
  EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);

  ASSERT_TRUE(restore_previous_program(installed));
  EXPECT_EQ(velmar::testing::read_file(installed), "old program");
  // Restoring uses the copy up. A leftover here would look like an install that had not been
  // completed.
  EXPECT_FALSE(fs::exists(gtk::previous_program_path(installed)));
}

TEST(UpdaterSettings, TestKeyOnlyWithALoopbackAddress) {
  const nlohmann::json config = {{"endpoints", {"https://velmar.app/updates/latest.json"}}, {"pubkey", "release"}};
  auto with = [&](std::map<std::string, std::string> env) {
    // The lookup behaves like getenv and gives nullptr for a name that is not set. The inner
    // lambda holds its own copy of the map, and the pointers it returns stay valid for as long as
    // that lambda lives.
    return gtk::updater_settings(config, [env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  auto plain = with({});
  EXPECT_EQ(plain.endpoints, std::vector<std::string>{"https://velmar.app/updates/latest.json"});
  EXPECT_EQ(plain.public_key, "release");
  EXPECT_TRUE(plain.error.empty());

  auto test = with({{"HALYX_UPDATE_URL", "http://127.0.0.1:4321/latest.json"}, {"VELMAR_TEST_UPDATE_PUBKEY", "test"}});
  EXPECT_EQ(test.endpoints, std::vector<std::string>{"http://127.0.0.1:4321/latest.json"});
  EXPECT_EQ(test.public_key, "test");
  EXPECT_TRUE(test.error.empty());

  // The address alone may point to another https host. The release key stays in force, so a mirror
  // can serve nothing but packages signed with it.
  auto mirror = with({{"HALYX_UPDATE_URL", "https://mirror.example/latest.json"}});
  EXPECT_EQ(mirror.public_key, "release");
  EXPECT_TRUE(mirror.error.empty());

  // The test key is refused with an address that is not loopback, and on the next line with no
  // address given, because the configured one is not loopback either.
  EXPECT_FALSE(with({{"HALYX_UPDATE_URL", "https://mirror.example/l.json"}, {"VELMAR_TEST_UPDATE_PUBKEY", "x"}}).error.empty());
  EXPECT_FALSE(with({{"VELMAR_TEST_UPDATE_PUBKEY", "x"}}).error.empty());
  EXPECT_FALSE(with({{"HALYX_UPDATE_URL", "http://mirror.example/l.json"}}).error.empty());
  EXPECT_FALSE(with({{"HALYX_UPDATE_URL", "http://127.0.0.1.example/l.json"}}).error.empty());
}

}  // namespace
}  // namespace velmar::app::update

namespace velmar::app::update {
namespace {

// Fuzz-style: mutated update documents and signatures never crash the
// readers (the sanitizers watch), and a mutated signature never verifies.
TEST(UpdateReaders, SurviveMutatedInput) {
  SigningKey key;
  auto public_key = *parse_public_key(key.public_key());
  const std::string package = "program bytes";
  const std::string signature = key.sign(package);
  const std::string document =
      R"({"version":"2.0.0","notes":"n","notesByLanguage":{"en":"x"},"platforms":{"linux-x86_64":{"url":"https://a/b","signature":")" +
      signature + R"("}}})";
  const auto current = *gtk::parse_semantic_version("1.0.0");
  // The fixed seed gives the same sequence on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(26);
  for (int round = 0; round < 3000; ++round) {
    std::string doc = document;
    for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
      // The new byte may equal the old one or leave the document readable, so the result of
      // reading it is not checked.
      doc[random() % doc.size()] = static_cast<char>(random() % 256);
    }
    // Every seventh round, the first included, also cuts the document short, possibly down to
    // nothing.
    if (round % 7 == 0) doc.resize(random() % doc.size());
    (void)read_update_information(doc, current, "linux-x86_64");

    // One change to a signed part: the algorithm, key id or signature bytes,
    // the trusted comment, or the global signature.
    std::vector<std::string> lines;
    std::string text = update_testing::unbase64(signature);
    // All four lines end with a newline, the last one too, so find() succeeds each time and the
    // loop ends exactly at the end of the text.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // Both lines are Base64 inside the text. Changing the decoded bytes and encoding them again
    // keeps the Base64 valid, so the verifier gets past decoding. The first line is covered by no
    // signature, and a change there would prove nothing.
    std::string raw = update_testing::unbase64(lines[1]), global = update_testing::unbase64(lines[3]);
    const auto flip = [&](std::string& bytes, size_t from) {
      // The value XORed in lies between 1 and 255 and never is 0, so the byte really changes.
      bytes[from + random() % (bytes.size() - from)] ^= static_cast<char>(1 + random() % 255);
    };
    switch (random() % 3) {
      // A flip can also hit the algorithm letters. 0x20 on the second byte turns "ED" into "Ed";
      // the signature is then checked against the content instead of its digest and still fails.
      case 0: flip(raw, 0); break;
      case 1: lines[2] += static_cast<char>('a' + random() % 26); break;
      default: flip(global, 0); break;
    }
    lines[1] = update_testing::base64(raw);
    lines[3] = update_testing::base64(global);
    const std::string mutated = update_testing::base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
    EXPECT_FALSE(verify_signature(public_key, mutated, package)) << round;
  }
}

}  // namespace
}  // namespace velmar::app::update
