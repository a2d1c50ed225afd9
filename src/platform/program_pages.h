#pragma once
// What the start leaves mapped that the running program no longer needs:
// the pages of its own executable that the start ran through once (every
// subsystem's start-up code, tables it read, the modules' bytes it copied
// out) and the heap's free pages.
#include <cstddef>

namespace velmar::platform {

struct ReleasedPages {
  std::size_t program_kib = 0;  // the executable's pages no longer mapped
  std::size_t heap_kib = 0;     // the heap's resident pages given back
};

// Unmaps the executable's resident pages that are the file's own, unchanged
// (code and read-only data: any page of the file that was never written),
// and gives the heap's free pages back to the system. A page used again is
// mapped again from the file, which the system keeps cached; pages the
// program wrote (relocated data, variables) are never touched.
ReleasedPages release_start_pages();

}  // namespace velmar::platform
