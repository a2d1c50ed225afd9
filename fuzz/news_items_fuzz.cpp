// The news feed reader: the character set choice, the items and entries,
// every element and date of them.
#include "dashboard/news.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  const size_t line = data.find('\n');
  std::optional<std::string> content_type;
  if (line != std::string_view::npos && line < 200) {
    content_type = std::string(data.substr(0, line));
    data.remove_prefix(line + 1);
  }
  const std::string text = dashboard::decode_feed_text(data, content_type);
  auto feed = dashboard::parse_news_feed(text, "https://feeds.example.org/rss");
  for (const auto& story : feed.stories) (void)dashboard::parse_feed_date(story.title);
}
