/*
 * Builds the news digest: feeds are fetched in groups of five, parsed, cut to their newest stories
 * and merged. The merged list is limited to the time window, sorted, freed of duplicates and
 * shared out among the sources, in that order, because the later steps rely on newest-first input.
 * A feed that gives nothing usable leaves a note instead of stopping the run. The schedule reader
 * supplies the real fetch and clock.
 */
#include <algorithm>
#include <ctime>
#include <future>
#include <map>
#include <set>

#include "base/utf8.h"
#include "dashboard/news.h"

namespace velmar::dashboard {
namespace {

// Seconds a story may be dated ahead of the clock and still be kept.
constexpr int64_t kFutureTolerance = 3'600;

bool newer(const NewsStory& a, const NewsStory& b) { return a.published > b.published; }

std::string utc_day(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return {};
  char buffer[16];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm) == 0) return {};
  return buffer;
}

std::vector<NewsStory> without_duplicates(std::vector<NewsStory> stories) {
  std::set<std::string> links, titles;
  std::vector<NewsStory> out;
  // The first copy wins, which is the newest since the caller sorts beforehand. Either a known
  // link or a known title, compared in lower case, is enough to drop a story.
  for (auto& story : stories) {
    if (!links.insert(story.link).second) continue;
    if (!titles.insert(unicode_lower(story.title)).second) continue;
    out.push_back(std::move(story));
  }
  return out;
}

// Turns over the sources: every pass takes the next story of each, so one
// busy feed cannot fill the digest alone.
std::vector<NewsStory> fair_share(std::vector<NewsStory> stories) {
  // Groups follow the first appearance of each source name, so two feeds with the same name share
  // one turn. With A holding three stories and B one, the order taken is A1, B1, A2, A3; with five
  // sources of 15 each, the limit of 60 gives each 12.
  std::vector<std::vector<NewsStory>> groups;
  std::map<std::string, size_t> group_of;
  for (auto& story : stories) {
    auto [it, added] = group_of.try_emplace(story.source, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(std::move(story));
  }
  std::vector<NewsStory> taken;
  for (size_t pass = 0; taken.size() < kMaxStories; ++pass) {
    bool any = false;
    for (auto& group : groups) {
      if (taken.size() == kMaxStories) break;
      if (pass < group.size()) {
        taken.push_back(std::move(group[pass]));
        any = true;
      }
    }
    if (!any) break;
  }
  return taken;
}

}  // namespace

NewsDigest gather_news_digest(const std::vector<std::string>& feed_urls, unsigned hours, const NewsRuntime& runtime) {
  NewsDigest digest;
  std::vector<NewsStory> all;
  const int64_t window = static_cast<int64_t>(hours) * 3600;
  for (size_t start = 0; start < feed_urls.size(); start += kFeedsAtOnce) {
    const size_t end = std::min(feed_urls.size(), start + kFeedsAtOnce);
    std::vector<std::future<Result<std::string>>> fetches;
    // runtime.fetch runs on up to five threads at once and must allow that. The references stay
    // valid because a future from std::async waits for its thread when destroyed.
    for (size_t i = start; i < end; ++i)
      fetches.push_back(std::async(std::launch::async, [&runtime, &url = feed_urls[i]] { return runtime.fetch(url); }));
    for (size_t i = start; i < end; ++i) {
      const std::string& url = feed_urls[i];
      // Results are collected in list order, whichever fetch ends first, so the notes follow the
      // order of feed_urls.
      Result<std::string> text = fetches[i - start].get();
      if (!text) {
        digest.source_notes.push_back(url + " (" + text.error().message + ")");
        continue;
      }
      ParsedFeed feed = parse_news_feed(*text, url);
      auto& items = feed.stories;
      if (items.empty()) {
        const std::string lower = ascii_lower(*text);
        // A text that has item or entry tags but yielded no stories is passed over without a note.
        if (lower.find("<item") == std::string::npos && lower.find("<entry") == std::string::npos)
          digest.source_notes.push_back(url + " (not an RSS feed)");
        continue;
      }
      std::stable_sort(items.begin(), items.end(), newer);
      if (items.size() > kStoriesPerFeed) items.resize(kStoriesPerFeed);
      const int64_t cut_off = runtime.now() - window;
      // This only adds the note; the old stories still join the list and are removed by the window
      // filter after the loop.
      if (items.front().published < cut_off)
        digest.source_notes.push_back(url + " (no story in the last " + std::to_string(hours) + " h; newest from " +
                                      utc_day(items.front().published) + ")");
      for (auto& story : items) all.push_back(std::move(story));
    }
  }
  // The clock is read again because the fetches took time; the window ends here, not at the start.
  const int64_t now = runtime.now();
  const int64_t cut_off = now - window;
  std::erase_if(all, [&](const NewsStory& s) { return s.published < cut_off || s.published > now + kFutureTolerance; });
  std::stable_sort(all.begin(), all.end(), newer);
  digest.stories = fair_share(without_duplicates(std::move(all)));
  // Taking turns mixed the dates, so newest first has to be restored.
  std::stable_sort(digest.stories.begin(), digest.stories.end(), newer);
  return digest;
}

ScheduleNewsReader schedule_news_reader(const web::FetchPolicy& policy) {
  // The returned reader keeps its own copy of the policy and may outlive the caller's. Both output
  // lists are replaced, not appended to, and hours below 1 mean 12.
  return [policy = news_fetch_policy(policy)](const std::vector<std::string>& feeds, int hours,
                                              std::vector<NewsStory>& stories, std::vector<std::string>& notes) {
    NewsRuntime runtime;
    runtime.fetch = [&policy](const std::string& url) { return fetch_news_feed(url, policy); };
    runtime.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    NewsDigest digest = gather_news_digest(feeds, hours < 1 ? 12u : static_cast<unsigned>(hours), runtime);
    stories = std::move(digest.stories);
    notes = std::move(digest.source_notes);
  };
}

std::string news_digest_text(unsigned hours, const NewsDigest& digest) {
  return schedules::news_digest_text(digest.stories, digest.source_notes, static_cast<int>(hours));
}

}  // namespace velmar::dashboard
