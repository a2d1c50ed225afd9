// XLS: BIFF8 records inside a compound file (read with libgsf).
#include "files/spreadsheet_common.h"

#include <fstream>
#include <iterator>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include "base/text.h"
#include "files/spreadsheet.h"

namespace velmar::files::sheets {
namespace {

// The "Workbook" (or older "Book") stream of a compound file, or nullopt.
std::optional<std::string> compound_file_stream(const std::string& file) {
  // The static initialiser runs gsf_init() once, on the first call, however many workbooks are
  // read.
  static const bool ready = [] {
    gsf_init();
    return true;
  }();
  (void)ready;
  auto unref = [](auto* object) {
    if (object) g_object_unref(object);
  };
  // FALSE leaves the buffer with the caller: libgsf reads straight from file, which must stay
  // alive and unchanged until input is released.
  GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()),
                                         static_cast<gsf_off_t>(file.size()), FALSE);
  if (!input) return std::nullopt;
  GError* error = nullptr;
  GsfInfile* ole = gsf_infile_msole_new(input, &error);
  if (error) g_error_free(error);
  std::optional<std::string> out;
  if (ole) {
    GsfInput* stream = gsf_infile_child_by_name(ole, "Workbook");
    if (!stream) stream = gsf_infile_child_by_name(ole, "Book");
    // A stream cannot hold more than the file: a larger size is a damaged
    // directory, not a reason to allocate it.
    gsf_off_t size = stream ? gsf_input_size(stream) : -1;
    if (size >= 0 && static_cast<std::uint64_t>(size) <= file.size()) {
      std::string data(static_cast<size_t>(size), '\0');
      // An empty stream needs no read; a failed read leaves the result at nullopt.
      if (size == 0 || gsf_input_read(stream, static_cast<size_t>(size), reinterpret_cast<guint8*>(data.data()))) {
        out = std::move(data);
      }
    }
    unref(stream);
  }
  unref(ole);
  unref(input);
  return out;
}

// The body is a view into the stream without the 4-byte header; offset is where that header
// starts, which read_xls() matches against the sheet offsets.
struct BiffRecord {
  unsigned type = 0;
  std::string_view body;
  size_t offset = 0;
};

// Splits the stream into records of a 2-byte type, a 2-byte length and the body. A record that
// runs past the end stops the split, and those before it are kept. The bodies point into the
// stream, which must outlive the result.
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
  // Gives 0 once the data has run out, so a cut-off string reads as zero counts and flags.
  unsigned char byte() {
    settle();
    if (at_end()) return 0;
    return static_cast<unsigned char>(parts_[part_][pos_++]);
  }
  // Little-endian and read byte by byte, so a number may span two parts: 0x34 then 0x12 gives
  // 0x1234.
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
      // Done here and not through settle(), which would leave the new flags byte to be read as a
      // character. Ten characters may be six narrow ones in this part and four wide ones in the
      // next.
      if (pos_ >= parts_[part_].size()) {
        ++part_;
        pos_ = 0;
        if (at_end()) break;
        high = (static_cast<unsigned char>(parts_[part_][pos_++]) & 1) != 0;  // flags again
        continue;
      }
      std::uint32_t cp;
      if (high) {
        // A single byte left over cannot form a wide character; it is dropped but counted, so the
        // loop moves on.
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
  // Steps over used-up and empty parts, so that byte() and skip() can index the current one. No
  // flags byte is expected here: counts and formatting data run on across records as they are.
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

// Reads the count (count_bytes wide), the flags, the optional sizes and then the text. The
// formatting runs, 4 bytes each, and the extension data come after the text and must be skipped,
// or the next shared string would start in the wrong place: 2 runs and 10 extension bytes skip 18.
std::string unicode_string(BiffStringReader& r, int count_bytes) {
  size_t count = r.number(count_bytes);
  unsigned char flags = r.byte();
  size_t runs = (flags & 0x08) ? r.number(2) : 0;
  size_t ext = (flags & 0x04) ? r.number(4) : 0;
  std::string text = r.characters(count, (flags & 1) != 0);
  r.skip(runs * 4 + ext);
  return text;
}

struct BiffSheetRef {
  std::string name;
  std::uint32_t offset;
};

// What the workbook's own records say before its sheets: where the sheets
// are, the shared strings and which cell styles show dates.
struct WorkbookGlobals {
  std::vector<BiffSheetRef> refs;
  std::vector<std::string> shared;
  std::map<int, bool> custom;
  std::vector<int> xf_formats;
  bool date1904 = false;

  // A format defined in the workbook wins over the built-in meaning of its id; a style number past
  // the list counts as no date.
  bool is_date_style(size_t ixfe) const {
    if (ixfe >= xf_formats.size()) return false;
    int id = xf_formats[ixfe];
    auto it = custom.find(id);
    return it != custom.end() ? it->second : builtin_date_format(id);
  }
};

Result<WorkbookGlobals> read_workbook_globals(const std::vector<BiffRecord>& records) {
  WorkbookGlobals globals;
  // Record 0 is the BOF that read_xls() has already checked; the first EOF record ends the
  // globals.
  size_t i = 1;
  for (; i < records.size() && records[i].type != 0x000A; ++i) {
    const auto& rec = records[i];
    switch (rec.type) {
      case 0x002F:
        return fail(kCannotOpen);  // FILEPASS: encrypted
      case 0x0022:
        globals.date1904 = u16(rec.body, 0) == 1;
        break;
      case 0x0085: {  // BOUNDSHEET
        if (rec.body.size() < 8 || rec.body[5] != 0) break;  // worksheets only
        BiffStringReader r({rec.body.substr(6)});
        // A sheet name is a one-byte count, a flags byte and the characters; of the flags just the
        // width bit is used.
        size_t count = r.byte();
        bool high = (r.byte() & 1) != 0;
        globals.refs.push_back({r.characters(count, high), u32(rec.body, 0)});
        break;
      }
      case 0x041E: {  // FORMAT
        BiffStringReader r({rec.body.substr(std::min<size_t>(2, rec.body.size()))});
        globals.custom[u16(rec.body, 0)] = custom_date_format(unicode_string(r, 2));
        break;
      }
      case 0x00E0:  // XF
        // Each XF record is added in order, because cells name their style by its position in this
        // list.
        globals.xf_formats.push_back(u16(rec.body, 2));
        break;
      case 0x00FC: {  // SST and its CONTINUE records
        // The first 8 bytes are two counts, the second being the number of distinct strings; the
        // text starts after them.
        std::vector<std::string_view> parts{rec.body.substr(std::min<size_t>(8, rec.body.size()))};
        for (size_t j = i + 1; j < records.size() && records[j].type == 0x003C; ++j) parts.push_back(records[j].body);
        size_t unique = u32(rec.body, 4);
        BiffStringReader r(std::move(parts));
        // The stated count is not relied on alone: the loop also ends with the data, so a huge
        // count in a short record does no harm.
        for (size_t k = 0; k < unique && !r.at_end(); ++k) {
          if (globals.shared.size() >= kMaxCells) return fail(kTooManyCells);
          globals.shared.push_back(unicode_string(r, 2));
        }
        break;
      }
      default:
        break;
    }
  }
  return globals;
}

// The cells of the sheet whose BOF record is at `start`, up to its EOF.
void read_worksheet(const std::vector<BiffRecord>& records, size_t start, const WorkbookGlobals& globals, Book& book) {
  // A day number that gives no date falls back to plain number text, so the cell is still shown.
  auto put_number = [&](long row, long col, size_t ixfe, double v) {
    std::optional<std::string> date;
    if (globals.is_date_style(ixfe)) date = spreadsheet_date_text(v, globals.date1904);
    return book.put(row, col, date ? *date : spreadsheet_number_text(v));
  };
  // The cell of the latest formula with a text result; the text itself comes in a later STRING
  // record.
  std::optional<std::pair<long, long>> pending_string;
  for (size_t k = start + 1; k < records.size() && records[k].type != 0x000A && book.going(); ++k) {
    const auto& b = records[k].body;
    // These fields sit at the same place in the cell records below, except that MULRK has a style
    // per cell; other records leave them unused.
    long row = u16(b, 0), col = u16(b, 2);
    size_t ixfe = u16(b, 4);
    switch (records[k].type) {
      case 0x00FD: {  // LABELSST
        size_t index = u32(b, 6);
        if (index < globals.shared.size()) book.put(row, col, globals.shared[index]);
        break;
      }
      case 0x0203:  // NUMBER
        put_number(row, col, ixfe, f64(b, 6));
        break;
      case 0x027E:  // RK
        put_number(row, col, ixfe, rk_number(u32(b, 6)));
        break;
      case 0x00BD: {  // MULRK
        // After row and first column come 6-byte entries of style and RK number, then a 2-byte
        // last column that the bound keeps out. A body of 18 bytes gives entries at 4 and 10; at
        // 16 the loop ends, so two cells are put.
        for (size_t at = 4, c = static_cast<size_t>(col); at + 8 <= b.size(); at += 6, ++c) {
          if (!put_number(row, static_cast<long>(c), u16(b, at), rk_number(u32(b, at + 2)))) break;
        }
        break;
      }
      case 0x0205:  // BOOLERR
        if (b.size() >= 8) {
          book.put(row, col, b[7] ? error_code_text(static_cast<unsigned char>(b[6]))
                                  : std::string(b[6] ? "true" : "false"));
        }
        break;
      case 0x0204: {  // LABEL
        BiffStringReader r({b.substr(std::min<size_t>(6, b.size()))});
        std::string text = unicode_string(r, 2);
        book.put(row, col, std::move(text));
        break;
      }
      case 0x0006: {  // FORMULA: the cached result
        if (b.size() < 14) break;
        // The 8-byte result starts at offset 6. With 0xFFFF in its last two bytes it is not a
        // number: b[6] then tells the kind, and b[8] holds the boolean or error code. Kinds other
        // than 0, 1 and 2 put nothing.
        if (u16(b, 12) != 0xFFFF) {
          put_number(row, col, ixfe, f64(b, 6));
        } else if (b[6] == 0) {
          pending_string = std::make_pair(row, col);
        } else if (b[6] == 1) {
          book.put(row, col, b[8] ? "true" : "false");
        } else if (b[6] == 2) {
          book.put(row, col, error_code_text(static_cast<unsigned char>(b[8])));
        }
        break;
      }
      case 0x0207: {  // STRING after a string formula
        if (!pending_string) break;
        std::vector<std::string_view> parts{b};
        for (size_t j = k + 1; j < records.size() && records[j].type == 0x003C; ++j) parts.push_back(records[j].body);
        BiffStringReader r(std::move(parts));
        std::string text = unicode_string(r, 2);
        // Taking the position also clears it, so a second STRING record without a new formula is
        // ignored.
        const auto [row, column] = *std::exchange(pending_string, std::nullopt);
        book.put(row, column, std::move(text));
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

Result<std::string> read_xls(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(kCannotOpen);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto stream = compound_file_stream(file);
  if (!stream) return fail(kCannotOpen);
  auto records = biff_records(*stream);
  if (records.empty() || records[0].type != 0x0809) return fail(kCannotOpen);
  VELMAR_TRY(globals, read_workbook_globals(records));

  // The workbook names its sheets by stream offset, so an offset counts only if a record starts
  // exactly there and is a BOF. Other sheets are left out, heading included.
  std::map<size_t, size_t> record_at;  // stream offset -> record index
  for (size_t k = 0; k < records.size(); ++k) record_at.emplace(records[k].offset, k);
  Book book;
  for (const auto& ref : globals->refs) {
    auto found = record_at.find(ref.offset);
    if (found == record_at.end() || records[found->second].type != 0x0809) continue;
    book.add_sheet(ref.name);
    read_worksheet(records, found->second, *globals, book);
  }
  return book.text();
}

}  // namespace velmar::files::sheets
