#pragma once
// Problem reports and reviews: stored as a folder under <workspace>/reports
// (report.json and copies of the attached files), sent at once to the
// feedback service, and retried by a background sender while the reason for
// a failure may pass. The folder is the whole state of a queued report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "insights/report_preview.h"

namespace velmar::insights {

inline constexpr size_t kFeedbackMaxFiles = 5;
inline constexpr uint64_t kFeedbackMaxFileBytes = 5'242'880;
inline constexpr std::string_view kReportsFolder = "reports";
inline constexpr std::string_view kFeedbackPath = "/api/v1/feedback";
// The feedback service the application sends to, and the setting that
// replaces it (an https address; a test names its loopback stand-in).
inline constexpr std::string_view kDefaultFeedbackService = "https://feedback.velmar.app";
inline constexpr std::string_view kFeedbackServiceVariable = "VELMAR_FEEDBACK_URL";
// Tests only, for a loopback service: the certificate authority to trust.
inline constexpr const char* kTestFeedbackAuthorityVariable = "VELMAR_TEST_FEEDBACK_AUTHORITY";

struct FeedbackService {
  std::string base_url;  // scheme, host and optional port; the path is fixed
  std::string version;   // the application's version, sent with each report
  long timeout_secs = 60;
};
// The configured service: the setting when present, else the built-in one.
FeedbackService feedback_service(std::string version);

// The MIME type of an attachable extension (ASCII letters compared lowered).
std::optional<std::string_view> mime_type_for_extension(std::string_view extension);
// The value's text without NUL characters, trimmed, cut to `limit` characters.
std::string clip_text_field(const nlohmann::json& value, size_t limit);
// "R<secs>-<8 hex digits>".
std::string new_report_id(uint64_t now_secs);

struct FeedbackReport {
  std::string report_id;
  std::string message, name, email, diagnostics, kind;
  std::optional<int> rating;
  bool publish = false;
};
// Creates the report's folder, copies the files and writes report.json; on
// a failure after the folder exists, removes it again. Blocking.
Result<void> prepare_feedback_report_files(const std::filesystem::path& folder,
                                           const std::vector<std::string>& files, const FeedbackReport& report);

// The multipart form of a stored report.json, in the order it is sent:
// text parts cleaned and cut, then the stored names of the attached copies.
// "Report unreadable" for text that is not JSON (or too large), "A file is
// missing" for a name that could lead out of the report's folder.
struct FeedbackForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> files;
};
Result<FeedbackForm> feedback_form(std::string_view report_json, std::string_view version);
// The id in a 2xx answer of the service: "Unexpected answer" for a body
// that is not JSON, "The report was not confirmed" without a non-empty id.
Result<std::string> feedback_answer_id(std::string_view body);

// Sends one report folder; the id the service gave, or the message.
Result<std::string> upload_feedback_report(const std::filesystem::path& folder, const FeedbackService& service);

// The window command send_feedback: {status: "sent", id} or {status: "queued"}.
Result<nlohmann::json> send_feedback(const std::filesystem::path& root, ReportPreview& preview, const nlohmann::json& input,
                                     const FeedbackService& service);
// The number of entries in the reports folder (0 when it cannot be read).
uint64_t pending_feedback(const std::filesystem::path& root);

// One pass of the background sender over the queued reports, one at a time.
void send_pending_reports_once(const std::filesystem::path& root, const FeedbackService& service);

struct FeedbackSenderTiming {
  std::chrono::milliseconds first{60'000};
  std::chrono::milliseconds every{900'000};
};
// Starts the sender on the shared runtime with a copy of the workspace root
// and returns at once: a pass after `first`, then one every `every`, for the
// life of the process.
void start_feedback_sender(const health::WorkspaceServices& services, FeedbackService service,
                           FeedbackSenderTiming timing = {});

}  // namespace velmar::insights
