#pragma once
// The support-report preview slot: the report shown by the last preview and
// its token, behind one lock. Window start-up registers it empty; the
// support commands fill and take it. Kept here, in one place, until the
// support subsystem brings its own.
#include <mutex>
#include <optional>
#include <string>

namespace velmar::app {

struct ReportPreviewEntry {
  std::string text;
  std::string token;
};

struct ReportPreview {
  std::mutex mutex;
  std::optional<ReportPreviewEntry> entry;
};

}  // namespace velmar::app
