#include "workspace/neighbour_services.h"

#include <array>
#include <string>

#include "accounts/url.h"

namespace velmar::imports {

using nlohmann::json;

namespace {

bool id_begins(const json& record, std::string_view prefix) { return record_id(record).starts_with(prefix); }
bool kind_is(const json& record, std::string_view kind) { return record_kind(record) == kind; }

// An https address without user, password, query or fragment.
enum class LinkCheck { ok, unparsable, not_plain_https };
LinkCheck check_https_link(const json& record) {
  const json* url = record.is_object() && record.contains("url") ? &record["url"] : nullptr;
  if (!url || !url->is_string()) return LinkCheck::unparsable;
  const std::string& text = url->get_ref<const std::string&>();
  auto parsed = accounts::parse_absolute_url(text);
  if (!parsed) return LinkCheck::unparsable;
  if (parsed->scheme != "https" || !parsed->user.empty() || parsed->has_password || parsed->has_query ||
      text.find('#') != std::string::npos || text.find('@') != std::string::npos)
    return LinkCheck::not_plain_https;
  return LinkCheck::ok;
}

bool token_ok(const json& record) {
  const json* token = record.is_object() && record.contains("token") ? &record["token"] : nullptr;
  if (!token || !token->is_string()) return false;
  const size_t n = token->get_ref<const std::string&>().size();
  return n >= 8 && n <= 500;
}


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



Result<void> validate_kivomail_link_settings(const json& record) {
  switch (check_https_link(record)) {
    case LinkCheck::unparsable:
      return fail("Enter the Kivomail address, for example https://mail.example.com");
    case LinkCheck::not_plain_https:
      return fail("The Kivomail address must start with https://");
    case LinkCheck::ok:
      break;
  }
  if (!token_ok(record)) return fail("Enter the KivoBot read token");
  return {};
}

}  // namespace velmar::imports
