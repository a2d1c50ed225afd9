#pragma once
// Watched pages of a watch schedule: the `watchUrls` list (normalised,
// checked, read back) and the stored copy of the pages' last texts, the
// settings record "watch-pages:<schedule id>".
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "web/public_web.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

using Json = nlohmann::json;

inline constexpr size_t kMaxWatchedPages = 10;
inline constexpr size_t kMaxWatchUrlBytes = 500;

void normalize_watch_urls(Json& schedule);
Result<void> parse_watch_urls(const Json& schedule);
std::vector<std::string> read_watch_urls(const Json& schedule);

std::string watch_pages_id(std::string_view schedule_id);
// (address, text) pairs; a repeated address keeps the last text.
Result<void> save_watch_pages(store::WorkspaceStore& store, std::string_view schedule_id,
                              const std::vector<std::pair<std::string, std::string>>& pages, uint64_t now);

}  // namespace velmar::schedules
