#pragma once
// The one newest-first order of stored JSON records by their `createdAt`,
// shared by every list that shows records newest first, so a record with a
// missing or malformed creation time lands in the same place everywhere.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::insights {

// The sort key: `createdAt` when the value is an object and it is a JSON
// integer from 0 to 2^64 - 1; 0 for everything else (missing, null, text,
// negative, and numbers written with a fraction or exponent such as 7.0).
uint64_t created_at_key(const nlohmann::json& record);

// Largest key first; a stable sort, so equal keys keep their input order.
void sort_records_newest_first(std::vector<nlohmann::json>& records);

}  // namespace velmar::insights
