// ODS: a ZIP container whose content.xml holds the tables.
#include "files/spreadsheet_common.h"

#include <algorithm>

#include "files/spreadsheet.h"
#include "files/xml_reader.h"
#include "files/zip_members.h"

namespace velmar::files::sheets {
namespace {

// Turns the tables of content.xml into a Book in one forward pass over the XML events. Start
// events open a sheet, row or cell and keep its repeat counts, text events gather its paragraphs,
// and the end of a cell writes one block of equal cells. Positions come only from the running row
// and column counters, which the end events move on by the repeat counts. The count helper reads a
// missing attribute as 1 and raises zero or negative counts to 1.
long repeat_count(const XmlEvent& e, const char* key) {
  std::string v = e.attribute(key);
  long n = v.empty() ? 1 : std::atol(v.c_str());
  return std::clamp(n, 1L, 1L << 24);  // positions stay far from overflow
}

}  // namespace

Result<std::string> read_ods(const std::filesystem::path& path) {
  auto members = read_zip_members(path, [](const std::string& n) { return n == "content.xml"; });
  if (!members || !members->count("content.xml")) return fail(kCannotOpen);
  XmlReader r((*members)["content.xml"]);
  Book book;
  long row = 0, col = 0, row_repeat = 1, col_repeat = 1;
  bool in_cell = false;
  int in_p = 0;
  std::string text, value;
  bool first_p = true;
  for (XmlEvent e = r.next(); e.type != XmlEvent::eof && book.going(); e = r.next()) {
    std::string name = e.name;
    if (e.type == XmlEvent::start) {
      if (name == "table:table") {
        book.add_sheet(e.attribute("table:name"));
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
          // 2024-03-05T14:30:00 becomes 2024-03-05 14:30:00, and a bare 2024-03-05 gets midnight
          // added, so both match the form of spreadsheet_date_text().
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
        text.append(static_cast<size_t>(std::min(repeat_count(e, "text:c"), kMaxRepeat)), ' ');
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
        // A typed value wins over the paragraphs; strings, and types not handled above, leave it
        // empty and show their text.
        std::string shown = value.empty() ? text : value;
        if (!shown.empty()) {
          // Repeats of non-empty cells are real cells, within the limits.
          book.put_block(row, col, std::min(row_repeat, kMaxRepeat), std::min(col_repeat, kMaxRepeat), shown);
        }
        // The full count moves the column even where the block was cut to kMaxRepeat or the cell
        // was empty, so later cells keep their place.
        col += col_repeat;
      } else if (name == "table:table-row") {
        row += row_repeat;
      }
    } else if (e.type == XmlEvent::text && in_p) {
      text += e.content;
    }
    // Checked after each event, so the text of one cell is stopped while it grows and not first
    // when it is put.
    if (text.size() > kMaxTextBytes) return fail(kTextTooLong);
  }
  return book.text();
}

}  // namespace velmar::files::sheets
