#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <cstdlib>
#include <thread>

#include "base/json_limits.h"
#include "insights/feedback.h"
#include "insights/support_report.h"
#include "insights_fixture.h"
#include "support/https_stand_in.h"
#include "support/loopback.h"

namespace velmar::insights {
namespace {

namespace fs = std::filesystem;
using organiser::testing::CannedAnswer;
using organiser::testing::HttpsStandIn;
using organiser::testing::SeenRequest;
using testing::Json;
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// The value of one text part of a multipart body, or none.
std::optional<std::string> part(const std::string& body, const std::string& name) {
  const std::string marker = "name=\"" + name + "\"";
  size_t at = body.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at = body.find("\r\n\r\n", at);
  if (at == std::string::npos) return std::nullopt;
  at += 4;
  const size_t end = body.find("\r\n--", at);
  return body.substr(at, end - at);
}

class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    ::setenv(kTestFeedbackAuthorityVariable, service_.ca_file().c_str(), 1);
    answer({200, R"({"id":"F-1"})"});
  }
  void TearDown() override { ::unsetenv(kTestFeedbackAuthorityVariable); }

  void answer(CannedAnswer canned) {
    service_.on([canned](const SeenRequest&) { return canned; });
  }
  FeedbackService target(long timeout = 60) { return {service_.url(), "1.2.3", timeout}; }
  Result<Json> send(Json input, long timeout = 60) { return send_feedback(root(), preview_, input, target(timeout)); }
  fs::path root() const { return dir_.path(); }
  fs::path reports() const { return root() / "reports"; }
  // The only queued report's folder.
  fs::path queued() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(reports())) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }
  Json queued_report() const { return Json::parse(read_file(queued() / "report.json")); }
  fs::path file(const std::string& name, size_t bytes) {
    write_file(files_ / name, std::string(bytes, 'x'));
    return files_ / name;
  }

  TempDir dir_{"feedback"};
  TempDir files_{"feedback files"};
  TempDir service_dir_{"feedback service"};
  HttpsStandIn service_{service_dir_.path()};
  ReportPreview preview_;
};

TEST_F(Feedback, AnswersOfTheService) {
  struct Case {
    CannedAnswer canned;
    long timeout;
    std::string outcome;  // "sent", "queued" or the error
  };
  const std::vector<Case> cases = {
      {{200, R"({"id":"F-1"})"}, 60, "sent"},
      {{200, R"({"ok":true})"}, 60, "queued"},
      {{200, R"({"id":""})"}, 60, "queued"},
      {{200, "<html>"}, 60, "queued"},
      {{429, "{}"}, 60, "Too many reports from this address. Try again later."},
      {{403, "{}"}, 60, "127.0.0.1 refused the report (403)"},
      {{500, "{}"}, 60, "queued"},
      {{200, R"({"id":"late"})", 3000}, 1, "queued"},
  };
  for (const Case& c : cases) {
    fs::remove_all(reports());
    answer(c.canned);
    auto result = send({{"message", "It broke"}}, c.timeout);
    const std::string outcome = result ? (*result)["status"].get<std::string>() : result.error().message;
    EXPECT_EQ(outcome, c.outcome) << c.canned.status << " " << c.canned.body;
    if (result && outcome == "sent") {
      EXPECT_EQ((*result)["id"], "F-1");
    }
    EXPECT_EQ(pending_feedback(root()), outcome == "queued" ? 1u : 0u) << c.canned.body;
  }
  const SeenRequest last = service_.seen().front();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.path, "/api/v1/feedback");
}

TEST_F(Feedback, UnreachableServiceQueues) {
  FeedbackService nowhere{"https://127.0.0.1:" + std::to_string(velmar::testing::free_loopback_port()), "1.2.3", 10};
  auto result = send_feedback(root(), preview_, {{"message", "x"}}, nowhere);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "queued");
  EXPECT_EQ(upload_feedback_report(queued(), nowhere).error().message, "Cannot reach 127.0.0.1");
  // Plain http is never used, whatever the setting says.
  EXPECT_EQ(upload_feedback_report(queued(), {"http://127.0.0.1:1", "1.2.3", 10}).error().message, "Cannot connect");
}

TEST_F(Feedback, FieldsAreCleanedAndStored) {
  EXPECT_EQ(send({{"message", std::string(" \0 \0  ", 6)}}).error().message, "Write a message first");
  EXPECT_EQ(send({{"message", 5}}).error().message, "Write a message first");
  EXPECT_FALSE(fs::exists(reports()));

  answer({500, "{}"});
  struct Case {
    Json input;
    Json expected;  // members of report.json
  };
  const std::string long_message = std::string(10'000, 'm') + "z";
  const std::vector<Case> cases = {
      {{{"message", long_message}, {"name", "  Bob  "}, {"email", " bob@example.org"}, {"rating", 4}},
       {{"message", std::string(10'000, 'm')}, {"name", "Bob"}, {"email", "bob@example.org"}, {"rating", 4},
        {"kind", "feedback"}, {"publish", false}, {"diagnostics", ""}, {"files", Json::array()}}},
      {{{"message", "m"}, {"kind", "Review"}, {"publish", true}, {"rating", 0}}, {{"kind", "feedback"}, {"publish", false}, {"rating", nullptr}}},
      {{{"message", "m"}, {"kind", "review"}, {"publish", true}, {"rating", 6}}, {{"kind", "review"}, {"publish", true}, {"rating", nullptr}}},
      {{{"message", "m"}, {"kind", "review"}, {"publish", "yes"}, {"rating", 3.0}}, {{"publish", false}, {"rating", nullptr}}},
      {{{"message", "m"}, {"rating", "3"}}, {{"rating", nullptr}, {"name", ""}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(reports());
    auto result = send(c.input);
    ASSERT_TRUE(result) << result.error().message;
    const fs::path folder = queued();
    const Json stored = queued_report();
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(stored[key], value) << key << " of " << c.input.dump();
    EXPECT_EQ(stored["reportId"], folder.filename().string());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("R[0-9]+-[0-9a-f]{8}")));
    // Compact, keys in byte order.
    EXPECT_EQ(read_file(folder / "report.json"), stored.dump());
    const std::string body = service_.seen().back().body;
    EXPECT_EQ(part(body, "rating"), stored["rating"].is_null() ? "" : std::to_string(stored["rating"].get<int>()));
    EXPECT_EQ(part(body, "publish"), stored["publish"] == true ? "yes" : "no");
    EXPECT_EQ(part(body, "app_version"), "1.2.3");
    EXPECT_EQ(part(body, "report_id"), stored["reportId"]);
  }
}

TEST_F(Feedback, AttachmentRules) {
  const fs::path small = file("a.txt", 3);
  std::vector<std::string> six(6, small.string());
  EXPECT_EQ(send({{"message", "m"}, {"files", six}}).error().message, "At most 5 files");
  EXPECT_EQ(pending_feedback(root()), 0u);

  fs::create_directories(files_ / "folder.txt");
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::array({small.string(), small.string(), (files_ / "folder.txt").string()}), "Folders cannot be attached to a report"},
      {Json::array({(files_ / "gone.png").string()}), "A file can no longer be read"},
      {Json::array({file("tool.exe", 3).string()}), "This kind of file cannot be attached"},
      {Json::array({file("noextension", 3).string()}), "This kind of file cannot be attached"},
      {Json::array({file("big.log", kFeedbackMaxFileBytes + 1).string()}), "A file is larger than 5 MB"},
  };
  for (const auto& [files, message] : refusals) {
    auto result = send({{"message", "m"}, {"files", files}});
    ASSERT_FALSE(result) << files.dump();
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(pending_feedback(root()), 0u) << message;  // nothing half-made stays behind
  }

  const fs::path pdf = file("Report.PDF", 10);
  const fs::path limit = file("exact.png", kFeedbackMaxFileBytes);
  auto sent = send({{"message", "m"}, {"files", Json::array({pdf.string(), 7, limit.string()})}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ((*sent)["status"], "sent");
  const std::string body = service_.seen().back().body;
  EXPECT_NE(body.find("name=\"files\"; filename=\"file-1.pdf\"\r\nContent-Type: application/pdf"), std::string::npos);
  EXPECT_NE(body.find("name=\"files\"; filename=\"file-2.png\"\r\nContent-Type: image/png"), std::string::npos);
  EXPECT_NE(body.find(std::string(kFeedbackMaxFileBytes, 'x')), std::string::npos);
}

TEST_F(Feedback, StoredNamesNeverLeadOutOfTheReport) {
  write_file(root() / "secret.txt", "do not send");
  fs::create_directories(reports() / "R1-abcdef12");
  write_file(reports() / "R1-abcdef12" / "report.json", R"({"message":"m","files":["../../secret.txt"]})");
  const size_t before = service_.seen().size();
  EXPECT_EQ(upload_feedback_report(reports() / "R1-abcdef12", target()).error().message, "A file is missing");
  write_file(reports() / "R1-abcdef12" / "report.json", "{not json");
  EXPECT_EQ(upload_feedback_report(reports() / "R1-abcdef12", target()).error().message, "Report unreadable");
  EXPECT_EQ(upload_feedback_report(reports() / "nothing", target()).error().message, "Report missing");
  EXPECT_EQ(service_.seen().size(), before);
}

// The background sender: one report at a time, refused and delivered ones
// removed, passing failures kept for the next pass, each report sent once.
TEST_F(Feedback, SenderRetriesQueuedReportsAcrossARestart) {
  answer({500, "{}"});
  for (const char* message : {"first", "second", "third"}) ASSERT_TRUE(send({{"message", message}}));
  write_file(reports() / "stray.txt", "not a report");
  EXPECT_EQ(pending_feedback(root()), 4u);

  auto answers = std::make_shared<std::map<std::string, CannedAnswer>>();
  (*answers)["first"] = {429, "{}"};
  (*answers)["second"] = {403, "{}"};
  (*answers)["third"] = {200, R"({"id":"ok"})"};
  std::mutex mutex;
  std::map<std::string, int> deliveries;
  service_.on([&, answers](const SeenRequest& request) {
    const std::string message = part(request.body, "message").value_or("");
    std::lock_guard lock(mutex);
    CannedAnswer canned = (*answers)[message];
    if (canned.status == 200) ++deliveries[message];
    return canned;
  });
  send_pending_reports_once(root(), target());
  EXPECT_EQ(pending_feedback(root()), 2u);  // the 429 one and the stray file
  EXPECT_TRUE(fs::exists(reports() / "stray.txt"));

  // A new process: the folder is the whole state.
  (*answers)["first"] = {200, R"({"id":"ok"})"};
  send_pending_reports_once(root(), target());
  send_pending_reports_once(root(), target());
  EXPECT_EQ(pending_feedback(root()), 1u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(deliveries, (std::map<std::string, int>{{"first", 1}, {"third", 1}}));
}

TEST_F(Feedback, SenderRunsOnTheRuntime) {
  answer({500, "{}"});
  ASSERT_TRUE(send({{"message", "later"}}));
  answer({200, R"({"id":"ok"})"});
  health::WorkspaceServices services;
  services.root = root();
  start_feedback_sender(services, target(), {std::chrono::milliseconds(0), std::chrono::hours(1)});
  for (int i = 0; i < 3000 && pending_feedback(root()) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pending_feedback(root()), 0u);
}

class FeedbackWithReport : public testing::InsightsTest {
 protected:
  void SetUp() override {
    InsightsTest::SetUp();
    ASSERT_TRUE(service_.ok());
    ::setenv(kTestFeedbackAuthorityVariable, service_.ca_file().c_str(), 1);
    service_.on([](const SeenRequest&) { return CannedAnswer{200, R"({"id":"F-9"})"}; });
  }
  void TearDown() override {
    ::unsetenv(kTestFeedbackAuthorityVariable);
    InsightsTest::TearDown();
  }
  TempDir service_dir_{"feedback service"};
  HttpsStandIn service_{service_dir_.path()};
};

// Nothing private leaves the computer: the sent bytes hold the previewed
// report exactly and none of the secrets the workspace keeps.
TEST_F(FeedbackWithReport, SecretsNeverReachTheService) {
  const std::vector<std::string> secrets = {"sk-live-4f9QzX8wT2mN7vB1", "ghp_Secret0Token1Value2", "alice@example.com",
                                            "Alice Private", "Nightingale", "the diary text", "/home/alice/private",
                                            "hunter2-password"};
  put("accounts", Json{{"id", "acc1"}, {"alias", "Alice Private"}, {"method", "api"}, {"provider", "openai"},
                       {"status", "connected"}, {"apiKey", secrets[0]}, {"email", secrets[2]}});
  put("projects", Json{{"id", "p1"}, {"name", "Nightingale"}});
  put("memory", Json{{"id", "m1"}, {"text", "the diary text"}});
  put("settings", Json{{"id", "kivomail-link"}, {"token", secrets[1]}});
  put_task({{"id", "t1"}, {"status", "failed"}, {"createdAt", 100}, {"accountSnapshot", {{"method", "api"}}},
            {"chatPrompt", "the diary text"},
            {"error", "401 for alice@example.com: token=" + secrets[1] + " key " + secrets[0] +
                          " in /home/alice/private/x password: hunter2-password"}});
  health::WorkspaceServices services;
  services.root = root();
  services.store = store::make_workspace_handle(std::move(*store_));
  store_.reset();
  ReportPreview preview;
  auto shown = support_report(services, preview, "preview", std::nullopt, "1.2.3", {});
  ASSERT_TRUE(shown) << shown.error().message;

  FeedbackService target{service_.url(), "1.2.3", 60};
  auto refused = send_feedback(root(), preview, {{"message", "m"}, {"withReport", true}}, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Show the report preview again before saving");
  auto sent = send_feedback(root(), preview,
                            {{"message", "It fails after sign-in"}, {"withReport", true}, {"previewToken", (*shown)["token"]}},
                            target);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, (Json{{"status", "sent"}, {"id", "F-9"}}));
  ASSERT_EQ(service_.seen().size(), 1u);
  const std::string bytes = service_.seen().front().body;
  EXPECT_EQ(part(bytes, "diagnostics"), (*shown)["text"].get<std::string>());
  EXPECT_EQ(part(bytes, "message"), "It fails after sign-in");
  for (const std::string& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  EXPECT_FALSE(fs::exists(root() / "reports" / "x"));
  EXPECT_EQ(pending_feedback(root()), 0u);
  services = {};
}

TEST(FeedbackKinds, MimeTypesAndClipping) {
  EXPECT_EQ(mime_type_for_extension("PDF"), "application/pdf");
  EXPECT_EQ(mime_type_for_extension("jpeg"), "image/jpeg");
  EXPECT_EQ(mime_type_for_extension("log"), "text/plain");
  EXPECT_EQ(mime_type_for_extension("docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_FALSE(mime_type_for_extension("exe"));
  EXPECT_FALSE(mime_type_for_extension(""));
  EXPECT_EQ(clip_text_field(Json("  a\xc5\xbe" "b  "), 2), "a\xc5\xbe");
  EXPECT_EQ(clip_text_field(Json(std::string("\0x\0", 3)), 10), "x");
  EXPECT_EQ(clip_text_field(Json(3), 10), "");
  EXPECT_EQ(clip_text_field(Json("ab  cd"), 3), "ab ");
}

}  // namespace
}  // namespace velmar::insights
