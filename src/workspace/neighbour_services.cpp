#include "workspace/neighbour_services.h"

#include <string>

namespace velmar::imports {

using nlohmann::json;

namespace {

bool id_begins(const json& record, std::string_view prefix) { return record_id(record).starts_with(prefix); }
bool kind_is(const json& record, std::string_view kind) { return record_kind(record) == kind; }

}  // namespace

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

bool is_promotion_account_record(const json& r) {
  return kind_is(r, "promotion-account") || id_begins(r, "promotion-account:");
}

}  // namespace velmar::imports
