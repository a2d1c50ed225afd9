#pragma once
// Hard limits for the readers of outside files: a small file must not be
// able to make a reader produce gigabytes of text, hold millions of cells
// or run for minutes. A reader that reaches one stops and fails with the
// message given here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmar::files {

inline constexpr std::size_t kMaxTextBytes = 32u << 20;   // text made from one file
inline constexpr std::size_t kMaxCells = 2'000'000;       // cells of one workbook
inline constexpr long kMaxRepeat = 10'000;                // one repeated row, column or space run
inline constexpr std::size_t kMaxZipBytes = 256u << 20;   // members of one container, unpacked
inline constexpr std::chrono::seconds kMaxReadTime{30};   // reading one file
inline constexpr std::uintmax_t kMaxPlainBytes = 209'715'200;  // a plain file read whole (as stored)

inline const std::string kTextTooLong = "The text of this file is longer than 32 MB";
inline const std::string kTooManyCells = "This spreadsheet has more than 2,000,000 cells";
inline const std::string kReadTooLong = "Reading this file took longer than 30 seconds";
inline const std::string kFileTooLarge = "This file is larger than 200 MB";

// The time a reader may still take, from its start.
class ReadClock {
 public:
  ReadClock() : end_(std::chrono::steady_clock::now() + kMaxReadTime) {}
  bool expired() const { return std::chrono::steady_clock::now() > end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace velmar::files
