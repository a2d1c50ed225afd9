// What an agent run sends through its DevTools hand-over, on its way to the
// browser.
#include <string>

#include "browser/devtools_pipe.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (auto command = browser::relay_command(data, 42)) {
    // What goes on carries the relay's id, never the run's.
    if (nlohmann::json::parse(command->text).at("id") != 42) __builtin_trap();
  }
}
