#include "schedules/watch_pages.h"

#include <map>

#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "store/entities.h"

namespace velmar::schedules {
namespace {

// Judges the name by its spelling, with no lookup. Trailing dots go first, so "nas.local." is
// caught as "nas.local"; a single label such as "printer" counts as local, and so does an empty
// host.
bool local_host_name(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host.empty() || host.find('.') == std::string::npos) return true;
  for (std::string_view suffix : {".local", ".localhost", ".lan", ".home.arpa", ".internal"})
    if (host.ends_with(suffix)) return true;
  return false;
}

}  // namespace

void normalize_watch_urls(Json& schedule) {
  if (!schedule.is_object()) return;
  auto it = schedule.find("watchUrls");
  if (it == schedule.end() || !it->is_array()) return;
  for (Json& entry : *it) {
    if (!entry.is_string()) continue;
    std::string s(requests::trim_unicode(entry.get_ref<const std::string&>()));
    if (!s.empty() && s.find("://") == std::string::npos) {
      if (s.find(':') == std::string::npos || s.find('.') != std::string::npos) s = "https://" + s;
    }
    entry = s;
  }
}

std::vector<std::string> read_watch_urls(const Json& schedule) {
  std::vector<std::string> out;
  const Json* list = member(schedule, "watchUrls");
  if (!list || !list->is_array()) return out;
  for (const Json& entry : *list)
    if (entry.is_string() && !requests::is_blank(entry.get_ref<const std::string&>()))
      out.emplace_back(requests::trim_unicode(entry.get_ref<const std::string&>()));
  return out;
}

Result<void> parse_watch_urls(const Json& schedule) {
  const Json* list = member(schedule, "watchUrls");
  if (!list || list->is_null()) return {};
  if (!list->is_array()) return fail("List the pages to watch, one address per line");
  // The limit applies after blank entries are dropped, so ten addresses and three empty lines
  // still pass.
  auto urls = read_watch_urls(schedule);
  if (urls.size() > kMaxWatchedPages) return fail("Watch at most 10 pages in one schedule");
  for (const auto& url : urls) {
    auto parsed = web::parse_web_address(url);
    if (!parsed) return fail("Not a web address: " + url);
    if ((parsed->scheme != "http" && parsed->scheme != "https") || url.size() > kMaxWatchUrlBytes)
      return fail("Use a web address starting with https:// (" + url + ")");
    bool refused = web::is_ip_address(parsed->host) ? web::is_private_address(parsed->host) : local_host_name(parsed->host);
    if (refused) return fail(std::string(web::kOwnNetwork));
  }
  return {};
}

std::string watch_pages_id(std::string_view schedule_id) { return "watch-pages:" + std::string(schedule_id); }

Result<void> save_watch_pages(store::WorkspaceStore& store, std::string_view schedule_id,
                              const std::vector<std::pair<std::string, std::string>>& pages, uint64_t now) {
  std::map<std::string, std::string> ordered;
  // Plain assignment lets the later text win: (a, "x") then (a, "y") stores "y".
  for (const auto& [address, text] : pages) ordered[address] = text;
  Json members = Json::object();
  for (const auto& [address, text] : ordered) members[address] = text;
  Json record = {{"id", watch_pages_id(schedule_id)}, {"kind", "watch-pages"}, {"pages", members}, {"at", now}};
  return store::write_entity(store, store::EntityKind::settings, record);
}

}  // namespace velmar::schedules
