/*
 * Both functions hold the slot's mutex for their whole run, so a reader gets text and token from
 * the same preview, and both refuse once broken is set.
 */
#include "insights/report_preview.h"

namespace velmar::insights {

Result<std::string> take_report_preview(ReportPreview& preview, const std::optional<std::string>& token) {
  std::lock_guard lock(preview.mutex);
  if (preview.broken) return fail(std::string(kPreviewUnavailable));
  if (!preview.entry || !token || *token != preview.entry->token) return fail(std::string(kPreviewAgain));
  return preview.entry->text;
}

Result<void> store_report_preview(ReportPreview& preview, std::string text, std::string token) {
  std::lock_guard lock(preview.mutex);
  if (preview.broken) return fail(std::string(kPreviewUnavailable));
  try {
    preview.entry = ReportPreviewEntry{std::move(text), std::move(token)};
  } catch (...) {
    // The exception may come in mid-assignment, so the half-written entry is dropped and later
    // calls fail.
    preview.broken = true;
    preview.entry.reset();
    return fail(std::string(kPreviewUnavailable));
  }
  return {};
}

}  // namespace velmar::insights
