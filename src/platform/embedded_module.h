#pragma once
// Shared objects the executable carries as bytes: written to a sealed
// anonymous memory file and opened from there, so no file beside the
// program is ever loaded and module and program always come from one build.
#include <span>
#include <string_view>

#include "base/error.h"

namespace velmar::platform {

// An anonymous memory file holding `bytes`, sealed so that nothing can
// change it once written, close-on-exec; `executable` for a program to be
// run from it. The caller owns the descriptor.
Result<int> sealed_memory_file(const char* name, std::span<const unsigned char> bytes, bool executable);

// Opens `bytes` as a shared object with dlopen `flags` (RTLD_NOW is always
// added: a module that does not fit fails here, not at its first call).
// `name` names the memory file in /proc/<pid>/maps. The handle stays open
// for the life of the process; the error says why it could not be opened.
Result<void*> open_embedded_module(const char* name, std::span<const unsigned char> bytes, int flags);

// Opens the module `bytes` and returns the address of its `entry` symbol.
// `what` names the module in the errors ("the readers module"): not carried,
// not loadable, or without the entry.
Result<void*> open_embedded_entry(const char* name, std::span<const unsigned char> bytes, int flags,
                                  const char* entry, std::string_view what);

}  // namespace velmar::platform
