// Native skill packages in real folders: review, bindings in a real sealed
// workspace, staging for a run and the reviewed skill reader executable.
#include <gtest/gtest.h>

#include <unistd.h>

#include "mcp_child.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"
#include "tools/reviewed_skills.h"
#include "tools/skill_packages.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Smallest header that passes review: a lowercase name, a description and a closing marker. Tests
// append to it or put files beside it to bring about one condition at a time.
const std::string kSkill = "---\nname: writer\ndescription: Write well.\n---\n\n# Writer\n";

// Lays out a skills folder holding one package named writer, all inside a temporary directory
// owned by the fixture. The leading colons on ::testing::Test matter: velmar::testing also exists,
// and an unqualified testing inside this namespace would find that one first.
class SkillPackageTest : public ::testing::Test {
 protected:
  fs::path package() { return dir_.path() / "skills" / "writer"; }
  fs::path browsed() { return dir_.path() / "skills"; }
  // Passes true as the confirmation flag, so tests reach the package checks themselves. The
  // package is read from disk on each call, which lets a test edit a file and inspect again.
  Result<json> inspect() { return inspect_skill_package("codex", browsed(), package() / "SKILL.md", true); }
  TempDir dir_{"tools-skill-packages"};
};

// Pins the accepted side of the limits, the shape of the preview, and the digest as a function of
// the listed files.
TEST_F(SkillPackageTest, PreviewOfAPlainPackageAndItsDigest) {
  write_file(package() / "SKILL.md", kSkill);
  // The relative path references/a/b/c/deep.md has four separators and is still accepted; the
  // failure table below uses a path with five.
  write_file(package() / "references" / "a" / "b" / "c" / "deep.md", "four separators");
  // Exactly 64 KiB, the largest size accepted for one file. One byte more is refused in the next
  // test.
  write_file(package() / "notes.txt", std::string(65'536, 'n'));
  auto first = inspect();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["canApply"], true) << first->dump();
  EXPECT_EQ((*first)["name"], "writer");
  // The preview reports the resolved path, so the expected value is made canonical too. Otherwise
  // a temporary directory reached through a link would break the comparison.
  EXPECT_EQ((*first)["path"], fs::canonical(package() / "SKILL.md").string());
  ASSERT_EQ((*first)["files"].size(), 3u);
  // Files come out in byte order of their paths, capitals before lowercase: SKILL.md, notes.txt,
  // then references/a/b/c/deep.md. Digests and later indexes such as files[1] depend on this
  // order.
  EXPECT_EQ((*first)["files"][0]["path"], "SKILL.md");
  EXPECT_EQ((*first)["files"][2]["path"], "references/a/b/c/deep.md");
  EXPECT_EQ((*first)["informationalMetadata"], (json{{"name", "writer"}, {"description", "Write well."}}));
  // The digest can be recomputed from the files array alone, which is how stored packages are
  // checked later without going back to the folder.
  EXPECT_EQ((*first)["digest"], *skill_files_digest((*first)["files"]));
  EXPECT_EQ((*inspect())["digest"], (*first)["digest"]);
  // Only the last letter changes and the length stays the same, so a digest built on paths and
  // sizes alone would not pass.
  write_file(package() / "references" / "a" / "b" / "c" / "deep.md", "four separatorz");
  EXPECT_NE((*inspect())["digest"], (*first)["digest"]);

  // Same valid package, but the confirmation flag is false, so the call is refused before any
  // preview is returned.
  EXPECT_EQ(inspect_skill_package("codex", browsed(), package() / "SKILL.md", false).error().message,
            "Confirm this metadata-only inspection first");
  EXPECT_EQ(inspect_skill_package("codex", browsed(), package() / "notes.txt", true).error().message,
            "Choose a SKILL.md item");
  // The elsewhere folder is never created, so the browsed directory itself is what fails here,
  // although the SKILL.md path is valid.
  EXPECT_EQ(inspect_skill_package("codex", dir_.path() / "elsewhere", package() / "SKILL.md", true).error().message,
            "Selected directory is unavailable");
}

// Each case adds one offending item to an otherwise valid package and expects the whole inspection
// to fail with its own message, not to yield a preview with blocked entries.
TEST_F(SkillPackageTest, PackagesThatCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* message;
  };
  // The size cases sit one step past a limit: five separators where four pass, 65,537 bytes where
  // 65,536 pass, 33 files against 32, and 101 entries against 100. The byte 0xE9 at the end of the
  // text file begins a multi-byte UTF-8 sequence that never continues, which makes the file
  // invalid.
  const std::vector<Case> cases = {
      {"file link",
       [this](const fs::path& p) {
         // The link target is a real, readable file outside the package, so the refusal is due to
         // the link and not to a dangling target.
         write_file(dir_.path() / "outside.md", "secret");
         fs::create_symlink(dir_.path() / "outside.md", p / "link.md");
       },
       "Linked skill resources require separate review; links are not followed"},
      {"folder link",
       [this](const fs::path& p) {
         fs::create_directories(dir_.path() / "outside-folder");
         fs::create_directory_symlink(dir_.path() / "outside-folder", p / "refs");
       },
       "Linked skill resources require separate review; links are not followed"},
      {"five deep", [](const fs::path& p) { write_file(p / "a/b/c/d/e/x.md", "x"); },
       "Invalid or deeply nested skill resource"},
      {"too large", [](const fs::path& p) { write_file(p / "big.md", std::string(65'537, 'b')); },
       "Skill file exceeds 64 KiB"},
      {"invalid UTF-8", [](const fs::path& p) { write_file(p / "bad.txt", "caf\xe9"); },
       "Only UTF-8 skill resources are supported"},
      {"33 files",
       [](const fs::path& p) {
         // Thirty-two files plus SKILL.md make 33. They hold one byte each, so the file count
         // trips the shared message and not the 512 KiB total.
         for (int i = 0; i < 32; ++i) write_file(p / ("r" + std::to_string(10 + i) + ".md"), "r");
       },
       "Skill package exceeds 32 files or 512 KiB"},
      {"101 entries",
       [](const fs::path& p) {
         // One hundred empty hidden folders plus SKILL.md make 101 entries. Hidden entries are not
         // read, yet they still count towards the entry limit.
         for (int i = 0; i < 100; ++i) fs::create_directories(p / (".h" + std::to_string(i)));
       },
       "Skill package exceeds 100 entries"},
      {"a fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "pipe.md").c_str(), 0600), 0); },
       "Unsupported skill resource type"},
  };
  for (const Case& c : cases) {
    // Cases share one temporary directory, so the package and both link targets are cleared first.
    // remove_all deletes a link itself and does not follow it, which is why the targets outside
    // the package need their own removal. Removing something absent is not an error.
    fs::remove_all(package());
    fs::remove_all(dir_.path() / "outside-folder");
    fs::remove(dir_.path() / "outside.md");
    write_file(package() / "SKILL.md", kSkill);
    c.make(package());
    auto result = inspect();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
  fs::remove_all(package());
  // The selected item is named skill.md. It gets past the check that turned away notes.txt, but
  // the package then has no entry spelled exactly SKILL.md. This relies on a case-sensitive file
  // system.
  write_file(package() / "skill.md", kSkill);
  EXPECT_EQ(inspect_skill_package("codex", browsed(), package() / "skill.md", true).error().message, "Missing SKILL.md");
}

// Blocked entries show up by name and stop activation, but the inspection itself still succeeds.
TEST_F(SkillPackageTest, HiddenSecretScriptAndDependencyEntriesAreListedNotRead) {
  write_file(package() / "SKILL.md", kSkill + "Run !`make`.\n");
  // Invalid UTF-8 here and the 70,000-byte file below would each fail the inspection if they were
  // read. A successful preview therefore shows that these folders were not entered.
  write_file(package() / ".git" / "config", "caf\xe9");
  write_file(package() / "node_modules" / "x" / "huge.md", std::string(70'000, 'x'));
  write_file(package() / ".env", "TOKEN=1");
  write_file(package() / "Scripts" / "run.md", "x");
  write_file(package() / "Notes.MD", "x");
  write_file(package() / "deploy.sh", "rm -rf /");
  auto preview = inspect();
  ASSERT_TRUE(preview) << preview.error().message;
  // A blocked folder appears once under its own name, without its contents. Matching covers
  // Scripts with a capital, while the capital extension in Notes.MD is not accepted as a supported
  // one. The order is again by byte, so capitals precede lowercase.
  EXPECT_EQ((*preview)["blockedFiles"], (json{".env", ".git", "Notes.MD", "Scripts", "deploy.sh", "node_modules"}));
  EXPECT_EQ((*preview)["files"].size(), 1u);
  EXPECT_EQ((*preview)["canApply"], false);
  // Two separate causes are reported together: the backtick command in the SKILL.md body and the
  // presence of blocked entries.
  EXPECT_EQ((*preview)["reasons"],
            (json{"Dynamic commands require separate execution approval",
                  "Scripts, configuration, hidden or unsupported resources are present; this package is not activated"}));
}

// Metadata problems are collected as reasons instead of stopping at the first, so one header can
// yield several.
TEST(SkillMetadata, HeaderSubset) {
  struct Case {
    std::string text;
    std::vector<std::string> reasons;
  };
  // Supplies a valid description and the closing marker, so that a case using it fails only
  // because of the lines placed before it.
  const std::string ok_tail = "description: d\n---\n";
  // A rejected value is not kept: for "name: [w]" the list syntax gives the first reason, the name
  // stays empty, and the missing name gives the second. The key metadata is accepted only as an
  // indented map; written as "metadata: x" it is treated like an unknown directive.
  const std::vector<Case> cases = {
      {"# no marker\n", {"A native skill requires name and description metadata"}},
      {"---\nname: w\ndescription: d\n", {"Missing closing skill metadata marker"}},
      {"---\nname: My Skill\n" + ok_tail, {"Use a lowercase skill name and a nonempty description"}},
      {"---\nname: w\nallowed-tools: Bash\n" + ok_tail,
       {"Skill directive 'allowed-tools' requires a permission-aware adapter; it is not enabled"}},
      {"---\nname: w\nmetadata: x\n" + ok_tail,
       {"Skill directive 'metadata' requires a permission-aware adapter; it is not enabled"}},
      {"---\n*alias\nname: w\n" + ok_tail, {"Unsupported YAML aliases/tags or indentation"}},
      {"---\nname: &a w\n" + ok_tail,
       {"Only literal descriptive metadata values are supported", "Use a lowercase skill name and a nonempty description"}},
      {"---\nname: w\n\tx: y\n" + ok_tail, {"Unsupported YAML aliases/tags or indentation"}},
      {"---\nname: [w]\n" + ok_tail,
       {"Only literal descriptive metadata values are supported", "Use a lowercase skill name and a nonempty description"}},
      {"---\nname: w\nname: w\n" + ok_tail, {"Duplicate skill metadata field"}},
      {"---\nname: w\n  more\n" + ok_tail,
       {"Unsupported multiline metadata; only description blocks and flat metadata are supported"}},
      {"---\nname: w\nmetadata:\n  a: {x}\n  b: 1\n  b: 2\n" + ok_tail,
       {"Only a flat string metadata map is supported", "Duplicate descriptive metadata key"}},
      {"---\njust words\nname: w\n" + ok_tail, {"Unsupported skill metadata syntax"}},
  };
  for (const Case& c : cases) {
    // Compares the whole list, so an extra reason, a missing one or a different order fails the
    // case.
    EXPECT_EQ(parse_native_skill_metadata(c.text).reasons, c.reasons) << c.text;
  }
  // Covers the accepted forms at once: a quoted value followed by a carriage return, a folded
  // description and a nested map. The lines "  first line" and "   second line  " are trimmed and
  // joined with one space.
  SkillMetadata folded = parse_native_skill_metadata(
      "---\nname: 'w'\r\ndescription: >\n  first line\n   second line  \nmetadata:\n  owner: \"me\"\n---\n");
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(folded.reasons.empty()) << folded.reasons.front();
  EXPECT_EQ(folded.metadata,
            (json{{"name", "w"}, {"description", "first line second line"}, {"metadata", {{"owner", "me"}}}}));
  // The name is handed back as written, not lowercased.
  EXPECT_EQ(parse_native_skill_metadata("---\nname: Big\n" + ok_tail).name, "Big");
}

// This is a check on the form of a path, not a lookup. Inner "." parts, doubled slashes and a
// trailing slash pass, while a leading "./" and ".." in any position tested do not. The reader
// executable is stricter, since it matches a listed path exactly.
TEST(SkillPaths, ReviewedRelativePaths) {
  for (const char* good : {"a", "a/./b", "a//b", "a/", "references/guide.md"}) EXPECT_TRUE(is_reviewed_relative_path(good)) << good;
  for (const char* bad : {"", "/etc/x", "../x", "./x", "a/../b", "a\\b", "c:x", ".", ".."}) {
    EXPECT_FALSE(is_reviewed_relative_path(bad)) << bad;
  }
}

// Bindings in a real sealed workspace.
class SkillBindingTest : public SkillPackageTest {
 protected:
  // Prepares the key before the store and the records after it. A failed fatal assertion in here,
  // including one inside put, makes GoogleTest skip the test body.
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_.path() / "data.key").c_str(), 1);
    // The key file variable is process-wide and each test has its own directory. Without this
    // reset, before the store is opened, a key cached by an earlier test could be used instead of
    // the one named above.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_.path() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
    put("accounts", account_);
    put("accounts", {{"id", "claude-1"}, {"method", "claude-code"}, {"executable", "/usr/bin/claude"}});
    for (const char* agent : {"writer-agent", "other-agent", "local-chat"}) put("agents", {{"id", agent}, {"name", agent}});
    for (const char* project : {"p1", "p2"}) put("projects", {{"id", project}, {"name", project}});
    write_file(package() / "SKILL.md", kSkill);
    write_file(package() / "references" / "guide.md", "Guide text.");
    write_file(package() / "templates" / "letter.md", "Dear {name},");
  }
  void TearDown() override { store::reset_data_key_cache_for_tests(); }
  // An ASSERT inside a helper returns only from the helper; the caller goes on, with the failure
  // recorded.
  void put(const char* kind, const json& record) { ASSERT_TRUE(store::write_entity(*store_, kind, record)); }
  // Inspects the folder afresh on each call, so the value matches the files as they are now. Call
  // it only while the package can be inspected, because the result is dereferenced unchecked.
  std::string digest() { return (*inspect())["digest"].get<std::string>(); }
  // The digest stands for what the user saw in the preview. Activation compares it with the
  // package on disk, so passing an older one simulates a change after review.
  Result<json> activate(const std::string& digest, const std::string& agent, const std::string& project) {
    return activate_native_skill(*store_, "codex-1", browsed(), package() / "SKILL.md", digest, agent, project, true);
  }
  // Method, profile and executable form the identity copied into a binding. Changing one of them
  // later can detach the account from its bindings, as the moved executable shows below.
  json account_ = {{"id", "codex-1"}, {"method", "codex"}, {"profile", "work"}, {"executable", "/usr/bin/codex"}};
  // Optional because the store exists only once SetUp has opened it. As a member of the derived
  // class it is destroyed before the temporary directory in the base.
  std::optional<store::WorkspaceStore> store_;
};

TEST_F(SkillBindingTest, ActivationSavesOneRecordPerScope) {
  // The digest is taken before the edit and used after it, so activation must refuse, and the next
  // check makes sure that no binding was left behind.
  std::string seen = digest();
  write_file(package() / "references" / "guide.md", "Guide text, changed.");
  EXPECT_EQ(activate(seen, "writer-agent", "").error().message, "Skill package changed since preview. Review it again.");
  EXPECT_TRUE(active_native_skill_bindings(*store::list_entities(*store_, "settings"), "codex-1", "").empty());

  auto saved = activate(digest(), "writer-agent", "");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE((*saved)["id"].get<std::string>().starts_with("environment-binding:"));
  EXPECT_EQ((*saved)["identity"], (json{{"method", "codex"}, {"profile", "work"}, {"executable", "/usr/bin/codex"}}));
  EXPECT_TRUE((*saved)["sourceBindingId"].is_null());
  // Activating the same package for the same account, agent and project returns the same id, so it
  // updates one record. Adding project p1 changes the scope and therefore the id.
  EXPECT_EQ((*activate(digest(), "writer-agent", ""))["id"], (*saved)["id"]);
  EXPECT_NE((*activate(digest(), "writer-agent", "p1"))["id"], (*saved)["id"]);
  EXPECT_EQ(activate(digest(), "nobody", "").error().message, "Choose an existing agent and project");
  EXPECT_EQ(activate_native_skill(*store_, "codex-1", browsed(), package() / "SKILL.md", digest(), "writer-agent", "",
                                  false).error().message,
            "Review every package file and confirm native skill reuse first");

  // The digest is taken again after the script is added, so the refusal comes from the blocked
  // entry and not from an outdated digest.
  write_file(package() / "run.sh", "x");
  EXPECT_EQ(activate(digest(), "writer-agent", "").error().message,
            "This skill needs additional capabilities; native activation is unavailable");
}

// Calls the saving step directly with made-up packages, which avoids building a folder for each
// one.
TEST_F(SkillBindingTest, FourActivePerAgentUnderOneLock) {
  json files = (*inspect())["files"];
  std::string sum = *skill_files_digest(files);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // The four packages share files and digest but differ in path and name, and they are counted
    // as four. The /pkg paths are not created here.
    json package = {{"path", "/pkg/" + std::to_string(i)}, {"name", "s" + std::to_string(i)}, {"digest", sum}, {"files", files}};
    auto saved = save_native_skill_binding(*store_, account_, package, "writer-agent", "", std::nullopt);
    ASSERT_TRUE(saved) << saved.error().message;
    ids.push_back((*saved)["id"]);
  }
  json fifth = {{"path", "/pkg/4"}, {"name", "s4"}, {"digest", sum}, {"files", files}};
  EXPECT_EQ(save_native_skill_binding(*store_, account_, fifth, "writer-agent", "", std::nullopt).error().message,
            "At most four active native skills per account/agent and 32 per account. Disable a binding before "
            "assigning another.");
  // Saving /pkg/0 again succeeds although four are active, because it replaces its own record and
  // takes no new place.
  json again = {{"path", "/pkg/0"}, {"name", "s0"}, {"digest", sum}, {"files", files}};
  EXPECT_TRUE(save_native_skill_binding(*store_, account_, again, "writer-agent", "", std::nullopt));
  // The limit of four belongs to an agent within an account, so the package refused above is
  // accepted for other-agent.
  EXPECT_TRUE(save_native_skill_binding(*store_, account_, fifth, "other-agent", "", std::nullopt));
  // Disabling one binding brings writer-agent down to three active, which leaves room for the
  // fifth package on the next line.
  ASSERT_TRUE(disable_native_skill_binding(*store_, "codex-1", ids[1]));
  EXPECT_TRUE(save_native_skill_binding(*store_, account_, fifth, "writer-agent", "", std::nullopt));
}

// Reuse copies a stored binding to another account. The request names the source binding, not a
// folder, so what is checked is the saved snapshot.
TEST_F(SkillBindingTest, ReuseChecksTheStoredSnapshot) {
  auto source = activate(digest(), "writer-agent", "");
  ASSERT_TRUE(source) << source.error().message;
  json claude = *store::read_entity(*store_, "accounts", "claude-1").value();
  json payload = {{"sourceBindingId", (*source)["id"]}, {"sourceAccountId", "codex-1"}, {"agentId", "other-agent"}};
  // The last argument chooses between preview (false) and saving (true). A preview needs no
  // confirmation and returns the digest that the saving call must send back.
  auto preview = reuse_native_skill_package(*store_, claude, payload, false);
  ASSERT_TRUE(preview) << preview.error().message;
  // Saving with the untouched preview request fails, because it carries neither the confirmation
  // nor the digest. Both are added next.
  EXPECT_EQ(reuse_native_skill_package(*store_, claude, payload, true).error().message,
            "Confirm the unchanged native package and target scope after preview");
  payload["confirmed"] = true;
  payload["digest"] = (*preview)["digest"];
  auto reused = reuse_native_skill_package(*store_, claude, payload, true);
  ASSERT_TRUE(reused) << reused.error().message;
  // The new record points back to its source but takes identity and account from the target.
  EXPECT_EQ((*reused)["sourceBindingId"], (*source)["id"]);
  EXPECT_EQ((*reused)["identity"]["method"], "claude-code");
  EXPECT_EQ((*reused)["accountId"], "claude-1");

  json target = payload;
  // The stored agent id is local-chat; this spelling with capitals is refused already at the
  // preview stage.
  target["agentId"] = "Local-Chat";
  EXPECT_EQ(reuse_native_skill_package(*store_, claude, target, false).error().message,
            "Choose a supported existing agent and project");
  // Changes the content of references/guide.md but keeps the recorded digest, then writes the
  // record back under the same id. The mismatch is found even by a preview, before anything is
  // copied.
  json tampered = *source;
  tampered["files"][1]["content"] = "Guide text, altered.";
  put("settings", tampered);
  EXPECT_EQ(reuse_native_skill_package(*store_, claude, payload, false).error().message,
            "Stored native package integrity check failed");
}

// A binding tied to p1 is returned only for the same agent, project and account identity. Any
// mismatch gives an empty list, not an error.
TEST_F(SkillBindingTest, ARunGetsTheBindingsOfItsScope) {
  auto first = activate(digest(), "writer-agent", "p1");
  ASSERT_TRUE(first);
  EXPECT_EQ(collect_native_skill_bindings(*store_, account_, "writer-agent", "p1")->size(), 1u);
  EXPECT_TRUE(collect_native_skill_bindings(*store_, account_, "writer-agent", "p2")->empty());
  EXPECT_TRUE(collect_native_skill_bindings(*store_, account_, "writer-agent", "")->empty());
  EXPECT_TRUE(collect_native_skill_bindings(*store_, account_, "other-agent", "p1")->empty());
  json moved = account_;
  // The account id is unchanged, but the executable differs from the identity saved in the
  // binding, so the binding no longer applies.
  moved["executable"] = "/opt/codex";
  EXPECT_TRUE(collect_native_skill_bindings(*store_, moved, "writer-agent", "p1")->empty());

  // The same name from another folder, for every project.
  write_file(browsed() / "copy" / "SKILL.md", kSkill);
  ASSERT_TRUE(activate_native_skill(*store_, "codex-1", browsed(), browsed() / "copy" / "SKILL.md",
                                    (*inspect_skill_package("codex", browsed(), browsed() / "copy" / "SKILL.md", true))["digest"]
                                        .get<std::string>(),
                                    "writer-agent", "", true));
  // For p1 both bindings match, the one made for p1 and the one with an empty project, and both
  // are called writer. For p2 only the second matches, so the same stored data works there.
  EXPECT_EQ(collect_native_skill_bindings(*store_, account_, "writer-agent", "p1").error().message,
            "Two selected native skills share a name. Disable one before running.");
  auto one = collect_native_skill_bindings(*store_, account_, "writer-agent", "p2");
  ASSERT_EQ(one->size(), 1u);

  // For codex the reference and template texts are written into the prompt itself, each between a
  // heading and an end line. The SKILL.md body is left out, which the search for its title
  // confirms.
  std::string codex = native_skills_prompt_section(json::array({*first}), "codex");
  EXPECT_TRUE(codex.starts_with("Native skill selection: $writer. In Claude Code, invoke Skill with velmar-reviewed:writer. "));
  EXPECT_TRUE(codex.ends_with("\nReviewed resource writer/references/guide.md\nGuide text.\nEnd of reviewed resource.\n"
                              "\nReviewed resource writer/templates/letter.md\nDear {name},\nEnd of reviewed resource.\n"));
  EXPECT_EQ(codex.find("# Writer"), std::string::npos);
  // The second entry has only a name, which is enough for the selection line. It shows the
  // separators: a space between the $ names, a comma between the qualified ones.
  std::string claude = native_skills_prompt_section(json::array({(*one)[0], {{"name", "b"}}}), "claude-code");
  EXPECT_NE(claude.find("$writer $b. In Claude Code, invoke Skill with velmar-reviewed:writer, velmar-reviewed:b."),
            std::string::npos);
  EXPECT_TRUE(claude.ends_with("read a package reference/template at <skill-name>/<relative-file>."));
}

TEST_F(SkillBindingTest, StagingLaysOutBothTreesAndChecksDigests) {
  auto binding = activate(digest(), "writer-agent", "");
  ASSERT_TRUE(binding);
  fs::path base = dir_.path() / "skill-runs";
  {
    // The inner block ends the life of the staged workspace, so the check after it sees whether
    // destruction removed the folder.
    auto staged = stage_reviewed_skill_plugin(base, json::array({*binding}));
    ASSERT_TRUE(staged) << staged.error().message;
    fs::path w = staged->folder();
    EXPECT_EQ(velmar::testing::read_file(w / ".agents/skills/writer/SKILL.md"), kSkill);
    EXPECT_EQ(velmar::testing::read_file(w / "plugin/skills/writer/references/guide.md"), "Guide text.");
    // Pins the exact byte length of the manifest; a change in its text that alters the length must
    // be matched here.
    EXPECT_EQ(velmar::testing::read_file(w / "plugin/.claude-plugin/plugin.json").size(), 94u);
    // Keys are the skill name followed by the relative path, and SKILL.md is not among them. The
    // comparison is on raw text, so key order and the absence of spaces count as well.
    EXPECT_EQ(velmar::testing::read_file(w / "resources.json"),
              R"({"writer/references/guide.md":"Guide text.","writer/templates/letter.md":"Dear {name},"})");
  }
  EXPECT_TRUE(fs::is_empty(base)) << "released with the run";

  struct Case {
    std::function<void(json&)> change;
    const char* message;
  };
  // Recomputing the digest decides which check is reached. With changed content and a fresh
  // package digest, only the separate integrity check on the file can fail; with the old digest,
  // the package check fails first. Swapping two files also fails, so order is part of the digest,
  // and an uppercase digest shows that the comparison is case-sensitive.
  const std::vector<Case> cases = {
      {[](json& p) { p["files"][1]["content"] = "Guide text!"; p["digest"] = *skill_files_digest(p["files"]); },
       "Native file integrity check failed"},
      {[](json& p) { p["files"][1]["content"] = "Guide text!"; }, "Native package integrity check failed"},
      {[](json& p) { std::swap(p["files"][0], p["files"][1]); }, "Native package integrity check failed"},
      {[](json& p) { p["name"] = "a/b"; }, "Invalid skill name"},
      {[](json& p) { p["name"] = ".."; }, "Invalid skill name"},
      {[](json& p) { p.erase("name"); }, "Invalid native skill"},
      {[](json& p) { p["files"][1]["path"] = "../x"; p["digest"] = *skill_files_digest(p["files"]); },
       "Invalid native file path"},
      {[](json& p) {
         std::string d = p["digest"];
         for (char& c : d) c = static_cast<char>(std::toupper(c));
         p["digest"] = d;
       },
       "Native package integrity check failed"},
  };
  for (const Case& c : cases) {
    json package = *binding;
    c.change(package);
    // The intact binding comes first and the altered one second, so a failure on the second must
    // also leave nothing behind from the first.
    auto staged = stage_reviewed_skill_plugin(base, json::array({*binding, package}));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message, c.message);
    EXPECT_TRUE(fs::is_empty(base)) << c.message;
  }
}

// Release must not delete through a path that no longer holds the folder it created.
TEST(ReviewedSkillWorkspace, ReleaseLeavesASwappedFolderAlone) {
  TempDir dir("tools-skill-release");
  // An empty list is valid: the workspace is still created, with an empty resource map.
  auto staged = stage_reviewed_skill_plugin(dir / "runs", json::array());
  ASSERT_TRUE(staged);
  EXPECT_EQ(velmar::testing::read_file(staged->folder() / "resources.json"), "{}");
  fs::path folder = staged->folder();
  write_file(dir / "target" / "keep.txt", "keep");
  // Puts a link to another folder at the staged path. A release that followed it would delete
  // keep.txt; the checks below want both the link and the file still there.
  fs::remove_all(folder);
  fs::create_directory_symlink(dir / "target", folder);
  staged->release();
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_TRUE(fs::exists(dir / "target" / "keep.txt"));
}

// Runs the real executable over its standard streams and matches answers to requests by position.
TEST(ReviewedSkillReader, ServesOnlyListedResources) {
  TempDir dir("tools-skill-reader");
  // The second entry is a number, so its path is listed but has no text to serve. It is requested
  // below and must be answered as unavailable.
  write_file(dir / "resources.json", R"({"writer/references/guide.md":"Guide text.","writer/x":3})");
  std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
      testing::tool_call(1, "read_reference", {{"path", "writer/references/guide.md"}}),
      testing::tool_call(3, "read_skill", {{"name", "bug-fix"}}),
  };
  int id = 10;
  // Each path misses the listed key in its own way: not a resource, no skill name, a doubled
  // slash, a detour through "..", and a value that is not text. The middle two would name the
  // right file on disk, but the lookup compares exact strings.
  for (const char* path : {"writer/SKILL.md", "references/guide.md", "writer//references/guide.md",
                           "writer/references/../references/guide.md", "writer/x"}) {
    requests.push_back(testing::tool_call(id++, "read_reference", {{"path", path}}));
  }
  requests.push_back(testing::tool_call(id++, "read_reference", json::object()));
  auto ex = testing::exchange({"--reviewed-skill-reader", dir.path().string()}, testing::lines(requests));
  ASSERT_EQ(ex.exit_code, 0) << ex.error_output;
  // Eleven requests give ten answers, because the notification has no id and gets no reply. The
  // ping with a null id is answered, so a null id is not treated as an absent one.
  ASSERT_EQ(ex.answers.size(), 10u) << ex.raw_output;
  EXPECT_EQ(ex.answers[0]["id"], "a");
  EXPECT_EQ(ex.answers[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(ex.answers[0]["result"]["serverInfo"]["name"], "velmar-reviewed-skill-reader");
  EXPECT_TRUE(ex.answers[1]["id"].is_null());
  EXPECT_EQ(testing::result_text(ex.answers[2]), "Guide text.");
  EXPECT_EQ(ex.answers[2]["result"]["isError"], false);
  // An unknown tool or a missing argument gives a JSON-RPC error, whereas an unavailable path
  // gives a normal result marked as an error.
  EXPECT_EQ(ex.answers[3]["error"]["message"], "Unknown tool: read_skill");
  EXPECT_EQ(ex.answers[9]["error"]["message"], "Invalid arguments for read_reference: Missing argument path");
  for (size_t i = 4; i < 9; ++i) {
    EXPECT_EQ(testing::result_text(ex.answers[i]), "Unavailable: choose an exact reviewed resource path") << i;
    EXPECT_TRUE(testing::result_is_error(ex.answers[i])) << i;
  }

  // Without resources.json the reader exits with code 1 at startup, before any request is needed;
  // the input here is empty.
  auto missing = testing::exchange({"--reviewed-skill-reader", (dir / "none").string()}, "");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.error_output.find("Missing reviewed resources"), std::string::npos);
  auto usage = testing::exchange({"--reviewed-skill-reader"}, "");
  EXPECT_NE(usage.error_output.find("Missing skill workspace"), std::string::npos);
}

}  // namespace
}  // namespace velmar::tools
