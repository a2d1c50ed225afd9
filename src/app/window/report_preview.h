#pragma once
// The support-report preview slot the window start-up registers empty; the
// support subsystem owns the type.
#include "insights/report_preview.h"

namespace velmar::app {

using ReportPreviewEntry = insights::ReportPreviewEntry;
using ReportPreview = insights::ReportPreview;

}  // namespace velmar::app
