#pragma once
// The window memory log: the last 500 memory reports of the web interface,
// one line each, in `window.log` of the workspace root.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmar::app {

inline constexpr size_t kWindowLogLines = 500;

// The log's path; set once by the setup step, read afterwards.
void set_window_log_path(std::filesystem::path path);
std::optional<std::filesystem::path> window_log_path();
void clear_window_log_path_for_tests();

// Appends "<unix seconds> memory <heapMb> MB of <limitMb> MB, <runs> runs
// (<runTextKb> KB of run text), <elements> page elements", keeping the last
// 500 lines. Nothing is reported: a failed write is ignored, an unreadable or
// non-UTF-8 file is replaced. Without a log path nothing happens.
void append_window_memory_note(std::uint64_t heap_mb, std::uint64_t limit_mb, std::uint64_t runs,
                               std::uint64_t run_text_kb, std::uint64_t elements);

}  // namespace velmar::app
