// Workbook readers of our own: the XLSX family (xlsx, xlsm, xlam) and ODS,
// ZIP containers of XML; XLSB, a ZIP container of binary records; and XLS,
// BIFF8 records inside a compound file.
#include "files/spreadsheet.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <cstring>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/text.h"
#include "files/xml_reader.h"
#include "files/zip_members.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {
namespace {

// Sparse cells of one sheet: (row, column) -> text, non-empty only.
using Cells = std::map<std::pair<long, long>, std::string>;

struct Sheet {
  std::string name;
  Cells cells;
};

std::string sheet_text(const std::vector<Sheet>& sheets) {
  std::string out;
  for (const auto& sheet : sheets) {
    out += "# Sheet: " + sheet.name + "\n";
    if (sheet.cells.empty()) continue;
    long min_row = sheet.cells.begin()->first.first, max_row = sheet.cells.rbegin()->first.first;
    long min_col = sheet.cells.begin()->first.second, max_col = min_col;
    for (const auto& [at, text] : sheet.cells) {
      min_col = std::min(min_col, at.second);
      max_col = std::max(max_col, at.second);
    }
    auto it = sheet.cells.begin();
    for (long row = min_row; row <= max_row; ++row) {
      std::string line;
      long col = min_col;
      for (; it != sheet.cells.end() && it->first.first == row; ++it) {
        for (; col < it->first.second; ++col) line += '\t';
        line += it->second;
      }
      for (; col < max_col; ++col) line += '\t';
      out += line + "\n";
    }
  }
  return out;
}

// "B12" -> (11, 1); nullopt for anything else.
std::optional<std::pair<long, long>> cell_reference(std::string_view ref) {
  long col = 0;
  size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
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
  if (row == 0) return std::nullopt;
  return std::make_pair(row - 1, col - 1);
}

std::optional<double> parse_double(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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
      ++i;
    } else if (c == '[') {
      size_t close = code.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string inner = workfolders::ascii_lower(code.substr(i + 1, close - i - 1));
      if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss") return true;
      i = close;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

// Members of a workbook container by name.
using Members = std::map<std::string, std::string>;

const std::string* find_member(const Members& members, const std::string& name) {
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

// A sheet of the workbook part: its name and relationship id.
struct SheetRef {
  std::string name, rel;
};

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
    if (t == targets.end() || !t->second.first.ends_with("/worksheet")) continue;
    const std::string& target = t->second.second;
    std::string name = target.rfind("/", 0) == 0 ? target.substr(1) : "xl/" + target;
    if (const std::string* member = find_member(members, name)) sheets.emplace_back(ref.name, member);
  }
  return sheets;
}

std::optional<std::string> read_xlsx(const std::filesystem::path& path) {
  auto members = read_zip_members(path, [](const std::string& n) { return n.rfind("xl/", 0) == 0 && (n.ends_with(".xml") || n.ends_with(".rels")); });
  if (!members || !members->count("xl/workbook.xml")) return std::nullopt;
  auto member = [&](const std::string& name) { return find_member(*members, name); };

  // Workbook: sheet names and relationship ids, date system.
  std::vector<SheetRef> refs;
  bool date1904 = false;
  {
    XmlReader r(*member("xl/workbook.xml"));
    for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
      if (e.type != XmlEvent::start) continue;
      if (e.local_name() == "sheet") refs.push_back({e.attribute("name"), e.attribute("r:id")});
      if (e.local_name() == "workbookPr") {
        std::string v = e.attribute("date1904");
        date1904 = v == "1" || v == "true";
      }
    }
  }
  std::vector<std::string> shared;
  if (const auto* strings = member("xl/sharedStrings.xml")) {
    XmlReader r(*strings);
    bool in_t = false;
    int phonetic = 0;
    for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
      auto local = e.local_name();
      if (e.type == XmlEvent::start) {
        if (local == "si") shared.emplace_back();
        if (local == "t") in_t = true;
        if (local == "rPh") ++phonetic;
      } else if (e.type == XmlEvent::end) {
        if (local == "t") in_t = false;
        if (local == "rPh") --phonetic;
      } else if (e.type == XmlEvent::text && in_t && phonetic == 0 && !shared.empty()) {
        shared.back() += e.content;
      }
    }
  }
  std::vector<bool> date_styles;
  if (const auto* styles = member("xl/styles.xml")) {
    std::map<int, bool> custom;
    XmlReader r(*styles);
    bool in_xfs = false;
    for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
      auto local = e.local_name();
      if (e.type == XmlEvent::start && local == "numFmt") {
        custom[std::atoi(e.attribute("numFmtId").c_str())] = custom_date_format(e.attribute("formatCode"));
      } else if (local == "cellXfs") {
        in_xfs = e.type == XmlEvent::start;
      } else if (e.type == XmlEvent::start && local == "xf" && in_xfs) {
        int id = std::atoi(e.attribute("numFmtId").c_str());
        auto it = custom.find(id);
        date_styles.push_back(it != custom.end() ? it->second : builtin_date_format(id));
      }
    }
  }

  std::vector<Sheet> sheets;
  for (const auto& [sheet_name, xml] : worksheet_members(*members, "xl/_rels/workbook.xml.rels", refs)) {
    Sheet sheet{sheet_name, {}};
    XmlReader r(*xml);
    std::optional<std::pair<long, long>> at;
    std::string type, value, inline_text;
    bool date_style = false, in_v = false, in_is_t = false, in_cell = false;
    long next_col = 0, row_index = 0;
    for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
      auto local = e.local_name();
      if (e.type == XmlEvent::start) {
        if (local == "row") {
          std::string rr = e.attribute("r");
          row_index = rr.empty() ? row_index + 1 : std::atol(rr.c_str());
          next_col = 0;
        } else if (local == "c") {
          in_cell = true;
          at = cell_reference(e.attribute("r"));
          if (!at && row_index > 0) at = std::make_pair(row_index - 1, next_col);
          if (at) next_col = at->second + 1;
          type = e.attribute("t");
          size_t style = static_cast<size_t>(std::atol(e.attribute("s").c_str()));
          date_style = style < date_styles.size() && date_styles[style];
          value.clear();
          inline_text.clear();
        } else if (local == "v" && in_cell) {
          in_v = true;
        } else if (local == "t" && in_cell) {
          in_is_t = true;
        }
      } else if (e.type == XmlEvent::end) {
        if (local == "v") in_v = false;
        if (local == "t") in_is_t = false;
        if (local == "c" && in_cell) {
          in_cell = false;
          if (!at) continue;
          std::string text;
          if (type == "s") {
            size_t index = static_cast<size_t>(std::atol(value.c_str()));
            if (index < shared.size()) text = shared[index];
          } else if (type == "inlineStr") {
            text = inline_text;
          } else if (type == "str" || type == "e") {
            text = value;
          } else if (type == "b") {
            text = value == "1" ? "true" : "false";
            if (value.empty()) text.clear();
          } else if (type == "d") {
            text = value;
            if (text.size() >= 19 && text[10] == 'T') text[10] = ' ';
          } else if (!value.empty()) {
            auto number = parse_double(value);
            if (!number) {
              text = value;
            } else if (date_style) {
              auto date = spreadsheet_date_text(*number, date1904);
              text = date ? *date : spreadsheet_number_text(*number);
            } else {
              text = spreadsheet_number_text(*number);
            }
          }
          if (!text.empty()) sheet.cells[*at] = text;
        }
      } else if (e.type == XmlEvent::text) {
        if (in_v) value += e.content;
        if (in_is_t) inline_text += e.content;
      }
    }
    sheets.push_back(std::move(sheet));
  }
  return sheet_text(sheets);
}

// ---- XLSB: a ZIP of binary records -----------------------------------------

class RecordReader {
 public:
  explicit RecordReader(std::string_view data) : data_(data) {}
  // The next record's type and body; false at the end or when cut off.
  bool next(unsigned& type, std::string_view& body) {
    unsigned t = 0;
    for (int i = 0; i < 2; ++i) {
      if (pos_ >= data_.size()) return false;
      auto b = static_cast<unsigned char>(data_[pos_++]);
      t |= static_cast<unsigned>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= data_.size()) return false;
      auto b = static_cast<unsigned char>(data_[pos_++]);
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    if (size > data_.size() - pos_) return false;
    type = t;
    body = data_.substr(pos_, size);
    pos_ += size;
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

std::uint32_t u32(std::string_view b, size_t at) {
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
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}

// `units` UTF-16LE code units at `at`, as UTF-8 (unpaired halves replaced).
std::string utf16_text(std::string_view b, size_t at, size_t units) {
  std::string out;
  for (size_t i = 0; i < units && at + 2 * i + 1 < b.size(); ++i) {
    std::uint32_t u = u16(b, at + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = u16(b, at + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

// An XLWideString (32-bit count of UTF-16 units, then the units) at `at`;
// `at` moves past it.
std::string wide_string(std::string_view b, size_t& at) {
  std::uint32_t count = u32(b, at);
  at += 4;
  if (count == 0xFFFFFFFF) return "";
  size_t units = std::min<size_t>(count, (b.size() > at ? b.size() - at : 0) / 2);
  std::string text = utf16_text(b, at, units);
  at += 2 * static_cast<size_t>(units);
  return text;
}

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

std::optional<std::string> read_xlsb(const std::filesystem::path& path) {
  auto members = read_zip_members(path, [](const std::string& n) {
    return n.rfind("xl/", 0) == 0 && (n.ends_with(".bin") || n.ends_with(".rels"));
  });
  if (!members || !members->count("xl/workbook.bin")) return std::nullopt;
  auto member = [&](const std::string& name) { return find_member(*members, name); };
  std::vector<SheetRef> refs;
  bool date1904 = false;
  {
    RecordReader r(*member("xl/workbook.bin"));
    unsigned type;
    std::string_view body;
    while (r.next(type, body)) {
      if (type == 0x0099) date1904 = (u32(body, 0) & 1) != 0;  // BrtWbProp
      if (type == 0x009C) {                                     // BrtBundleSh
        size_t at = 8;
        std::string rel = wide_string(body, at);
        std::string name = wide_string(body, at);
        refs.push_back({name, rel});
      }
    }
  }
  std::vector<std::string> shared;
  if (const auto* strings = member("xl/sharedStrings.bin")) {
    RecordReader r(*strings);
    unsigned type;
    std::string_view body;
    while (r.next(type, body)) {
      if (type == 0x0013) {  // BrtSSTItem: flags, then the text
        size_t at = 1;
        shared.push_back(wide_string(body, at));
      }
    }
  }
  std::vector<bool> date_styles;
  if (const auto* styles = member("xl/styles.bin")) {
    std::map<int, bool> custom;
    RecordReader r(*styles);
    unsigned type;
    std::string_view body;
    bool in_cell_xfs = false;
    while (r.next(type, body)) {
      if (type == 0x002C) {  // BrtFmt
        size_t at = 2;
        custom[u16(body, 0)] = custom_date_format(wide_string(body, at));
      } else if (type == 0x0269) {
        in_cell_xfs = true;
      } else if (type == 0x026A) {
        in_cell_xfs = false;
      } else if (type == 0x002F && in_cell_xfs) {  // BrtXF
        int id = u16(body, 2);
        auto it = custom.find(id);
        date_styles.push_back(it != custom.end() ? it->second : builtin_date_format(id));
      }
    }
  }

  std::vector<Sheet> sheets;
  for (const auto& [sheet_name, data] : worksheet_members(*members, "xl/_rels/workbook.bin.rels", refs)) {
    Sheet sheet{sheet_name, {}};
    RecordReader r(*data);
    unsigned type;
    std::string_view body;
    long row = -1;
    while (r.next(type, body)) {
      if (type == 0x0000) {  // BrtRowHdr
        row = static_cast<long>(u32(body, 0));
        continue;
      }
      if (type < 0x0002 || type > 0x000B || row < 0 || body.size() < 8) continue;
      long col = static_cast<long>(u32(body, 0));
      size_t style = u32(body, 4) & 0xFFFFFF;
      bool date_style = style < date_styles.size() && date_styles[style];
      auto number = [&](double v) {
        if (date_style) {
          auto date = spreadsheet_date_text(v, date1904);
          if (date) return *date;
        }
        return spreadsheet_number_text(v);
      };
      std::string text;
      size_t at = 8;
      switch (type) {
        case 0x0002: text = number(rk_number(u32(body, 8))); break;
        case 0x0003: case 0x000B: text = error_code_text(static_cast<unsigned char>(body.size() > 8 ? body[8] : 0)); break;
        case 0x0004: case 0x000A: text = body.size() > 8 && body[8] ? "true" : "false"; break;
        case 0x0005: case 0x0009: text = number(f64(body, 8)); break;
        case 0x0006: case 0x0008: text = wide_string(body, at); break;
        case 0x0007: {
          size_t index = u32(body, 8);
          if (index < shared.size()) text = shared[index];
          break;
        }
        default: break;
      }
      if (!text.empty()) sheet.cells[{row, col}] = text;
    }
    sheets.push_back(std::move(sheet));
  }
  return sheet_text(sheets);
}

// ---- XLS: BIFF8 records in a compound file ----------------------------------

// The "Workbook" (or older "Book") stream of a compound file, or nullopt.
std::optional<std::string> compound_file_stream(const std::string& file) {
  if (file.size() < 512 || file.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) return std::nullopt;
  const std::string_view f(file);
  unsigned shift = u16(f, 0x1E);
  unsigned mini_shift = u16(f, 0x20);
  if (shift < 7 || shift > 16 || mini_shift > shift) return std::nullopt;
  const size_t sector = size_t{1} << shift;
  const size_t mini = size_t{1} << mini_shift;
  const std::uint32_t kEnd = 0xFFFFFFFE;
  auto sector_data = [&](std::uint32_t n) -> std::string_view {
    size_t at = (static_cast<size_t>(n) + 1) << shift;
    if (n >= 0xFFFFFFFA || at >= f.size()) return {};
    return f.substr(at, std::min(sector, f.size() - at));
  };
  // FAT sectors from the header's DIFAT and its chain of DIFAT sectors.
  std::vector<std::uint32_t> fat_sectors;
  for (size_t i = 0; i < 109; ++i) {
    std::uint32_t s = u32(f, 0x4C + 4 * i);
    if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
  }
  std::uint32_t difat = u32(f, 0x44);
  for (size_t guard = 0; difat < 0xFFFFFFFA && guard < 10'000; ++guard) {
    auto d = sector_data(difat);
    if (d.size() < sector) return std::nullopt;
    for (size_t i = 0; i + 1 < sector / 4; ++i) {
      std::uint32_t s = u32(d, 4 * i);
      if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
    }
    difat = u32(d, sector - 4);
  }
  std::vector<std::uint32_t> fat;
  for (auto s : fat_sectors) {
    auto d = sector_data(s);
    for (size_t i = 0; i + 4 <= d.size(); i += 4) fat.push_back(u32(d, i));
  }
  auto chain = [&](std::uint32_t start, const std::vector<std::uint32_t>& table, size_t limit) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = start; n != kEnd && n < table.size() && out.size() < limit; n = table[n]) out.push_back(n);
    return out;
  };
  const size_t max_sectors = f.size() / sector + 1;
  std::string directory;
  for (auto n : chain(u32(f, 0x30), fat, max_sectors)) directory.append(sector_data(n));
  std::string mini_fat_bytes;
  for (auto n : chain(u32(f, 0x3C), fat, max_sectors)) mini_fat_bytes.append(sector_data(n));
  std::vector<std::uint32_t> mini_fat;
  for (size_t i = 0; i + 4 <= mini_fat_bytes.size(); i += 4) mini_fat.push_back(u32(mini_fat_bytes, i));
  std::uint32_t cutoff = u32(f, 0x38);

  std::string mini_stream;
  for (size_t at = 0; at + 128 <= directory.size(); at += 128) {
    std::string_view entry = std::string_view(directory).substr(at, 128);
    unsigned type = static_cast<unsigned char>(entry[66]);
    std::uint32_t start = u32(entry, 116);
    std::uint64_t size = u32(entry, 120);
    if (type == 5) {
      for (auto n : chain(start, fat, max_sectors)) mini_stream.append(sector_data(n));
      continue;
    }
    if (type != 2) continue;
    size_t name_bytes = std::min<size_t>(u16(entry, 64), 64);
    std::string name = name_bytes >= 2 ? utf16_text(entry, 0, name_bytes / 2 - 1) : "";
    if (name != "Workbook" && name != "Book") continue;
    std::string data;
    if (size < cutoff) {
      for (auto n : chain(start, mini_fat, mini_stream.size() / mini + 1)) {
        size_t off = static_cast<size_t>(n) * mini;
        if (off < mini_stream.size()) data.append(std::string_view(mini_stream).substr(off, mini));
      }
    } else {
      for (auto n : chain(start, fat, max_sectors)) data.append(sector_data(n));
    }
    if (data.size() < size) return std::nullopt;
    data.resize(static_cast<size_t>(size));
    return data;
  }
  return std::nullopt;
}

struct BiffRecord {
  unsigned type = 0;
  std::string_view body;
  size_t offset = 0;
};

std::vector<BiffRecord> biff_records(std::string_view stream) {
  std::vector<BiffRecord> out;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    unsigned type = u16(stream, at);
    size_t length = u16(stream, at + 2);
    if (at + 4 + length > stream.size()) break;
    out.push_back({type, stream.substr(at + 4, length), at});
    at += 4 + length;
  }
  return out;
}

// Reads strings that may run on into CONTINUE records: each continuation of
// character data starts with a new flags byte.
class BiffStringReader {
 public:
  explicit BiffStringReader(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
  bool at_end() const { return part_ >= parts_.size(); }
  unsigned char byte() {
    settle();
    if (at_end()) return 0;
    return static_cast<unsigned char>(parts_[part_][pos_++]);
  }
  std::uint32_t number(int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  void skip(size_t n) {
    while (n > 0 && !at_end()) {
      settle();
      if (at_end()) return;
      size_t take = std::min(n, parts_[part_].size() - pos_);
      pos_ += take;
      n -= take;
    }
  }
  // An XLUnicodeString body: `count` characters after the flags byte.
  std::string characters(size_t count, bool high) {
    std::string out;
    while (count > 0 && !at_end()) {
      if (pos_ >= parts_[part_].size()) {
        ++part_;
        pos_ = 0;
        if (at_end()) break;
        high = (static_cast<unsigned char>(parts_[part_][pos_++]) & 1) != 0;  // flags again
        continue;
      }
      std::uint32_t cp;
      if (high) {
        if (pos_ + 1 >= parts_[part_].size()) {
          pos_ = parts_[part_].size();
          --count;
          continue;
        }
        cp = u16(parts_[part_], pos_);
        pos_ += 2;
      } else {
        cp = static_cast<unsigned char>(parts_[part_][pos_++]);
      }
      append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
      --count;
    }
    return out;
  }

 private:
  void settle() {
    while (part_ < parts_.size() && pos_ >= parts_[part_].size()) {
      ++part_;
      pos_ = 0;
    }
  }
  std::vector<std::string_view> parts_;
  size_t part_ = 0;
  size_t pos_ = 0;
};

std::string unicode_string(BiffStringReader& r, int count_bytes) {
  size_t count = r.number(count_bytes);
  unsigned char flags = r.byte();
  size_t runs = (flags & 0x08) ? r.number(2) : 0;
  size_t ext = (flags & 0x04) ? r.number(4) : 0;
  std::string text = r.characters(count, (flags & 1) != 0);
  r.skip(runs * 4 + ext);
  return text;
}

std::optional<std::string> read_xls(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto stream = compound_file_stream(file);
  if (!stream) return std::nullopt;
  auto records = biff_records(*stream);
  if (records.empty() || records[0].type != 0x0809) return std::nullopt;

  struct SheetRef {
    std::string name;
    std::uint32_t offset;
  };
  std::vector<SheetRef> refs;
  std::vector<std::string> shared;
  std::map<int, bool> custom;
  std::vector<int> xf_formats;
  bool date1904 = false;
  size_t i = 1;
  for (; i < records.size() && records[i].type != 0x000A; ++i) {
    const auto& rec = records[i];
    switch (rec.type) {
      case 0x002F:
        return std::nullopt;  // FILEPASS: encrypted
      case 0x0022:
        date1904 = u16(rec.body, 0) == 1;
        break;
      case 0x0085: {  // BOUNDSHEET
        if (rec.body.size() < 8 || rec.body[5] != 0) break;  // worksheets only
        BiffStringReader r({rec.body.substr(6)});
        size_t count = r.byte();
        bool high = (r.byte() & 1) != 0;
        refs.push_back({r.characters(count, high), u32(rec.body, 0)});
        break;
      }
      case 0x041E: {  // FORMAT
        BiffStringReader r({rec.body.substr(std::min<size_t>(2, rec.body.size()))});
        custom[u16(rec.body, 0)] = custom_date_format(unicode_string(r, 2));
        break;
      }
      case 0x00E0:  // XF
        xf_formats.push_back(u16(rec.body, 2));
        break;
      case 0x00FC: {  // SST and its CONTINUE records
        std::vector<std::string_view> parts{rec.body.substr(std::min<size_t>(8, rec.body.size()))};
        for (size_t j = i + 1; j < records.size() && records[j].type == 0x003C; ++j) parts.push_back(records[j].body);
        size_t unique = u32(rec.body, 4);
        BiffStringReader r(std::move(parts));
        for (size_t k = 0; k < unique && !r.at_end(); ++k) shared.push_back(unicode_string(r, 2));
        break;
      }
      default:
        break;
    }
  }
  auto is_date_style = [&](size_t ixfe) {
    if (ixfe >= xf_formats.size()) return false;
    int id = xf_formats[ixfe];
    auto it = custom.find(id);
    return it != custom.end() ? it->second : builtin_date_format(id);
  };

  std::vector<Sheet> sheets;
  for (const auto& ref : refs) {
    size_t start = records.size();
    for (size_t k = 0; k < records.size(); ++k) {
      if (records[k].offset == ref.offset) {
        start = k;
        break;
      }
    }
    if (start >= records.size() || records[start].type != 0x0809) continue;
    Sheet sheet{ref.name, {}};
    auto put_number = [&](long row, long col, size_t ixfe, double v) {
      std::optional<std::string> date;
      if (is_date_style(ixfe)) date = spreadsheet_date_text(v, date1904);
      sheet.cells[{row, col}] = date ? *date : spreadsheet_number_text(v);
    };
    std::optional<std::pair<long, long>> pending_string;
    for (size_t k = start + 1; k < records.size() && records[k].type != 0x000A; ++k) {
      const auto& b = records[k].body;
      long row = u16(b, 0), col = u16(b, 2);
      size_t ixfe = u16(b, 4);
      switch (records[k].type) {
        case 0x00FD: {  // LABELSST
          size_t index = u32(b, 6);
          if (index < shared.size() && !shared[index].empty()) sheet.cells[{row, col}] = shared[index];
          break;
        }
        case 0x0203:  // NUMBER
          put_number(row, col, ixfe, f64(b, 6));
          break;
        case 0x027E:  // RK
          put_number(row, col, ixfe, rk_number(u32(b, 6)));
          break;
        case 0x00BD: {  // MULRK
          for (size_t at = 4, c = static_cast<size_t>(col); at + 8 <= b.size(); at += 6, ++c) {
            put_number(row, static_cast<long>(c), u16(b, at), rk_number(u32(b, at + 2)));
          }
          break;
        }
        case 0x0205:  // BOOLERR
          if (b.size() >= 8) {
            sheet.cells[{row, col}] = b[7] ? error_code_text(static_cast<unsigned char>(b[6]))
                                           : std::string(b[6] ? "true" : "false");
          }
          break;
        case 0x0204: {  // LABEL
          BiffStringReader r({b.substr(std::min<size_t>(6, b.size()))});
          std::string text = unicode_string(r, 2);
          if (!text.empty()) sheet.cells[{row, col}] = text;
          break;
        }
        case 0x0006: {  // FORMULA: the cached result
          if (b.size() < 14) break;
          if (u16(b, 12) != 0xFFFF) {
            put_number(row, col, ixfe, f64(b, 6));
          } else if (b[6] == 0) {
            pending_string = std::make_pair(row, col);
          } else if (b[6] == 1) {
            sheet.cells[{row, col}] = b[8] ? "true" : "false";
          } else if (b[6] == 2) {
            sheet.cells[{row, col}] = error_code_text(static_cast<unsigned char>(b[8]));
          }
          break;
        }
        case 0x0207: {  // STRING after a string formula
          if (!pending_string) break;
          std::vector<std::string_view> parts{b};
          for (size_t j = k + 1; j < records.size() && records[j].type == 0x003C; ++j) parts.push_back(records[j].body);
          BiffStringReader r(std::move(parts));
          std::string text = unicode_string(r, 2);
          if (!text.empty()) sheet.cells[*pending_string] = text;
          pending_string.reset();
          break;
        }
        default:
          break;
      }
    }
    sheets.push_back(std::move(sheet));
  }
  return sheet_text(sheets);
}

long repeat_count(const XmlEvent& e, const char* key) {
  std::string v = e.attribute(key);
  long n = v.empty() ? 1 : std::atol(v.c_str());
  return n < 1 ? 1 : n;
}

std::optional<std::string> read_ods(const std::filesystem::path& path) {
  auto members = read_zip_members(path, [](const std::string& n) { return n == "content.xml"; });
  if (!members || !members->count("content.xml")) return std::nullopt;
  XmlReader r((*members)["content.xml"]);
  std::vector<Sheet> sheets;
  long row = 0, col = 0, row_repeat = 1, col_repeat = 1;
  bool in_cell = false;
  int in_p = 0;
  std::string text, value;
  bool first_p = true;
  for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
    std::string name = e.name;
    if (e.type == XmlEvent::start) {
      if (name == "table:table") {
        sheets.push_back({e.attribute("table:name"), {}});
        row = 0;
      } else if (name == "table:table-row") {
        row_repeat = repeat_count(e, "table:number-rows-repeated");
        col = 0;
      } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
        in_cell = true;
        col_repeat = repeat_count(e, "table:number-columns-repeated");
        text.clear();
        first_p = true;
        std::string type = e.attribute("office:value-type");
        value.clear();
        if (type == "float" || type == "percentage" || type == "currency") {
          if (auto n = parse_double(e.attribute("office:value"))) value = spreadsheet_number_text(*n);
        } else if (type == "date") {
          value = e.attribute("office:date-value");
          if (value.size() >= 19 && value[10] == 'T') {
            value[10] = ' ';
          } else if (value.size() == 10) {
            value += " 00:00:00";
          }
        } else if (type == "boolean") {
          value = e.attribute("office:boolean-value");
        }
      } else if (name == "text:p" && in_cell) {
        if (!first_p) text += '\n';
        first_p = false;
        ++in_p;
      } else if (name == "text:s" && in_p) {
        text.append(static_cast<size_t>(repeat_count(e, "text:c")), ' ');
      } else if (name == "text:tab" && in_p) {
        text += '\t';
      } else if (name == "text:line-break" && in_p) {
        text += '\n';
      }
    } else if (e.type == XmlEvent::end) {
      if (name == "text:p" && in_p) {
        --in_p;
      } else if ((name == "table:table-cell" || name == "table:covered-table-cell") && in_cell) {
        in_cell = false;
        std::string shown = value.empty() ? text : value;
        if (!shown.empty() && !sheets.empty()) {
          // Repeats of non-empty cells are real cells; cap them sensibly.
          long rows = std::min(row_repeat, 10'000L), cols = std::min(col_repeat, 1'000L);
          for (long dr = 0; dr < rows; ++dr) {
            for (long dc = 0; dc < cols; ++dc) sheets.back().cells[{row + dr, col + dc}] = shown;
          }
        }
        col += col_repeat;
      } else if (name == "table:table-row") {
        row += row_repeat;
      }
    } else if (e.type == XmlEvent::text && in_p) {
      text += e.content;
    }
  }
  return sheet_text(sheets);
}

void two_digits(std::string& out, long v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string spreadsheet_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::optional<std::string> spreadsheet_date_text(double day_number, bool date1904) {
  if (!std::isfinite(day_number)) return std::nullopt;
  double days = day_number;
  if (date1904) {
    days += 1462;
  } else if (days < 60) {
    days += 1;
  }
  if (days < 0 || days > 2'958'465.0) return std::nullopt;  // after 9999-12-31
  auto total_ms = static_cast<long long>(std::llround(days * 86'400'000.0));
  long long day_count = total_ms / 86'400'000;
  long long ms = total_ms % 86'400'000;
  // Days since 1899-12-30 to a civil date (days-from-civil inverse).
  long long z = day_count - 25'569 + 719'468;  // 1899-12-30 is 25,569 days before 1970-01-01
  long long era = (z >= 0 ? z : z - 146'096) / 146'097;
  long long doe = z - era * 146'097;
  long long yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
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
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  std::optional<std::string> text;
  if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") {
    text = read_xlsx(path);
  } else if (extension == "ods") {
    text = read_ods(path);
  } else if (extension == "xlsb") {
    text = read_xlsb(path);
  } else if (extension == "xls" || extension == "xla") {
    text = read_xls(path);
  } else {
    text = read_xlsx(path);
    if (!text) text = read_xlsb(path);
    if (!text) text = read_xls(path);
    if (!text) text = read_ods(path);
  }
  if (!text) return fail("This spreadsheet cannot be opened");
  return *text;
}

}  // namespace velmar::files
