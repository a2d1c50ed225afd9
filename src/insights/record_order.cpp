/*
 * Sorts JSON records by creation time through pairs of key and original index, then rebuilds the
 * list from the sorted pairs.
 */
#include "insights/record_order.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/json_members.h"

namespace velmar::insights {

uint64_t created_at_key(const nlohmann::json& record) {
  if (!record.is_object()) return 0;
  return json_whole(record, "createdAt").value_or(0);
}

void sort_records_newest_first(std::vector<nlohmann::json>& records) {
  if (records.size() < 2) return;
  // Keys read once; the records move only once, into their final places.
  std::vector<std::pair<uint64_t, size_t>> keys;
  keys.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) keys.emplace_back(created_at_key(records[i]), i);
  // Compares keys alone: keys 5, 9, 5 give the index order 1, 0, 2.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<nlohmann::json> sorted;
  sorted.reserve(records.size());
  // Each index occurs once, so no record is moved from twice.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(records[index]));
  records = std::move(sorted);
}

}  // namespace velmar::insights
