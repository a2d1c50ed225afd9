/*
 * Checks how a watched page travels from raw bytes to the lines compared between two checks:
 * choosing the charset, decoding character references, turning markup into lines and listing what
 * was added or removed. The last test covers the addresses themselves, which are normalised in
 * place first and then either parsed strictly, with a message for the user, or read leniently.
 */
#include <gtest/gtest.h>

#include "web/public_web.h"
#include "schedules/watch_check.h"
#include "schedules/watch_pages.h"

namespace velmar::schedules {
namespace {

// A numeric reference may carry a plus sign, so "&#+67;" becomes C. Unknown names, surrogates such
// as D800 and values above 10FFFF are left exactly as written instead of being dropped or
// replaced.
TEST(PageText, CharacterReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&amp; &copy; &#65;&#x42;&#+67;", "& \u00a9 ABC"},
      {"&unknown; &#xD800; &abcdefghij;", "&unknown; &#xD800; &abcdefghij;"},
      {"a&nbsp;b&#160;c", "a b c"},
      {"&#x110000; &#-5; &# ; & alone", "&#x110000; &#-5; &# ; & alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::html_to_plain_text(c.in), c.out) << c.in;
}

TEST(PageText, CharsetChoice) {
  // Page declaration in the first 4096 bytes; not after them.
  std::string declared = "<meta charset=\"windows-1252\">\x80";
  // Byte 80 is the euro sign in windows-1252, which shows that the page's own declaration was
  // followed.
  EXPECT_EQ(web::decode_page_text(declared, std::nullopt), "<meta charset=\"windows-1252\">\u20ac");
  std::string late = std::string(4100, ' ') + "charset=windows-1252 \xE8";
  EXPECT_TRUE(web::decode_page_text(late, std::nullopt).ends_with("\u010d"));  // windows-1250 fallback
  EXPECT_EQ(web::decode_page_text("\xE8", std::nullopt), "\u010d");
  // The length is given because the text holds zero bytes, and the literal is split so that the A
  // is not read as part of the hex escape. The byte order mark picks UTF-16 and does not reach the
  // result.
  EXPECT_EQ(web::decode_page_text(std::string("\xFF\xFE" "A\0B\0", 6), std::nullopt), "AB");
  // An unknown charset name is no error; the bytes are still read as UTF-8.
  EXPECT_EQ(web::decode_page_text("caf\xC3\xA9", std::string("text/html; charset=bogus")), "caf\u00e9");
  EXPECT_EQ(web::decode_page_text("\xD0\xD2\xC9", std::string("text/html;charset=KOI8-R")), "\u043f\u0440\u0438");
}

TEST(PageText, MarkupBecomesLines) {
  std::string page =
      "<html><HEAD><title>T</title></HEAD><body><SCRIPT>var x = '<p>';</SCRIPT>still<Script>x</SCRIPT>"
      "<p>One   two</p><span>a</span><span>b</span><PRE>c</PRE>\t \n<div>Tom &amp; Jerry</div><style>never";
  // Script contents vanish whatever the case of the tag, including the "<p>" inside the string.
  // Inline elements join with a blank while blocks start new lines, and an unclosed style swallows
  // the rest of the page.
  EXPECT_EQ(watched_page_text(page), "T\nstill\nOne two\na b\nc\nTom & Jerry");
  EXPECT_EQ(watched_page_text(std::string(70'000, 'a')).size(), 60'000u);
}

TEST(PageText, LineChangesUseSetsAndAreCapped) {
  // The old text ends its lines with LF and the new one with CRLF, so "keep" counts as unchanged
  // only if the carriage return is ignored.
  std::string old_text = "keep\ngone 1\ngone 2\ngone 3\n";
  std::string new_text = "keep\r\n";
  for (int i = 0; i < 100; ++i) new_text += "new " + std::to_string(i) + "\n";
  auto changes = page_line_changes(old_text, new_text);
  // The 100 new lines are cut to the first 40, in page order.
  ASSERT_EQ(changes.added.size(), 40u);
  EXPECT_EQ(changes.added.front(), "new 0");
  EXPECT_EQ(changes.removed, (std::vector<std::string>{"gone 1", "gone 2", "gone 3"}));
  auto reordered = page_line_changes("a\nb", "b\na");
  EXPECT_TRUE(reordered.added.empty() && reordered.removed.empty());
}

TEST(WatchUrls, NormalisedThenChecked) {
  Json schedule = {{"watchUrls", {"  example.com/news  ", "http://a.example/x", "shop.example:8080/p", "printer:631",
                                  "", 7}}};
  normalize_watch_urls(schedule);
  EXPECT_EQ(schedule["watchUrls"], Json({"https://example.com/news", "http://a.example/x",
                                         "https://shop.example:8080/p", "printer:631", "", 7}));
  EXPECT_EQ(parse_watch_urls(schedule).error().message, "Use a web address starting with https:// (printer:631)");
  // The lenient read skips the empty text and the number but keeps all four others, even the one
  // the parse refuses.
  EXPECT_EQ(read_watch_urls(schedule).size(), 4u);

  auto refusal = [](std::vector<std::string> urls) -> std::string {
    auto r = parse_watch_urls(Json{{"watchUrls", urls}});
    return r ? "" : r.error().message;
  };
  const std::string own(web::kOwnNetwork);
  // Names without a dot, home network suffixes in any letter case, and private or link-local
  // addresses all get the same refusal, without any lookup being set up here.
  EXPECT_EQ(refusal({"https://printer/"}), own);
  EXPECT_EQ(refusal({"https://nas.LAN/"}), own);
  EXPECT_EQ(refusal({"https://router.home.arpa/"}), own);
  EXPECT_EQ(refusal({"https://192.168.0.10/"}), own);
  EXPECT_EQ(refusal({"https://[fe80::1]/"}), own);
  EXPECT_EQ(refusal({"https://169.254.1.1/"}), own);
  EXPECT_EQ(refusal({"https://example.com./", "https://93.184.216.34/"}), "");
  // The prefix is 20 characters long, so 480 more make exactly the allowed 500 and 481 go over.
  EXPECT_EQ(refusal({"https://example.com/" + std::string(480, 'a')}), "");
  EXPECT_EQ(refusal({"https://example.com/" + std::string(481, 'a')}).substr(0, 41),
            "Use a web address starting with https:// ");
  // Repeated addresses count towards the limit of 10; they are not merged first.
  EXPECT_EQ(refusal(std::vector<std::string>(11, "https://example.com/")), "Watch at most 10 pages in one schedule");
  EXPECT_EQ(refusal(std::vector<std::string>(10, "https://example.com/")), "");
  EXPECT_EQ(parse_watch_urls(Json{{"watchUrls", "https://example.com/"}}).error().message,
            "List the pages to watch, one address per line");
}

}  // namespace
}  // namespace velmar::schedules
