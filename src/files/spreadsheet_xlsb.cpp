// XLSB: a ZIP container of binary records.
#include "files/spreadsheet_common.h"

#include "files/spreadsheet.h"
#include "files/xml_reader.h"
#include "files/zip_members.h"

namespace velmar::files::sheets {
namespace {

// Walks the binary parts of an XLSB container as a run of records, each a type, a size and a body
// that is a view into the part. The workbook part gives the sheets and the date system; the shared
// strings and the styles are read next, since cells refer to both by index. The worksheets then go
// into one Book in workbook order, a row header setting the row for the cells after it. A missing
// strings or styles part just leaves its list empty.
class RecordReader {
 public:
  explicit RecordReader(std::string_view data) : data_(data) {}
  // The next record's type and body; false at the end or when cut off.
  bool next(unsigned& type, std::string_view& body) {
    unsigned t = 0;
    // Seven bits per byte, low bits first, going on while the top bit is set: 0xE9 0x04 gives 0x69
    // + 0x200 = 0x0269.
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
    // pos_ never exceeds the data size here, so the subtraction cannot wrap. On failure type and
    // body keep their old values.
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

// An XLWideString (32-bit count of UTF-16 units, then the units) at `at`;
// `at` moves past it.
std::string wide_string(std::string_view b, size_t& at) {
  std::uint32_t count = u32(b, at);
  at += 4;
  if (count == 0xFFFFFFFF) return "";
  // A count beyond the body is cut to the whole units left: 100 units claimed with 9 bytes left
  // reads 4.
  size_t units = std::min<size_t>(count, (b.size() > at ? b.size() - at : 0) / 2);
  std::string text = utf16_text(b, at, units);
  at += 2 * static_cast<size_t>(units);
  return text;
}

}  // namespace

Result<std::string> read_xlsb(const std::filesystem::path& path) {
  auto members = read_zip_members(path, [](const std::string& n) {
    return n.rfind("xl/", 0) == 0 && (n.ends_with(".bin") || n.ends_with(".rels"));
  });
  if (!members || !members->count("xl/workbook.bin")) return fail(kCannotOpen);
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
        // The relationship id comes before the name, and at carries the position from one to the
        // other, so these two reads must stay in order.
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
        if (shared.size() >= kMaxCells) return fail(kTooManyCells);
        shared.push_back(wide_string(body, at));
      }
    }
  }
  std::vector<bool> date_styles;
  if (const auto* styles = member("xl/styles.bin")) {
    // A style is judged as soon as its record is read, so a custom format counts only if its
    // record came earlier.
    std::map<int, bool> custom;
    RecordReader r(*styles);
    unsigned type;
    std::string_view body;
    // Only style records between 0x0269 and 0x026A are taken, which keeps positions in date_styles
    // equal to the style numbers in cells.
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

  Book book;
  for (const auto& [sheet_name, data] : worksheet_members(*members, "xl/_rels/workbook.bin.rels", refs)) {
    book.add_sheet(sheet_name);
    RecordReader r(*data);
    unsigned type;
    std::string_view body;
    long row = -1;
    while (r.next(type, body) && book.going()) {
      if (type == 0x0000) {  // BrtRowHdr
        row = static_cast<long>(u32(body, 0));
        continue;
      }
      // Types 0x0002 to 0x000B are the cells with a value. Cells before the first row header, and
      // bodies too short for column and style, are passed over.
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
      // Formula records 0x0008 to 0x000B keep their cached result where the plain records keep
      // their value, so each shares a case with its plain counterpart.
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
      if (!book.put(row, col, std::move(text))) break;
    }
  }
  return book.text();
}

}  // namespace velmar::files::sheets
