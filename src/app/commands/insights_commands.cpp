/*
 * Binds the usage statistics, the support report and the feedback commands. The report and the
 * feedback share one ReportPreview from the app state, so both work on the same preview object.
 * Both need the workspace services and that preview before they read their arguments, and both
 * turn an exception into the same fixed message.
 */
#include "app/commands/insights_commands.h"

#include "app/commands/import_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "app/window/application_config.h"
#include "app/window/report_preview.h"
#include "insights/feedback.h"
#include "insights/support_report.h"
#include "insights/usage_statistics.h"

namespace velmar::app {
namespace {

// Returns a wrapped reference because a Result cannot hold a plain one. The local shared pointer
// ends with this function, so the reference stays valid only while the app state keeps the preview
// registered.
Result<std::reference_wrapper<ReportPreview>> report_preview(CommandContext& call) {
  auto preview = call.app().state().try_get<ReportPreview>();
  if (!preview) return fail(state_not_managed_error(call.command(), "ReportPreview"));
  return std::ref(*preview);
}

// Only builds the callback; the dialog opens when the report code calls it. A cancelled dialog
// gives an empty optional, and a failed one gives an error.
insights::ChooseReportPath report_save_dialog(gtk::AppHandle& app) {
  return [&app]() -> Result<std::optional<std::filesystem::path>> {
    gtk::FileDialogOptions options;
    options.mode = gtk::FileDialogOptions::Mode::save_file;
    options.suggested_name = std::string(insights::kSupportReportFileName);
    options.filters = {{"Text", {"*.txt"}}};
    VELMAR_TRY(paths, run_file_dialog(app, std::move(options)));
    if (paths->empty()) return std::optional<std::filesystem::path>();
    return std::optional(paths->front());
  };
}

Result<Json> support_report_command(CommandContext& call) {
  VELMAR_TRY(services, call.services());
  VELMAR_TRY(preview, report_preview(call));
  VELMAR_TRY(action, call.arg<std::string>("action"));
  // The token may be left out entirely: without that member, nullopt is used and arg is not asked.
  // A token that is present still goes through arg, so one of the wrong type is an error.
  auto token = call.args().is_object() && call.args().contains("token") ? call.arg<std::optional<std::string>>("token")
                                                                         : Result<std::optional<std::string>>(std::nullopt);
  if (!token) return std::unexpected(token.error());
  try {
    return insights::support_report(services->get(), preview->get(), *action, *token, window::kVersion,
                                    report_save_dialog(call.app()));
  } catch (...) {
    return fail("The report failed");
  }
}

Result<Json> send_feedback_command(CommandContext& call) {
  VELMAR_TRY(services, call.services());
  VELMAR_TRY(preview, report_preview(call));
  VELMAR_TRY(input, call.arg<Json>("input"));
  // Covers building the feedback service as well as sending, so an exception from either ends in
  // the message below.
  try {
    return insights::send_feedback(services->get().root, preview->get(), *input,
                                   insights::feedback_service(std::string(window::kVersion)));
  } catch (...) {
    return fail("The report failed");
  }
}

}  // namespace

void register_insights_commands(Dispatcher& d) {
  // days: a whole number from 0 to 4,294,967,295; the period is 1 to 365 days of it.
  d.bind("stats_action", [](health::WorkspaceServices& services, uint32_t days) { return insights::stats_action(services, days); },
         Services{}, Arg<uint32_t>{"days"});
  // Bound with set_body because these two need the CommandContext itself, for the app state and,
  // in the report's case, the raw arguments.
  d.set_body("support_report", &support_report_command);
  d.set_body("send_feedback", &send_feedback_command);
  d.bind("pending_feedback", [](health::WorkspaceServices& services) { return insights::pending_feedback(services.root); },
         Services{});
}

}  // namespace velmar::app
