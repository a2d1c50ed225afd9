/*
 * Keeps a bounded text log of memory reports. Each note reads the whole old file, adds one line,
 * cuts the text to the newest kWindowLogLines and replaces the file. The path is shared by the
 * process, and notes are dropped until it is set.
 */
#include "app/setup/window_log.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "files/file_bytes.h"

namespace velmar::app {
namespace fs = std::filesystem;
namespace {

// Guards g_path only; callers get a copy of the path and do their file work without the lock.
std::mutex g_mutex;
std::optional<fs::path> g_path;

// Writes beside the file and renames over it, so a crash mid-write never
// leaves a half-written log.
void replace_file(const fs::path& path, const std::string& content) {
  fs::path temp = path;
  // For process 4321, window.log is written as window.log.4321.tmp. Being in the same folder, it
  // can be renamed without crossing file systems.
  temp += fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << content;
    // Buffered bytes reach the system here, so a full disk shows up in the check below, before the
    // old log is replaced.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace

void set_window_log_path(fs::path path) {
  std::lock_guard lock(g_mutex);
  // The first path wins; later calls change nothing.
  if (!g_path) g_path = std::move(path);
}

std::optional<fs::path> window_log_path() {
  std::lock_guard lock(g_mutex);
  return g_path;
}

void clear_window_log_path_for_tests() {
  std::lock_guard lock(g_mutex);
  g_path.reset();
}

void append_window_memory_note(std::uint64_t heap_mb, std::uint64_t limit_mb, std::uint64_t runs,
                               std::uint64_t run_text_kb, std::uint64_t elements) {
  auto path = window_log_path();
  if (!path) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string line =
      fmt::format("{} memory {} MB of {} MB, {} runs ({} KB of run text), {} page elements", secs < 0 ? 0 : secs,
                  heap_mb, limit_mb, runs, run_text_kb, elements);

  std::string text;
  if (auto old = files::read_file_bytes(*path); old && is_valid_utf8(*old)) text = std::move(*old);
  // A hand-edited file may end without a line feed; its last line stays its own.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
  text += '\n';

  // These views point into text, which must stay unchanged until out is built.
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view one = rest.substr(0, nl);
    // Lines are written back with a bare line feed, so an editor's CRLF endings disappear.
    if (!one.empty() && one.back() == '\r' && nl != std::string_view::npos) one.remove_suffix(1);
    lines.push_back(one);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // With 503 lines the first 3 are skipped. The comparison keeps the unsigned subtraction from
  // wrapping on a shorter log.
  size_t first = lines.size() > kWindowLogLines ? lines.size() - kWindowLogLines : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  replace_file(*path, out);
}

}  // namespace velmar::app
