#pragma once
// Workbooks as text: per readable sheet a "# Sheet: <name>" line, then one
// line per row of the used range with the cells joined by tabs.
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmar::files {

Result<std::string> read_spreadsheet_text(const std::filesystem::path& path);

// A spreadsheet day number as "YYYY-MM-DD HH:MM:SS[.fff]" (1900 leap-day
// rule; the 1904 system adds 1462 days); nullopt when out of range.
std::optional<std::string> spreadsheet_date_text(double day_number, bool date1904);

// A number as a whole number when it has no fraction, else in the
// shortest form that reads back the same.
std::string spreadsheet_number_text(double value);

}  // namespace velmar::files
