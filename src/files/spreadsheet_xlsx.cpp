// The XLSX family (xlsx, xlsm, xlam): a ZIP container of XML parts.
#include "files/spreadsheet_common.h"

#include <algorithm>
#include <cstdlib>

#include "files/spreadsheet.h"
#include "files/xml_reader.h"
#include "files/zip_members.h"

namespace velmar::files::sheets {
namespace {

// Workbook: sheet names and relationship ids, date system.
struct WorkbookPart {
  std::vector<SheetRef> refs;
  bool date1904 = false;
};

WorkbookPart read_workbook_part(const std::string& xml) {
  WorkbookPart workbook;
  XmlReader r(xml);
  for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
    if (e.type != XmlEvent::start) continue;
    if (e.local_name() == "sheet") workbook.refs.push_back({e.attribute("name"), e.attribute("r:id")});
    if (e.local_name() == "workbookPr") {
      std::string v = e.attribute("date1904");
      // Both spellings of a true XML boolean; a missing attribute means the 1900 system.
      workbook.date1904 = v == "1" || v == "true";
    }
  }
  return workbook;
}

// The shared texts, without their phonetic readings.
Result<std::vector<std::string>> read_shared_strings(const std::string* strings) {
  std::vector<std::string> shared;
  // A workbook without this part is still readable, so the list is empty and not a failure.
  if (!strings) return shared;
  XmlReader r(*strings);
  bool in_t = false;
  int phonetic = 0;
  for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
    auto local = e.local_name();
    if (e.type == XmlEvent::start) {
      if (local == "si") {
        // More texts than the cell limit: the workbook could not be shown anyway.
        if (shared.size() >= kMaxCells) return fail(kTooManyCells);
        // Added when the item opens, so an item with no text still takes its index and later ones
        // do not shift.
        shared.emplace_back();
      }
      if (local == "t") in_t = true;
      if (local == "rPh") ++phonetic;
    } else if (e.type == XmlEvent::end) {
      if (local == "t") in_t = false;
      if (local == "rPh") --phonetic;
    } else if (e.type == XmlEvent::text && in_t && phonetic == 0 && !shared.empty()) {
      // Rich text splits one item into several t elements; their pieces join in the same entry.
      shared.back() += e.content;
    }
  }
  return shared;
}

// For each cell style, whether its number format shows a date.
std::vector<bool> read_date_styles(const std::string* styles) {
  std::vector<bool> date_styles;
  if (!styles) return date_styles;
  // An xf is judged as soon as it is met, so a custom format counts only if its numFmt came
  // earlier in the part.
  std::map<int, bool> custom;
  XmlReader r(*styles);
  bool in_xfs = false;
  for (XmlEvent e = r.next(); e.type != XmlEvent::eof; e = r.next()) {
    auto local = e.local_name();
    if (e.type == XmlEvent::start && local == "numFmt") {
      custom[std::atoi(e.attribute("numFmtId").c_str())] = custom_date_format(e.attribute("formatCode"));
    } else if (local == "cellXfs") {
      // Cells number only the xf entries inside cellXfs; the part has xf elements in other lists
      // too, and counting those would shift the indexes.
      in_xfs = e.type == XmlEvent::start;
    } else if (e.type == XmlEvent::start && local == "xf" && in_xfs) {
      int id = std::atoi(e.attribute("numFmtId").c_str());
      auto it = custom.find(id);
      date_styles.push_back(it != custom.end() ? it->second : builtin_date_format(id));
    }
  }
  return date_styles;
}

// What the workbook shares with every sheet.
struct SheetContext {
  // References, not copies: read_xlsx() keeps both lists alive while the sheets are read.
  const std::vector<std::string>& shared;
  const std::vector<bool>& date_styles;
  bool date1904;
};

// The text a cell shows, from its type and its stored value.
std::string cell_text(const std::string& type, const std::string& value, const std::string& inline_text,
                      bool date_style, const SheetContext& context) {
  std::string text;
  if (type == "s") {
    size_t index = static_cast<size_t>(std::atol(value.c_str()));
    // An index past the list leaves the cell without text.
    if (index < context.shared.size()) text = context.shared[index];
  } else if (type == "inlineStr") {
    text = inline_text;
  } else if (type == "str" || type == "e") {
    text = value;
  } else if (type == "b") {
    text = value == "1" ? "true" : "false";
    // With no stored value the cell stays empty and does not show as false.
    if (value.empty()) text.clear();
  } else if (type == "d") {
    text = value;
    // 2024-03-05T14:30:00 becomes 2024-03-05 14:30:00; shorter forms are shown as stored.
    if (text.size() >= 19 && text[10] == 'T') text[10] = ' ';
  } else if (!value.empty()) {
    // Cells with no type, or one not listed above, come here. A value that does not parse is shown
    // as stored, and a day number that gives no date is shown as a number.
    auto number = parse_double(value);
    if (!number) {
      text = value;
    } else if (date_style) {
      auto date = spreadsheet_date_text(*number, context.date1904);
      text = date ? *date : spreadsheet_number_text(*number);
    } else {
      text = spreadsheet_number_text(*number);
    }
  }
  return text;
}

// The cells of one worksheet part; a cell without a reference follows the one before it.
void read_worksheet(const std::string& xml, const SheetContext& context, Book& book) {
  XmlReader r(xml);
  std::optional<std::pair<long, long>> at;
  std::string type, value, inline_text;
  bool date_style = false, in_v = false, in_is_t = false, in_cell = false;
  long next_col = 0, row_index = 0;
  for (XmlEvent e = r.next(); e.type != XmlEvent::eof && book.going(); e = r.next()) {
    auto local = e.local_name();
    if (e.type == XmlEvent::start) {
      if (local == "row") {
        std::string rr = e.attribute("r");
        // Row numbers count from 1, and a row without one comes just below the last: after row 4
        // it is 5. The clamp keeps the positions derived from it within range.
        row_index = std::clamp(rr.empty() ? row_index + 1 : std::atol(rr.c_str()), 0L, 1L << 24);
        next_col = 0;
      } else if (local == "c") {
        in_cell = true;
        at = cell_reference(e.attribute("r"));
        // After C7, which is (6, 2), a cell without a reference lands on (6, 3). While row_index
        // is 0 there is no row to place it in, so it gets no position and is dropped at its end
        // tag.
        if (!at && row_index > 0) at = std::make_pair(row_index - 1, next_col);
        if (at) next_col = at->second + 1;
        type = e.attribute("t");
        // A missing style attribute reads as 0, so the cell takes the first style.
        size_t style = static_cast<size_t>(std::atol(e.attribute("s").c_str()));
        date_style = style < context.date_styles.size() && context.date_styles[style];
        // Both texts are reset for each cell, or one without a value would show that of the cell
        // before it.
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
        const auto [row, column] = *at;
        // Put at the end tag, as the value and the inline text are complete only then. A refused
        // put ends the sheet.
        if (!book.put(row, column, cell_text(type, value, inline_text, date_style, context))) break;
      }
    } else if (e.type == XmlEvent::text) {
      // Appended and not assigned, so that pieces from several events or inline runs join up.
      if (in_v) value += e.content;
      if (in_is_t) inline_text += e.content;
    }
  }
}

}  // namespace

Result<std::string> read_xlsx(const std::filesystem::path& path) {
  // Asks for just the XML parts and relationships under xl/, which leaves images and other media
  // out.
  auto members = read_zip_members(path, [](const std::string& n) { return n.rfind("xl/", 0) == 0 && (n.ends_with(".xml") || n.ends_with(".rels")); });
  if (!members || !members->count("xl/workbook.xml")) return fail(kCannotOpen);
  auto member = [&](const std::string& name) { return find_member(*members, name); };

  const WorkbookPart workbook = read_workbook_part(*member("xl/workbook.xml"));
  VELMAR_TRY(shared, read_shared_strings(member("xl/sharedStrings.xml")));
  const std::vector<bool> date_styles = read_date_styles(member("xl/styles.xml"));
  // Strings and styles have to be complete before the first sheet, because cells refer to both by
  // index. The context points at these locals, so they must outlive the loop below.
  const SheetContext context{*shared, date_styles, workbook.date1904};

  Book book;
  for (const auto& [sheet_name, xml] : worksheet_members(*members, "xl/_rels/workbook.xml.rels", workbook.refs)) {
    book.add_sheet(sheet_name);
    read_worksheet(*xml, context, book);
  }
  return book.text();
}

}  // namespace velmar::files::sheets
