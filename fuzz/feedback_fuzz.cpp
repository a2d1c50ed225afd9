// What problem reports read from outside: a stored report.json (its folder
// may have been changed by anyone who can write the workspace), the feedback
// service's answer, and the system's os-release file.
#include "fuzz_input.h"
#include "insights/feedback.h"
#include "insights/support_report.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (auto form = insights::feedback_form(data, "0.0.0")) {
    for (const auto& [name, value] : form->fields) (void)(name.size() + value.size());
  }
  (void)insights::feedback_answer_id(data);
  (void)insights::system_text_from_os_release(data);
}
