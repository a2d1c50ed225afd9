// The SVG cleaner of the composer's previews: whatever it keeps must parse
// again to the same text, and nothing that leaves the drawing survives.
#include <cstdlib>

#include "files/previews.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  auto clean = files::sanitize_svg(data);
  if (!clean) return;
  auto again = files::sanitize_svg(*clean);
  if (!again || *again != *clean) std::abort();
  if (clean->find("<script") != std::string::npos || clean->find("<foreignObject") != std::string::npos) std::abort();
}
