/*
 * Checks the news path from single XML elements up to the finished prompt text. Raw feed text is
 * parsed into stories, fetching adds address rules, a size limit and conversion to UTF-8, and the
 * digest merges several feeds by age, duplicates and fair share. The parsing tests work on literal
 * strings and the fetching tests on a loopback server. The digest tests replace both clock and
 * fetch through a NewsRuntime, so their times are fixed around kNow, which is 2027-01-15 08:00
 * UTC.
 */
#include <gtest/gtest.h>

#include <map>

#include "dashboard/news.h"
#include "feed_stand_in.h"

namespace velmar::dashboard {
namespace {
using testing::FeedStandIn;
using testing::StandInAnswer;
using testing::StandInRequest;

// Keeps a missing element apart from one that is present but empty, which would otherwise look the
// same in a comparison.
std::string text_of(std::string_view block, std::string_view name) {
  auto t = feed_element_text(block, name);
  return t ? *t : "<absent>";
}

TEST(FeedItemTest, ElementText) {
  // Entities are decoded once, so &amp;amp; ends as &amp; and an unknown one stays as written.
  // Tags are removed after decoding, which is why escaped paragraph marks vanish and why "A < B"
  // loses everything from its bracket. Names match whole and in either case: titles is not title.
  // An element that never closes is absent, while a self-closed one is empty.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"<TITLE>Fish &amp;amp; chips</TITLE>", "title", "Fish &amp; chips"},
      {"<description>&lt;p&gt;Rain&lt;/p&gt; &lt;b&gt;today&lt;/b&gt;</description>", "description", "Rain today"},
      {"<title><![CDATA[A < B]]></title>", "title", "A"},
      {"<title><![CDATA[Inner <![CDATA[x]]> y]]></title>", "title", "Inner y"},
      {"<titles>No</titles><title lang=\"en\">Yes</title>", "title", "Yes"},
      {"<titles>No</titles>", "title", "<absent>"},
      {"<title>Never closed", "title", "<absent>"},
      {"<link href=\"http://a\"/>", "link", ""},
      {"<title>  a \n\t b  </title>", "title", "a b"},
      {"<title>x > y</title>", "title", "x > y"},
      {"<title>&#x263A; &#9731; &unknown;</title>", "title", "\u263A \u2603 &unknown;"},
      {"<title></title>", "title", ""},
  };
  for (const auto& [block, name, want] : cases) EXPECT_EQ(text_of(block, name), want) << block;
}

TEST(FeedItemTest, Dates) {
  // Offsets are subtracted to reach UTC: 04:00 +0200 is 02:00 UTC, 7200 s before the first case,
  // and 04:00 EDT is 08:00 UTC, 14400 s after it. Fractions of a second are dropped and a wrong
  // weekday name is ignored. A day without a time gives no value, and 31 February is refused
  // instead of rolling over into March.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"Tue, 10 Jun 2003 04:00:00 GMT", 1055217600},
      {"10 Jun 2003 04:00 +0200", 1055210400},
      {"Tue, 10 Jun 03 04:00:00 EDT", 1055232000},
      {"2003-06-10T06:00:00.250+02:00", 1055217600},
      {"2003-06-10T04:00:00Z", 1055217600},
      {"2003-06-10T06:00:00.5+0200", 1055217600},
      {"Xyz, 10 Jun 2003 06:00:00 +0200", 1055217600},
      {"2003-06-10", std::nullopt},
      {"yesterday", std::nullopt},
      {"Tue, 31 Feb 2003 04:00:00 GMT", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_feed_date(text), want) << text;
}

// Two of the blocks become stories. The others each break one rule: a link scheme in capitals, a
// date without a time, an empty item and an item that never closes. Dropping one must not disturb
// its neighbours.
TEST(FeedItemTest, ItemsEntriesLinksAndCuts) {
  // Longer than the 80 characters a story keeps of its source. The feed's own source is not cut,
  // so the two expectations differ.
  const std::string long_title(100, 'T');
  const std::string feed = R"(<?xml version="1.0"?><rss><channel><title>)" + long_title + R"(</title>
    <item><title>Guid story</title><link></link><guid>https://n.example/guid</guid>
      <pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate><description>)" + std::string(200, 'd') + R"(</description></item>
    <item><title>Upper</title><link>HTTPS://n.example/upper</link><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate></item>
    <item><title>Bare day</title><link>https://n.example/day</link><pubDate>2003-06-10</pubDate></item>
    <item/>
    <entry><title>Atom</title><link rel="self" href="https://n.example/self"/><link href='https://n.example/alt?a=1&amp;b=2'/>
      <updated>2003-06-10T06:00:00.250+02:00</updated><summary>Sum</summary></entry>
    <item><title>Unclosed</title><link>https://n.example/u</link>
  </channel></rss>)";
  ParsedFeed parsed = parse_news_feed(feed, "https://feeds.example.org/rss");
  EXPECT_EQ(parsed.source, long_title);
  ASSERT_EQ(parsed.stories.size(), 2u);
  EXPECT_EQ(parsed.stories[0].source, std::string(80, 'T'));
  // The link element is there but empty, so the guid is used in its place.
  EXPECT_EQ(parsed.stories[0].link, "https://n.example/guid");
  EXPECT_EQ(parsed.stories[0].summary, std::string(160, 'd'));
  EXPECT_EQ(parsed.stories[0].published, 1055217600);
  EXPECT_EQ(parsed.stories[1].title, "Atom");
  // The rel="self" link comes first but points at the feed, so it is passed over for the link
  // without a rel. Its &amp; is decoded, since the address must be usable as it stands.
  EXPECT_EQ(parsed.stories[1].link, "https://n.example/alt?a=1&b=2");
  EXPECT_EQ(parsed.stories[1].summary, "Sum");

  // The feed has no title of its own, and the title inside the entry must not be taken for one.
  // The source is then the host of the feed address, without the port. A published date serves
  // when there is no updated one, and rel is matched in either case.
  ParsedFeed untitled = parse_news_feed("<feed><entry><title>X</title><link href=\"http://a.example/x\" rel=\"ALTERNATE\"/>"
                                        "<published>2003-06-10T04:00:00Z</published></entry></feed>",
                                        "https://news.example.net:8443/atom");
  EXPECT_EQ(untitled.source, "news.example.net");
  ASSERT_EQ(untitled.stories.size(), 1u);
  EXPECT_EQ(untitled.stories[0].link, "http://a.example/x");
  EXPECT_TRUE(parse_news_feed("", "https://x.example").stories.empty());
}

// The parser returns every story; the limit of 15 per feed is applied later, by
// gather_news_digest.
TEST(FeedItemTest, TenThousandItemsReadInOnePass) {
  std::string feed = "<rss><channel><title>Big</title>";
  for (int i = 0; i < 10'000; ++i)
    feed += "<item><title>S" + std::to_string(i) + "</title><link>https://b.example/" + std::to_string(i) +
            "</link><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate></item>";
  EXPECT_EQ(parse_news_feed(feed, "https://b.example").stories.size(), 10'000u);
}

// ---- fetching ---------------------------------------------------------------

web::FetchPolicy loopback_policy() {
  web::FetchPolicy policy;
  policy.allow_loopback = true;
  return news_fetch_policy(policy);
}

// Errors are put in angle brackets so that one string comparison covers both outcomes and a
// failure prints its message.
std::string fetched(const std::string& url, const web::FetchPolicy& policy = loopback_policy()) {
  auto r = fetch_news_feed(url, policy);
  return r ? *r : "<" + r.error().message + ">";
}

TEST(NewsFetchTest, AddressGuardStatusAndSizeCap) {
  FeedStandIn server([](const StandInRequest& r) {
    if (r.path == "/ok") return StandInAnswer{200, "<rss/>"};
    // The address rules must hold for each hop, not just for the address first given. A refused
    // hop is reported as "cannot connect", without naming the rule.
    if (r.path == "/private") return StandInAnswer{302, "", {"Location: http://192.168.1.1/feed"}};
    if (r.path == "/hop") return StandInAnswer{302, "", {"Location: /ok"}};
    if (r.path == "/loop") return StandInAnswer{302, "", {"Location: /loop"}};
    if (r.path == "/big") return StandInAnswer{200, "<item>", {}, false, 50ull << 20};
    if (r.path == "/cut") return StandInAnswer{200, "<rss>", {}, false, 0, true};
    return StandInAnswer{404, "no"};
  });
  EXPECT_EQ(fetched(server.url() + "/ok"), "<rss/>");
  EXPECT_EQ(fetched(server.url() + "/hop"), "<rss/>");
  EXPECT_EQ(fetched(server.url() + "/private"), "<cannot connect>");
  EXPECT_EQ(fetched(server.url() + "/loop"), "<cannot connect>");
  // The limit is five redirects, and the sixth answer, again a redirect, ends the attempt.
  EXPECT_EQ(server.count("/loop"), 6u) << "the address and five redirects";
  EXPECT_EQ(fetched(server.url() + "/missing"), "<the server answered 404>");
  // The server announces 1000 bytes more than it sends, so a feed that ends early is an error and
  // is not parsed as if it were whole.
  EXPECT_EQ(fetched(server.url() + "/cut"), "<the feed stopped loading>");
  EXPECT_EQ(fetched("not an address"), "<not a web address>");
  EXPECT_EQ(fetched("ftp://example.org/feed"), "<Only web addresses can be read>");
  // The real rule: this computer is never read.
  web::FetchPolicy real = news_fetch_policy(web::FetchPolicy{});
  EXPECT_EQ(fetched(server.url() + "/ok", real), "<Addresses in your own network or on this computer are not read for agents>");
  // One request came directly and one through /hop. The call under the real policy added none, so
  // it was refused before a connection was made.
  EXPECT_EQ(server.count("/ok"), 2u);

  // Unlike a cut transfer, a feed over the size limit is a success: reading stops soon after the
  // limit and the part received is returned. It may overshoot, here by less than 1 MiB, so a
  // caller cannot take kMaxFeedBytes as an upper bound.
  auto big = fetch_news_feed(server.url() + "/big", loopback_policy());
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_GT(big->size(), kMaxFeedBytes);
  EXPECT_LT(big->size(), kMaxFeedBytes + (1u << 20));
}

TEST(NewsFetchTest, CharacterSets) {
  // "Žluťoučký kůň" in ISO-8859-2 and in windows-1250.
  const std::string latin2 = "\xAElu\xBBou\xE8k\xFD k\xF9\xF2", cp1250 = "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2";
  // The two encodings above differ in the bytes for the first and fifth letters, so a mix-up
  // between them would show in the result.
  const std::string want = "\u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148";
  const std::string bom = "\xEF\xBB\xBF";
  // The cases fix the order of the sources: a byte order mark beats the HTTP header, and the
  // header beats the XML declaration. With none of them, bytes that are not valid UTF-8 are read
  // as windows-1250. An unknown encoding name leaves valid UTF-8 as it is.
  std::map<std::string, StandInAnswer> routes = {
      {"/declared", {200, "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><t>" + latin2 + "</t>"}},
      {"/header", {200, "<?xml version='1.0' encoding='utf-8'?><t>" + cp1250 + "</t>", {"Content-Type: text/xml; charset=windows-1250"}}},
      {"/bom", {200, bom + "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><t>" + want + "</t>"}},
      {"/bom-header", {200, bom + "<t>" + want + "</t>", {"Content-Type: text/xml; charset=iso-8859-2"}}},
      {"/bare", {200, "<t>" + cp1250 + "</t>"}},
      {"/unknown", {200, "<?xml version=\"1.0\" encoding=\"klingon\"?><t>" + want + "</t>"}},
      {"/empty", {200, ""}},
  };
  FeedStandIn server([&](const StandInRequest& r) { return routes.at(r.path); });
  // Strips the declaration and any byte order mark before comparing. If the t element is missing
  // the whole text is returned, so a fetch error appears in the failure output.
  auto inner = [&](const std::string& path) {
    std::string text = fetched(server.url() + path);
    auto a = text.find("<t>"), b = text.find("</t>");
    return a == std::string::npos || b == std::string::npos ? text : text.substr(a + 3, b - a - 3);
  };
  for (const char* path : {"/declared", "/header", "/bom", "/bom-header", "/bare", "/unknown"})
    EXPECT_EQ(inner(path), want) << path;
  EXPECT_EQ(fetched(server.url() + "/empty"), "");
}

// ---- the digest -------------------------------------------------------------

constexpr int64_t kNow = 1'800'000'000;

// The name serves as title and as the end of the link, so names must be unique across the feeds of
// a test or the stories are merged as duplicates. Names go in unescaped and must hold no markup.
std::string rss(const std::string& title, const std::vector<std::pair<std::string, int64_t>>& stories) {
  std::string out = "<rss><channel><title>" + title + "</title>";
  for (const auto& [name, at] : stories) {
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    out += "<item><title>" + name + "</title><link>https://s.example/" + name + "</link><pubDate>" + date +
           "</pubDate></item>";
  }
  return out + "</channel></rss>";
}

// Stands in for clock and network. The runtime it hands out points back to this object, which must
// therefore outlive the gathering.
struct FakeFeeds {
  std::map<std::string, Result<std::string>> feeds;
  std::mutex mutex;
  std::vector<std::vector<std::string>> groups;  // the fetches running together
  // The fetches in progress and the highest number seen at once, both guarded by the mutex because
  // fetches overlap.
  int running = 0, most = 0;
  NewsRuntime runtime() {
    NewsRuntime r;
    r.now = [] { return kNow; };
    r.fetch = [this](const std::string& url) -> Result<std::string> {
      {
        std::lock_guard lock(mutex);
        most = std::max(most, ++running);
      }
      // The map is filled before gathering starts and not changed during it, so it is read without
      // the lock. An address that is not in it fails like an unreachable host.
      Result<std::string> out = feeds.count(url) ? feeds.at(url) : fail("cannot connect");
      std::lock_guard lock(mutex);
      --running;
      return out;
    };
    return r;
  }
};

// Newest first: story i is 10 + i * step seconds older than kNow. With 40 stories and a step of 60
// the last is 2350 s old, well inside a 12-hour window.
std::vector<std::pair<std::string, int64_t>> fresh(const std::string& prefix, int count, int64_t step = 60) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(prefix + std::to_string(i), kNow - 10 - i * step);
  return out;
}

TEST(NewsDigestTest, NotesWindowAndPerFeedCap) {
  FakeFeeds fake;
  fake.feeds.emplace("https://a.example/many", rss("Many", fresh("m", 40)));
  // Thirty hours before kNow is 02:00 on 14 January, which is the day the note names.
  fake.feeds.emplace("https://a.example/old", rss("Old", {{"old", kNow - 30 * 3600}}));
  fake.feeds.emplace("https://a.example/page", "<html><body>Hello</body></html>");
  // A real feed whose item cannot be used. It adds no story and no note, unlike the HTML page,
  // which is noted as not being a feed.
  fake.feeds.emplace("https://a.example/broken", "<rss><item><title>no link</title></item></rss>");
  // Half an hour ahead is accepted as clock drift, two hours ahead is dropped.
  fake.feeds.emplace("https://a.example/future", rss("Future", {{"soon", kNow + 1800}, {"later", kNow + 7200}}));
  fake.feeds.emplace("https://a.example/refused", Result<std::string>(fail("the server answered 404")));
  const std::vector<std::string> urls = {"https://a.example/many",   "https://a.example/old",
                                         "https://a.example/page",   "https://a.example/broken",
                                         "https://a.example/future", "https://a.example/refused",
                                         "https://a.example/none"};
  NewsDigest digest = gather_news_digest(urls, 12, fake.runtime());
  // The notes keep the order of the addresses given, although the fetches run together and may
  // finish in another order.
  EXPECT_EQ(digest.source_notes, (std::vector<std::string>{
                                     "https://a.example/old (no story in the last 12 h; newest from 2027-01-14)",
                                     "https://a.example/page (not an RSS feed)",
                                     "https://a.example/refused (the server answered 404)",
                                     "https://a.example/none (cannot connect)"}));
  // Seven addresses are given, but no more than five are fetched at once.
  EXPECT_LE(fake.most, 5);
  size_t from_many = 0;
  for (const auto& s : digest.stories) from_many += s.source == "Many";
  EXPECT_EQ(from_many, 15u);
  // Sorting is by the published time as given, so the story dated slightly in the future leads the
  // list.
  EXPECT_EQ(digest.stories.front().title, "soon");
  for (const auto& s : digest.stories) EXPECT_NE(s.title, "later");
  for (size_t i = 1; i < digest.stories.size(); ++i)
    EXPECT_GE(digest.stories[i - 1].published, digest.stories[i].published);
}

TEST(NewsDigestTest, DuplicatesAndFairShare) {
  FakeFeeds fake;
  fake.feeds.emplace("https://d.example/1", "<rss><title>One</title><item><title>Same link</title><link>https://x.example/s</link>"
                                           "<pubDate>" "Fri, 15 Jan 2027 07:59:00 GMT" "</pubDate></item>"
                                           "<item><title>Case</title><link>https://x.example/c1</link>"
                                           "<pubDate>Fri, 15 Jan 2027 07:58:00 GMT</pubDate></item></rss>");
  fake.feeds.emplace("https://d.example/2", "<rss><title>Two</title><item><title>Later copy</title><link>https://x.example/s</link>"
                                           "<pubDate>Fri, 15 Jan 2027 08:00:00 GMT</pubDate></item>"
                                           "<item><title>CASE</title><link>https://x.example/c2</link>"
                                           "<pubDate>Fri, 15 Jan 2027 07:57:00 GMT</pubDate></item></rss>");
  // Four stories collapse to two. The shared link keeps the copy from 08:00 over the one from
  // 07:59, although the older one is in the first feed. Case and CASE have different links but the
  // same title apart from capitals, and the one from 07:58 wins over 07:57.
  NewsDigest digest = gather_news_digest({"https://d.example/1", "https://d.example/2"}, 12, fake.runtime());
  ASSERT_EQ(digest.stories.size(), 2u);
  EXPECT_EQ(digest.stories[0].title, "Later copy");
  EXPECT_EQ(digest.stories[1].title, "Case");

  // With 15 stories each, five feeds offer 75 and seven offer 105, both above the total of 60.
  // Sixty over five is 12 each. Sixty over seven is 8 with 4 left over, so four feeds get 9 and
  // three get 8.
  for (int feeds : {5, 7}) {
    FakeFeeds many;
    std::vector<std::string> urls;
    for (int f = 0; f < feeds; ++f) {
      urls.push_back("https://f.example/" + std::to_string(f));
      // Feed f's newest story is f seconds older than feed 0's.
      auto stories = fresh("f" + std::to_string(f) + "-", 15, 100);
      // The shift gives the feeds a fixed order by newest story, which decides who gets the spare
      // places: feeds 0 to 3.
      for (auto& s : stories) s.second -= f;
      many.feeds.emplace(urls.back(), rss("Feed " + std::to_string(f), stories));
    }
    NewsDigest d = gather_news_digest(urls, 12, many.runtime());
    ASSERT_EQ(d.stories.size(), 60u);
    std::map<std::string, int> per;
    for (const auto& s : d.stories) ++per[s.source];
    for (int f = 0; f < feeds; ++f)
      EXPECT_EQ(per["Feed " + std::to_string(f)], feeds == 5 ? 12 : (f < 4 ? 9 : 8)) << feeds << " feeds, feed " << f;
  }
  // Two feeds of one title share one turn.
  FakeFeeds twins;
  twins.feeds.emplace("https://t.example/a", rss("Twin", fresh("a", 15)));
  twins.feeds.emplace("https://t.example/b", rss("Twin", fresh("b", 15)));
  twins.feeds.emplace("https://t.example/c", rss("Other", fresh("c", 15)));
  NewsDigest t = gather_news_digest({"https://t.example/a", "https://t.example/b", "https://t.example/c"}, 12, twins.runtime());
  // The total of 45 is below the limit of 60, so nothing is left out. It also shows that the cap
  // of 15 counts per address, since the two feeds with the same title deliver 30 between them.
  EXPECT_EQ(t.stories.size(), 45u);
}

TEST(NewsDigestTest, DigestText) {
  // The whole text is compared because it is the instruction a model answers to, including the
  // name of the fenced block and the JSON keys. Any change in wording has to be made here as well.
  // An empty digest has no sources line.
  EXPECT_EQ(news_digest_text(12, NewsDigest{}),
            "\n\nVelmar read the news feeds itself. These are ALL stories published in the last 12 hours (newest first, "
            "time in UTC). Use only these; do not search the web and do not add other stories:\n"
            "(no new stories in these feeds)\n"
            "\nAnswer with exactly one fenced block ```velmar-news containing JSON and nothing before or after it:\n"
            "{\"summary\": \"2-3 sentences: the day in brief\", \"sections\": [{\"title\": \"section name\", \"items\": "
            "[{\"title\": \"headline in the reply language\", \"url\": \"the story's address from the list\", "
            "\"source\": \"source name\", \"time\": \"time from the list, unchanged (UTC)\", \"why\": \"one sentence: "
            "why it matters\"}]}], \"watch\": [\"what to watch next, optional\"]}\n"
            "Pick the 8-15 most important stories, group them into 2-5 sections, translate the headlines into the "
            "language of the task, keep each url exactly as listed. If there are no new stories, say so in summary "
            "with empty sections.\n");
  NewsDigest d;
  // Each story makes a line of about 342 characters, so 60 of them pass 20,000 and the text must
  // leave out the older ones.
  for (int i = 0; i < 60; ++i)
    d.stories.push_back({std::string(290, 'T'), "https://x.example/" + std::to_string(i), "Src", "", kNow - i});
  d.source_notes = {"https://a (cannot connect)", "https://b (not an RSS feed)"};
  const std::string text = news_digest_text(6, d);
  // Numbering starts at 1 and times are cut to the minute. The story has no summary, so the line
  // ends after the address with no empty last column.
  EXPECT_NE(text.find("[1] " + std::string(290, 'T') + " | Src | 2027-01-15 08:00 | https://x.example/0\n"), std::string::npos);
  const auto left = text.find(" older stories left out for length)\n");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(text.find("These sources could not be read now: https://a (cannot connect); https://b (not an RSS feed)\n"),
            std::string::npos);
  // The remark on omitted stories belongs to the list and comes directly before the part on failed
  // sources, so both survive the shortening.
  EXPECT_LT(text.find("older stories left out"), text.find("These sources"));
}

}  // namespace
}  // namespace velmar::dashboard
