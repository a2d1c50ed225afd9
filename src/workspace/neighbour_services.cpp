/*
 * Reads a record's id and kind without copying: the returned views point into the record's own
 * strings, so they are valid only while that record lives and is not changed.
 */
#include "workspace/neighbour_services.h"

#include <string>

namespace velmar::imports {

using nlohmann::json;

std::string_view record_id(const json& record) {
  if (!record.is_object()) return {};
  auto it = record.find("id");
  return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}
std::string_view record_kind(const json& record) {
  if (!record.is_object()) return {};
  auto it = record.find("kind");
  return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

}  // namespace velmar::imports
