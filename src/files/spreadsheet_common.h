#pragma once
// What the workbook readers (one file per format) share: the bounded cell
// store that becomes the text, cell references, number formats and the
// little-endian fields of the binary formats.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "files/read_limits.h"

namespace velmar::files::sheets {

inline const std::string kCannotOpen = "This spreadsheet cannot be opened";

// The cells of a workbook, sheet by sheet, within the cell, byte and time
// limits. Once a limit is reached every put is refused and text() fails
// with the limit's message.
class Book {
 public:
  void add_sheet(std::string name);
  // A non-empty cell of the last sheet; false when the reader should stop.
  bool put(long row, long col, std::string text);
  // The same text in a block of rows x cols cells from (row, col); a block
  // that would pass a limit stops at once, as the puts one by one would.
  bool put_block(long row, long col, long rows, long cols, const std::string& text);
  // False when the reader should stop (a limit was reached); checks the
  // clock now and then, so loops that put nothing call it too.
  bool going();
  // Per sheet a "# Sheet: <name>" line, then one line per row of the used
  // range with the cells joined by tabs.
  Result<std::string> text();

 private:
  struct Sheet {
    std::string name;
    std::map<std::pair<long, long>, std::string> cells;
  };
  std::vector<Sheet> sheets_;
  std::size_t cells_ = 0, bytes_ = 0;
  unsigned ticks_ = 0;
  std::string stop_;
  ReadClock clock_;
};

Result<std::string> read_xlsx(const std::filesystem::path& path);
Result<std::string> read_xlsb(const std::filesystem::path& path);
Result<std::string> read_xls(const std::filesystem::path& path);
Result<std::string> read_ods(const std::filesystem::path& path);

// "B12" -> (11, 1); nullopt for anything else.
std::optional<std::pair<long, long>> cell_reference(std::string_view ref);
std::optional<double> parse_double(std::string_view text);
// Built-in number formats that show dates or times.
bool builtin_date_format(int id);
// A custom format code shows a date when it has date or time letters
// outside quoted text, escapes and brackets (colours; [h] counts).
bool custom_date_format(std::string_view code);

// Members of a workbook container by name.
using Members = std::map<std::string, std::string>;
const std::string* find_member(const Members& members, const std::string& name);

// A sheet of the workbook part: its name and relationship id.
struct SheetRef {
  std::string name, rel;
};

// The worksheet member of each sheet, in workbook order, found through the
// workbook's relationships; chart sheets and the like, and sheets whose
// member is missing, are left out.
std::vector<std::pair<std::string, const std::string*>> worksheet_members(const Members& members,
                                                                          const std::string& rels_name,
                                                                          const std::vector<SheetRef>& refs);

std::uint32_t u32(std::string_view b, std::size_t at);
std::uint16_t u16(std::string_view b, std::size_t at);
double f64(std::string_view b, std::size_t at);
// `units` UTF-16LE code units at `at`, as UTF-8 (unpaired halves replaced).
std::string utf16_text(std::string_view b, std::size_t at, std::size_t units);
std::string error_code_text(unsigned code);
double rk_number(std::uint32_t rk);

}  // namespace velmar::files::sheets
