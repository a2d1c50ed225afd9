/*
 * Lowers the process's resident memory after start-up by working from its own entries under
 * /proc/self. The smaps text is parsed into the mappings whose path is the running executable, and
 * those holding nothing but unmodified file pages are dropped with madvise. The heap is trimmed
 * afterwards, so the fall in total resident size measured around the trim does not include the
 * program pages.
 */
#include "platform/program_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::platform {
namespace {

struct Mapping {
  std::uintptr_t start = 0, end = 0;
  bool writable = false;
  std::size_t rss_kib = 0, anonymous_kib = 0;
};

std::vector<Mapping> own_mappings() {
  std::vector<Mapping> out;
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || program.empty()) return out;
  std::ifstream smaps("/proc/self/smaps");
  Mapping* current = nullptr;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line: "start-end perms offset dev inode   path".
    const auto dash = line.find('-');
    // The dash must be the first character that is not lowercase hex. "55d0c000-55d0d000 r--p" has
    // it at index 8 and opens a mapping, while "Rss: 12 kB" has no dash and falls through to the
    // counters.
    if (dash != std::string::npos && dash > 0 && line.find_first_not_of("0123456789abcdef") == dash) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::string path;
      std::getline(fields >> std::ws, path);
      current = nullptr;
      if (path != program) continue;
      Mapping mapping;
      mapping.start = std::strtoull(range.c_str(), nullptr, 16);
      mapping.end = std::strtoull(range.c_str() + dash + 1, nullptr, 16);
      mapping.writable = perms.size() > 1 && perms[1] == 'w';
      out.push_back(mapping);
      // Points into the vector, so it must not be used after another push_back; the next mapping
      // line resets it first.
      current = &out.back();
      continue;
    }
    if (current == nullptr) continue;
    if (line.rfind("Rss:", 0) == 0)
      current->rss_kib = std::strtoull(line.c_str() + 4, nullptr, 10);
    else if (line.rfind("Anonymous:", 0) == 0)
      current->anonymous_kib = std::strtoull(line.c_str() + 10, nullptr, 10);
  }
  return out;
}

std::size_t resident_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind("Rss:", 0) == 0) return std::strtoull(line.c_str() + 4, nullptr, 10);
  return 0;
}

}  // namespace

ReleasedPages release_start_pages() {
  ReleasedPages released;
  for (const Mapping& mapping : own_mappings()) {
    // A mapping with a page of its own (a copy the program wrote, such as
    // the relocated tables that were made read-only afterwards) keeps all of
    // it: dropping that page would bring the file's unrelocated one back.
    if (mapping.writable || mapping.anonymous_kib > 0 || mapping.rss_kib == 0) continue;
    if (::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0)
      released.program_kib += mapping.rss_kib;
  }
  const std::size_t before = resident_kib();
  ::malloc_trim(0);
  const std::size_t after = resident_kib();
  // The sizes are unsigned and other threads may allocate between the two readings, so a larger
  // second reading counts as zero instead of wrapping.
  released.heap_kib = before > after ? before - after : 0;
  return released;
}

}  // namespace velmar::platform
