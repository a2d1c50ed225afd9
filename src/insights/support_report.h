#pragma once
// The plain-text support report: system and workspace facts the makers need
// to help with a fault, never chat content, notes, files, prompts, keys,
// tokens, names or e-mail addresses. Previewed first (text and a token), then
// saved where the user picks or attached to a problem report.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "insights/report_preview.h"
#include "store/workspace_store.h"

namespace velmar::insights {

inline constexpr std::string_view kSupportReportFileName = "velmar-podpora.txt";
inline constexpr size_t kReportFailedRuns = 15;

struct SupportReportFacts {
  uint64_t now_secs = 0;
  std::string system_text;  // "unknown" when the system says nothing
  std::string version;      // the running program's version
};

// The system's own name for itself: PRETTY_NAME of os-release, else "unknown".
std::string read_system_text(const std::filesystem::path& os_release = "/etc/os-release");
std::string system_text_from_os_release(std::string_view content);

// "YYYY-MM-DD HH:MM UTC" of Unix seconds.
std::string utc_minute_text(uint64_t secs);

// A failed run's error as the report shows it: paths, credential-like
// values and e-mail addresses cleaned out, the details of an "unsuccessful
// result:" left out, at most 300 characters; "no message" when empty.
std::string report_failure_message(std::string_view error);

// The report's lines joined by line feeds; the caller holds the workspace
// lock. Figures that cannot be read give their fallback values.
std::string build_support_report(store::WorkspaceStore& store, const std::filesystem::path& root,
                                 const SupportReportFacts& facts);

// The location the user chose in the save dialog: none when cancelled.
using ChooseReportPath = std::function<Result<std::optional<std::filesystem::path>>()>;

// The window command: "preview" answers {text, token}; "save" writes the
// previewed text where the user picks and answers {path} ({path: null} when
// cancelled); any other action: "Unknown action".
Result<nlohmann::json> support_report(health::WorkspaceServices& services, ReportPreview& preview, std::string_view action,
                                      const std::optional<std::string>& token, std::string_view version,
                                      const ChooseReportPath& choose_path);

}  // namespace velmar::insights
