#pragma once
// The watched page check: each page fetched with the public-address rule,
// turned into comparable lines, and compared with the copy of the previous
// check.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "schedules/page_lines.h"
#include "web/public_web.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

struct FetchedPage {
  std::string address;
  std::string text;  // the prepared text, or the not-available marker
};

inline constexpr size_t kMaxReportChars = 6000;
inline constexpr std::string_view kNothingChangedNote =
    "\n\nVelmar loaded the watched pages itself: nothing changed since the last check.";

// The page text, or the reason it could not be read. Blocks (resolver, HTTP).
Result<std::string> fetch_watched_page(std::string_view address, const web::FetchPolicy& policy);
// Every watched page fetched in order; an unreadable page gets the marker text.
std::vector<FetchedPage> fetch_watched_pages(const std::vector<std::string>& urls, const web::FetchPolicy& policy);
// The change report against the stored copy (empty when nothing changed).
Result<std::string> compare_watched_pages(store::WorkspaceStore& store, std::string_view schedule_id,
                                          const std::vector<FetchedPage>& pages);
std::string watch_note(std::string_view report);

}  // namespace velmar::schedules
