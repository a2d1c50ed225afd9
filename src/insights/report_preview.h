#pragma once
// The support-report preview slot: the report shown by the last preview and
// its token, behind one lock. The window application registers one empty
// slot at start-up; the preview replaces its entry, saving and attaching to
// a problem report copy the text and leave the entry in place.
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmar::insights {

struct ReportPreviewEntry {
  std::string text;
  std::string token;
};

struct ReportPreview {
  std::mutex mutex;
  std::optional<ReportPreviewEntry> entry;
  // Set when a holder of the lock failed half-way; the slot is then never
  // trusted again in this process.
  bool broken = false;
};

inline constexpr std::string_view kPreviewAgain = "Show the report preview again before saving";
inline constexpr std::string_view kPreviewUnavailable = "Report preview unavailable";

// A copy of the stored text when `token` equals the stored token byte for
// byte; else "Show the report preview again before saving" (or "Report
// preview unavailable" for a broken slot). Never removes the entry.
Result<std::string> take_report_preview(ReportPreview& preview, const std::optional<std::string>& token);

// Replaces the entry; "Report preview unavailable" for a broken slot.
Result<void> store_report_preview(ReportPreview& preview, std::string text, std::string token);

}  // namespace velmar::insights
