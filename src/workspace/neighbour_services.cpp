#include "workspace/neighbour_services.h"

#include <array>
#include <atomic>
#include <string>

#include "accounts/url.h"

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

bool is_project_card_record(const json& r) {
  return id_begins(r, "project-card:") || id_begins(r, "project-card-proposal:");
}
bool is_vision_board_record(const json& r) { return id_begins(r, "vision-board:") || kind_is(r, "vision-board"); }
bool is_publish_channel_record(const json& r) {
  return kind_is(r, "publish-channel") || id_begins(r, "publish-channel:");
}
bool is_promotion_account_record(const json& r) {
  return kind_is(r, "promotion-account") || id_begins(r, "promotion-account:");
}



namespace {
std::atomic<SettingsCheck> kivomail_link_check{nullptr};
}  // namespace

void set_kivomail_link_check(SettingsCheck check) { kivomail_link_check.store(check); }

Result<void> validate_kivomail_link_settings(const json& record) {
  const SettingsCheck check = kivomail_link_check.load();
  if (!check) return fail("The Kivomail link cannot be checked now");
  return check(record);
}

}  // namespace velmar::imports
