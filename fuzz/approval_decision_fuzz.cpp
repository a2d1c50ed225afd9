// A decision file of a run's tool approvals: Velmar's own, or one put into
// the folder by whatever reached it.
#include "fuzz_input.h"
#include "tools/tool_approval.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  static const std::string verify_key(32, '\x07');
  static const std::string digest(64, 'a');
  (void)velmar::tools::judge_decision_text(verify_key, "request-1", digest, data);
}
