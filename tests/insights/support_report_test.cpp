#include <gtest/gtest.h>

#include <regex>

#include "health/workspace_services.h"
#include "insights/support_report.h"
#include "insights_fixture.h"

namespace velmar::insights {
namespace {

namespace fs = std::filesystem;
using testing::InsightsTest;
using testing::Json;
using velmar::testing::read_file;
using velmar::testing::write_file;

constexpr uint64_t kNow = 1'772'884'800;  // 2026-03-07 12:00 UTC

// The report with its database sizes masked (they depend on SQLite's page use).
std::string masked(std::string report) {
  static const std::regex sizes("Database: [0-9]+ MB, write-ahead log [0-9]+ MB");
  return std::regex_replace(report, sizes, "Database: <n> MB, write-ahead log <n> MB");
}

// The lines every report begins with, for the facts the tests pass.
const std::string kHead =
            "Velmar support report\n"
            "Nothing from your chats, notes, files, prompts, keys or tokens is in this file, and no names or e-mail "
            "addresses of accounts, agents or projects.\n"
            "\n"
            "Created: 2026-03-07 12:00 UTC\n"
            "Velmar: 1.2.3\n"
            "Linux: Debian GNU/Linux 12 (bookworm)\n"
            "Database: <n> MB, write-ahead log <n> MB\n"
            "\n"
            "Counts\n";

class SupportReport : public InsightsTest {
 protected:
  std::string report() { return build_support_report(store(), root(), {kNow, "Debian GNU/Linux 12 (bookworm)", "1.2.3"}); }
};

TEST_F(SupportReport, FreshWorkspaceGolden) {
  EXPECT_EQ(masked(report()),
            kHead +
            "  Projects: 0\n"
            "  Agents: 0\n"
            "  Conversations: 0\n"
            "  Runs: 0\n"
            "  Memory notes: 0\n"
            "\n"
            "Connected services\n"
            "  none\n"
            "\n"
            "Backups\n"
            "  no automatic copies\n"
            "\n"
            "The last 15: failed runs (their wording, cleaned of paths and secrets)\n"
            "  none");
}

TEST_F(SupportReport, RichWorkspaceGolden) {
  put("projects", Json{{"id", "p1"}, {"name", "Project Nightingale"}});
  put("agents", Json{{"id", "a1"}, {"name", "Secret Agent Name"}});
  put("memory", Json{{"id", "m1"}, {"text", "my diary entry"}});
  put_chat("c1");
  put("accounts", Json{{"id", "acc1"}, {"alias", "Alice Work"}, {"method", "codex"}, {"provider", "openai"},
                       {"status", "connected"}, {"profile", "default"}, {"models", Json::array({"a", "b"})},
                       {"email", "alice@example.com"}, {"apiKey", "sk-live-SECRET123"}});
  put("accounts", Json{{"id", "acc2"}, {"method", "api"}, {"profile", "Default "}, {"models", Json::array()}});
  put("accounts", Json{{"id", "acc3"}, {"method", 5}, {"provider", "anthropic"}, {"status", "error"}});
  put("settings", Json{{"id", "startup-times"}, {"recent", Json::array({{{"ms", 812}}, {{"ms", "fast"}}, {{"ms", 640}}})}});
  fs::create_directories(root() / "backups");
  for (auto [name, age] : {std::pair{"workspace-auto-1-a.zip", 3 * 3600 + 59}, {"workspace-auto-2-b.zip", 30 * 3600},
                           {"other.zip", 0}}) {
    write_file(root() / "backups" / name, "zip");
    fs::last_write_time(root() / "backups" / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(age) -
                            std::chrono::seconds(static_cast<int64_t>(store::unix_now_secs()) - static_cast<int64_t>(kNow)));
  }
  // Twenty failed runs, written in a shuffled order of creation times.
  for (int i = 1; i <= 20; ++i) {
    const int created = (i * 7) % 20 + 1;
    Json task{{"id", "f" + std::to_string(i)}, {"status", "failed"}, {"createdAt", kNow - 3600 * static_cast<uint64_t>(21 - created)},
              {"accountSnapshot", {{"method", "claude-code"}}}, {"error", "step " + std::to_string(created) + " failed"}};
    if (created == 20) task["error"] = "Build failed at /home/alice/work/app.cpp for alice@example.com with sk-ant-abc123";
    if (created == 19) task["error"] = "run said: unsuccessful result: quota exceeded for project Nightingale";
    if (created == 18) task["error"] = "call ended with unsuccessful result: the secret plan text";
    if (created == 17) task.erase("accountSnapshot");
    if (created == 16) task.erase("error");
    put_task(task);
  }
  put_task({{"id", "cap"}, {"status", "Failed"}, {"createdAt", kNow}, {"error", "not listed"}});
  put_task({{"id", "ok"}, {"status", "completed"}, {"createdAt", kNow}});

  const std::string text = report();
  EXPECT_EQ(masked(text),
            kHead +
            "  Projects: 1\n"
            "  Agents: 1\n"
            "  Conversations: 1\n"
            "  Runs: 22\n"
            "  Memory notes: 1\n"
            "\n"
            "Connected services\n"
            "  1: codex (openai), connected, shared sign-in, 2 models\n"
            "  2: api (?), ?, own sign-in, 0 models\n"
            "  3: ? (anthropic), error, own sign-in\n"
            "\n"
            "Backups\n"
            "  2 automatic copies, the newest 3 hours old\n"
            "\n"
            "Recent start times (ms): 812, 640\n"
            "\n"
            "The last 15: failed runs (their wording, cleaned of paths and secrets)\n"
            "  2026-03-07 11:00 UTC \u00b7 claude-code \u00b7 Build failed at [cesta] for [e-mail] with [skryto]\n"
            "  2026-03-07 10:00 UTC \u00b7 claude-code \u00b7 run said: unsuccessful result (its text is left out; it reads as a usage limit)\n"
            "  2026-03-07 09:00 UTC \u00b7 claude-code \u00b7 call ended with unsuccessful result (its text is left out)\n"
            "  2026-03-07 08:00 UTC \u00b7 ? \u00b7 step 17 failed\n"
            "  2026-03-07 07:00 UTC \u00b7 claude-code \u00b7 no message\n"
            "  2026-03-07 06:00 UTC \u00b7 claude-code \u00b7 step 15 failed\n"
            "  2026-03-07 05:00 UTC \u00b7 claude-code \u00b7 step 14 failed\n"
            "  2026-03-07 04:00 UTC \u00b7 claude-code \u00b7 step 13 failed\n"
            "  2026-03-07 03:00 UTC \u00b7 claude-code \u00b7 step 12 failed\n"
            "  2026-03-07 02:00 UTC \u00b7 claude-code \u00b7 step 11 failed\n"
            "  2026-03-07 01:00 UTC \u00b7 claude-code \u00b7 step 10 failed\n"
            "  2026-03-07 00:00 UTC \u00b7 claude-code \u00b7 step 9 failed\n"
            "  2026-03-06 23:00 UTC \u00b7 claude-code \u00b7 step 8 failed\n"
            "  2026-03-06 22:00 UTC \u00b7 claude-code \u00b7 step 7 failed\n"
            "  2026-03-06 21:00 UTC \u00b7 claude-code \u00b7 step 6 failed");
  for (const char* secret : {"Nightingale", "Secret Agent", "diary", "Alice", "alice", "sk-live", "SECRET123", "sk-ant",
                             "secret plan", "quota exceeded"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(SupportReport, RunsWithoutTimeSortLastAndShowTheEpoch) {
  put_task({{"id", "x"}, {"status", "failed"}, {"createdAt", "1772884800"}, {"error", "text time"}});
  put_task({{"id", "y"}, {"status", "failed"}, {"createdAt", 60}, {"error", "one minute"}});
  const std::string text = report();
  EXPECT_NE(text.find("  1970-01-01 00:01 UTC \u00b7 ? \u00b7 one minute\n  1970-01-01 00:00 UTC \u00b7 ? \u00b7 text time"),
            std::string::npos)
      << text;
  EXPECT_NE(text.back(), '\n');
}

TEST(ReportFailureMessage, CleansAndCuts) {
  const std::string long_text = std::string(299, 'x') + "\xc5\xbe\xc5\xbe";  // 299 + two two-byte characters
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no message"},
      {"   \n  ", "no message"},
      {"first\nsecond\nthird\nfourth\nfifth", "second | third | fourth | fifth"},
      {"mail me at bob.smith+x@mail.example.org now", "mail me at [e-mail] now"},
      {"fetch https://bob:pw@example.org/x failed", "fetch https://[skryto]@example.org/x failed"},
      {"login failed, Password: hunter2 and secret=\"two words\" stay", "login failed, [skryto] [skryto] and [skryto] stay"},
      {"Exit unsuccessful result: too many requests", "Exit unsuccessful result (its text is left out; it reads as a usage limit)"},
      {"unsuccessful result: a and unsuccessful result: b", "unsuccessful result (its text is left out)"},
      {long_text, std::string(299, 'x') + "\xc5\xbe"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(report_failure_message(error), expected) << error;
}

TEST(SystemText, ReadsThePrettyName) {
  velmar::testing::TempDir dir("os-release");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"   \"\n", "unknown"},
      {"NAME=Nothing\n", "unknown"},
  };
  for (const auto& [content, expected] : cases) {
    write_file(dir / "os-release", content);
    EXPECT_EQ(read_system_text(dir / "os-release"), expected) << content;
  }
  EXPECT_EQ(read_system_text(dir / "missing"), "unknown");
}

class SupportReportCommand : public SupportReport {
 protected:
  void SetUp() override {
    SupportReport::SetUp();
    services_.root = root();
    services_.store = store::make_workspace_handle(std::move(*store_));
    store_.reset();
  }
  void TearDown() override {
    services_ = {};
    StoreTest::TearDown();
  }
  Result<Json> call(std::string_view action, std::optional<std::string> token) {
    return support_report(services_, preview_, action, token, "1.2.3", [this]() -> Result<std::optional<fs::path>> {
      ++asked_;
      return chosen_;
    });
  }
  health::WorkspaceServices services_;
  ReportPreview preview_;
  std::optional<fs::path> chosen_;
  int asked_ = 0;
};

TEST_F(SupportReportCommand, PreviewThenSaveWithTheCurrentToken) {
  auto refused = call("save", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Show the report preview again before saving");
  EXPECT_EQ(asked_, 0);

  auto first = call("preview", std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  const std::string token = (*first)["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE((*first)["text"].get<std::string>().starts_with("Velmar support report\n"));

  chosen_.reset();
  auto cancelled = call("save", token);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, (Json{{"path", nullptr}}));

  const fs::path target = dir_ / "saved report.txt";
  chosen_ = target;
  for (int i = 0; i < 2; ++i) {
    auto saved = call("save", token);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ((*saved)["path"], target.string());
    EXPECT_EQ(read_file(target), (*first)["text"].get<std::string>());
  }
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

  auto second = call("preview", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_NE((*second)["token"], token);
  auto stale = call("save", token);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "Show the report preview again before saving");
  auto wrong = call("save", std::string());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Show the report preview again before saving");
}

TEST_F(SupportReportCommand, SaveFailuresKeepWhatWasThere) {
  auto shown = call("preview", std::nullopt);
  ASSERT_TRUE(shown);
  const std::string token = (*shown)["token"];
  chosen_ = fs::path("relative.txt");
  auto relative = call("save", token);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "Invalid file path");
  chosen_ = dir_ / "no such folder" / "r.txt";
  auto missing = call("save", token);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Cannot write the report");
  auto unknown = call("print", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown action");
}

TEST(ReportPreviewSlot, BrokenSlotRefusesEverything) {
  ReportPreview preview;
  ASSERT_TRUE(store_report_preview(preview, "text", "token"));
  EXPECT_EQ(*take_report_preview(preview, std::string("token")), "text");
  EXPECT_EQ(*take_report_preview(preview, std::string("token")), "text");  // never removed
  preview.broken = true;
  EXPECT_EQ(take_report_preview(preview, std::string("token")).error().message, "Report preview unavailable");
  EXPECT_EQ(store_report_preview(preview, "t", "k").error().message, "Report preview unavailable");
}

}  // namespace
}  // namespace velmar::insights
