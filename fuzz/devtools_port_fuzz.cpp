// The agent browser's DevToolsActivePort file and its version answer.
#include <string>

#include "browser/agent_chrome.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (auto file = browser::parse_devtools_active_port(data); file && file->path) {
    (void)browser::devtools_answer_matches(data, file->port, *file->path);
  }
  (void)browser::devtools_answer_matches(data, 9222, "/devtools/browser/0123456789abcdef");
}
