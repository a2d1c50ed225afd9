// Workbooks as text: the choice of reader by extension, and what the
// readers share (the bounded cell store, references, formats, fields).
#include "files/spreadsheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "files/charsets.h"
#include "files/spreadsheet_common.h"
#include "files/xml_reader.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {
namespace sheets {

// Gathers a workbook's cells under shared limits on count, bytes and time, then prints them sheet
// by sheet as tab-separated lines; beside that stand the decoding helpers for the file formats. A
// sheet must be added before its cells, because put and put_block write to the last one added. The
// first limit passed is kept in stop_, after which further cells are refused and text() returns
// that error in place of a partial result. read_spreadsheet_text is the way in, and hands the path
// to one reader or tries several.
void Book::add_sheet(std::string name) { sheets_.push_back({std::move(name), {}}); }

// The clock is asked on one call in 4096, which keeps the check cheap enough to make for a single
// cell.
bool Book::going() {
  if (!stop_.empty()) return false;
  if (++ticks_ % 4096 == 0 && clock_.expired()) stop_ = kReadTooLong;
  return stop_.empty();
}

// False means stop reading. Empty text, or a cell before the first sheet, is dropped but returns
// true, so the reader carries on.
bool Book::put(long row, long col, std::string text) {
  if (!going()) return false;
  if (text.empty() || sheets_.empty()) return true;
  // Counted before the comparison, so exactly kMaxCells cells fit. Writing a position twice counts
  // twice, though the later text replaces the earlier.
  if (++cells_ > kMaxCells) {
    stop_ = kTooManyCells;
    return false;
  }
  bytes_ += text.size();
  if (bytes_ > kMaxTextBytes) {
    stop_ = kTextTooLong;
    return false;
  }
  sheets_.back().cells[{row, col}] = std::move(text);
  return true;
}

// Writes one text to a whole rectangle. The limits are worked out beforehand, so a huge repeat
// count is refused at once and not after filling memory.
bool Book::put_block(long row, long col, long rows, long cols, const std::string& text) {
  if (!going()) return false;
  if (text.empty() || sheets_.empty() || rows <= 0 || cols <= 0) return true;
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // The put that would pass each limit, counted from 1.
  const std::size_t cells_stop = kMaxCells - std::min(cells_, kMaxCells) + 1;
  // The min keeps the unsigned subtraction from wrapping round.
  const std::size_t bytes_left = kMaxTextBytes - std::min(bytes_, kMaxTextBytes);
  // With 100 bytes left and a text of 30, 100 / 30 + 1 = 4: three copies fit and the fourth would
  // stop.
  const std::size_t bytes_stop = bytes_left / text.size() + 1;
  if (cells_stop <= count || bytes_stop <= count) {
    // On a tie the cell limit is named, as put checks it first.
    stop_ = cells_stop <= bytes_stop ? kTooManyCells : kTextTooLong;
    return false;
  }
  for (long dr = 0; dr < rows; ++dr) {
    for (long dc = 0; dc < cols; ++dc) {
      // Time can still run out here and leave part of the block; stop_ is then set, so text()
      // fails.
      if (!put(row + dr, col + dc, text)) return false;
    }
  }
  return true;
}

Result<std::string> Book::text() {
  if (!stop_.empty()) return fail(stop_);
  std::string out;
  // Checked afresh because headings, tabs and newlines are not in bytes_.
  auto over = [&](std::size_t more) { return out.size() + more > kMaxTextBytes; };
  for (const auto& sheet : sheets_) {
    // The 10 is "# Sheet: " with its nine characters, plus the newline.
    if (over(sheet.name.size() + 10)) return fail(kTextTooLong);
    out += "# Sheet: " + sheet.name + "\n";
    if (sheet.cells.empty()) continue;
    // Cells are ordered by row, then column, so the first and last give the row range, while the
    // columns need a full pass.
    long min_row = sheet.cells.begin()->first.first, max_row = sheet.cells.rbegin()->first.first;
    long min_col = sheet.cells.begin()->first.second, max_col = min_col;
    for (const auto& [at, text] : sheet.cells) {
      min_col = std::min(min_col, at.second);
      max_col = std::max(max_col, at.second);
    }
    // Every row of the used range has a tab per column: far-apart cells
    // make a huge grid of nothing.
    if (over(static_cast<std::size_t>(max_col - min_col) + 1)) return fail(kTextTooLong);
    // One iterator runs through all the rows, so a cell is visited once even when the rows between
    // are empty.
    auto it = sheet.cells.begin();
    std::string line;
    for (long row = min_row; row <= max_row; ++row) {
      // Empty rows cost time too, so the clock is also consulted here.
      if (!going()) return fail(stop_);
      line.clear();
      long col = min_col;
      for (; it != sheet.cells.end() && it->first.first == row; ++it) {
        // Tabs cover the distance from the previous cell. With columns 1 to 5 in use and cells "a"
        // at 1 and "b" at 4, the line is "a", three tabs, "b" and one closing tab.
        line.append(static_cast<std::size_t>(it->first.second - col), '\t');
        col = it->first.second;
        line += it->second;
      }
      line.append(static_cast<std::size_t>(max_col - col), '\t');
      if (over(line.size() + 1)) return fail(kTextTooLong);
      out += line;
      out += '\n';
    }
  }
  return out;
}

// "B12" -> (11, 1); nullopt for anything else.
std::optional<std::pair<long, long>> cell_reference(std::string_view ref) {
  long col = 0;
  size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    // Letters count from 1, with no zero digit: "AA" is 1 * 26 + 1 = 27, returned as column 26.
    // The bound in the loop stops long input before it overflows.
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (col > 1'000'000) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == ref.size()) return std::nullopt;
  long row = 0;
  for (; i < ref.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return std::nullopt;
    row = row * 10 + (ref[i] - '0');
    if (row > 100'000'000) return std::nullopt;
  }
  // Rows in a reference start at 1, so row 0 would become -1.
  if (row == 0) return std::nullopt;
  return std::make_pair(row - 1, col - 1);
}

std::optional<double> parse_double(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12abc" and an empty text both give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Built-in number formats that show dates or times.
bool builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom format code shows a date when it has date or time letters
// outside quoted text, escapes and brackets (colours; [h] counts).
bool custom_date_format(std::string_view code) {
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The next character is literal, a width or a fill, so the d in "0\d" does not make a date.
      ++i;
    } else if (c == '[') {
      size_t close = code.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string inner = workfolders::ascii_lower(code.substr(i + 1, close - i - 1));
      if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss") return true;
      // Jumps past the bracket, or the d of "[Red]" would count as a day.
      i = close;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}


// The pointer leads into members, and is good only while that entry exists.
const std::string* find_member(const Members& members, const std::string& name) {
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

// The worksheet member of each sheet, in workbook order, found through the
// workbook's relationships; chart sheets and the like, and sheets whose
// member is missing, are left out.
std::vector<std::pair<std::string, const std::string*>> worksheet_members(const Members& members,
                                                                          const std::string& rels_name,
                                                                          const std::vector<SheetRef>& refs) {
  std::map<std::string, std::pair<std::string, std::string>> targets;  // id -> (type, target)
  if (const auto* rels = find_member(members, rels_name)) {
    XmlReader r(*rels);
    for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
      if (e.type == XmlEvent::start && e.local_name() == "Relationship") {
        targets[e.attribute("Id")] = {e.attribute("Type"), e.attribute("Target")};
      }
    }
  }
  std::vector<std::pair<std::string, const std::string*>> sheets;
  for (const auto& ref : refs) {
    auto t = targets.find(ref.rel);
    // Only the end of the type is compared, since its beginning differs between variants of the
    // format.
    if (t == targets.end() || !t->second.first.ends_with("/worksheet")) continue;
    const std::string& target = t->second.second;
    // A leading slash counts from the package root; otherwise the target is relative to xl/, so
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    std::string name = target.rfind("/", 0) == 0 ? target.substr(1) : "xl/" + target;
    if (const std::string* member = find_member(members, name)) sheets.emplace_back(ref.name, member);
  }
  return sheets;
}
std::uint32_t u32(std::string_view b, size_t at) {
  // Too few bytes give 0, which a real field may also hold; a caller that must tell them apart has
  // to check the length.
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

double f64(std::string_view b, size_t at) {
  double v = 0;
  // memcpy because the offset may be unaligned; the bytes are taken in the machine's own order.
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}

// `units` UTF-16LE code units at `at`, as UTF-8 (unpaired halves replaced).
std::string utf16_text(std::string_view b, size_t at, size_t units) {
  if (at >= b.size()) return "";
  // Cut to the whole units present: 10 units asked with 7 bytes left reads 6 bytes.
  return decode_charset(b.substr(at, std::min(units, (b.size() - at) / 2) * 2), "UTF-16LE");
}

// An XLWideString (32-bit count of UTF-16 units, then the units) at `at`;
// `at` moves past it.
std::string error_code_text(unsigned code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#ERR";
  }
}

// Bit 1 marks a signed integer in the upper 30 bits; otherwise those are the top bits of a double.
// Bit 0 divides by 100, so 49383 is 12345 with both flags, giving 123.45.
double rk_number(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, 8);
  }
  return (rk & 1) ? value / 100 : value;
}

}  // namespace sheets

namespace {

void two_digits(std::string& out, long v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string spreadsheet_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];
  // Fixed notation gives the shortest digits that read back as the same value, without an
  // exponent. The largest doubles need 309 digits, which the buffer holds.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::optional<std::string> spreadsheet_date_text(double day_number, bool date1904) {
  if (!std::isfinite(day_number)) return std::nullopt;
  double days = day_number;
  if (date1904) {
    // Day 0 of the 1904 system is 1904-01-01, 1,462 days after 1899-12-30.
    days += 1462;
  } else if (days < 60) {
    // The 1900 system counts a 29 February 1900 that did not exist, so earlier days sit one lower:
    // day 1 becomes 2, which is 1900-01-01.
    days += 1;
  }
  if (days < 0 || days > 2'958'465.0) return std::nullopt;  // after 9999-12-31
  // Rounded to milliseconds before the split, so a time just short of midnight carries into the
  // next day and cannot show 60 seconds.
  auto total_ms = static_cast<long long>(std::llround(days * 86'400'000.0));
  long long day_count = total_ms / 86'400'000;
  long long ms = total_ms % 86'400'000;
  // Days since 1899-12-30 to a civil date (days-from-civil inverse).
  long long z = day_count - 25'569 + 719'468;  // 1899-12-30 is 25,569 days before 1970-01-01
  // Years here begin in March, which puts the leap day last. Day 45,000 gives z = 738,899, era 5,
  // doe 8,414, yoe 23 and doy 14, hence 2023-03-15.
  long long era = (z >= 0 ? z : z - 146'096) / 146'097;
  long long doe = z - era * 146'097;
  long long yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  std::string out = std::to_string(y);
  while (out.size() < 4) out.insert(out.begin(), '0');
  out += '-';
  two_digits(out, static_cast<long>(m));
  out += '-';
  two_digits(out, static_cast<long>(d));
  out += ' ';
  two_digits(out, static_cast<long>(ms / 3'600'000));
  out += ':';
  two_digits(out, static_cast<long>(ms / 60'000 % 60));
  out += ':';
  two_digits(out, static_cast<long>(ms / 1000 % 60));
  if (long frac = static_cast<long>(ms % 1000); frac != 0) {
    out += '.';
    out += static_cast<char>('0' + frac / 100);
    two_digits(out, frac % 100);
  }
  return out;
}

Result<std::string> read_spreadsheet_text(const std::filesystem::path& path) {
  using namespace sheets;
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // A name with only a leading dot has no extension. The comparison minds case, so "XLSX" goes to
  // the loop below.
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") return read_xlsx(path);
  if (extension == "ods") return read_ods(path);
  if (extension == "xlsb") return read_xlsb(path);
  if (extension == "xls" || extension == "xla") return read_xls(path);
  // Unknown names: the first format that opens it.
  for (auto reader : {read_xlsx, read_xlsb, read_xls, read_ods}) {
    auto text = reader(path);
    // Only kCannotOpen moves on to the next reader; another error, such as a limit passed, means
    // the format was recognised and is final.
    if (text || text.error().message != kCannotOpen) return text;
  }
  return fail(kCannotOpen);
}

}  // namespace velmar::files
