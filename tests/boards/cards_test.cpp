// The card parser, the record helpers and the web address rules, as tables.
#include <gtest/gtest.h>

#include "boards/cards.h"
#include "boards/pictures.h"
#include "boards/records.h"
#include "boards/web.h"

namespace velmar::boards {
namespace {

// Checks the board functions that work on values alone, with no store or picture folder: card
// parsing, text and colour cleaning, picture names, web addresses, page previews and photo search
// answers. Card inputs go through parse_ok or parse_error, which reduce the parser's result to a
// card or a message that a test can compare directly. Most limits are tested with input that runs
// just past them, so a changed limit shows up as a different length or a missing last item.
std::string repeat(char c, size_t n) { return std::string(n, c); }

// A refused card is reported with its input and comes back as a null Json, so the checks that
// follow in the test fail too.
Json parse_ok(const Json& input) {
  auto card = parse_board_card(input);
  EXPECT_TRUE(card) << input.dump() << ": " << (card ? "" : card.error().message);
  return card ? *card : Json();
}

// "<ok>" matches no expected message, so a card accepted by mistake fails the comparison without
// its absent error being read.
std::string parse_error(const Json& input) {
  auto card = parse_board_card(input);
  return card ? "<ok>" : card.error().message;
}

TEST(CardParser, RefusesWithTheFirstFailingField) {
  struct Case {
    Json input;
    std::string message;
  };
  // Kinds are compared with their case, so "Image" is unknown. "2027-5-1" has the wrong shape,
  // while "2027-02-30" has the right shape but is no real day. A missing address or picture makes
  // the card empty, whereas a bad one gets its own message. Neither "#abc" nor "red" counts as a
  // colour, so that card is empty as well.
  const Case cases[] = {
      {{{"kind", "Image"}, {"image", "abc.png"}}, "Unknown kind of card"},
      {{{"title", "no kind"}}, "Unknown kind of card"},
      {{{"kind", "goal"}, {"title", "Run"}, {"due", "2027-5-1"}}, "Use a date like 2027-05-10"},
      {{{"kind", "goal"}, {"title", "Run"}, {"due", "2027-02-30"}}, "Use a date like 2027-05-10"},
      {{{"kind", "link"}}, "The card is empty"},
      {{{"kind", "note"}, {"title", " \u0001 "}}, "The card is empty"},
      {{{"kind", "colors"}, {"colors", {"#abc", "red"}}}, "The card is empty"},
      {{{"kind", "image"}, {"image", "../x.png"}}, "Unknown image"},
      {{{"kind", "image"}, {"image", "abc.PNG"}}, "Unknown image"},
      {{{"kind", "image"}}, "The card is empty"},
      {{{"kind", "link"}, {"url", "ftp://example.com/a"}}, "Use a web address starting with https://"},
      {{{"kind", "link"}, {"url", "https://example.com"}, {"credit", {{"link", "mailto:a@b.c"}}}},
       "Use a web address starting with https://"},
  };
  // The input is printed on failure, since several cases share a message.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.message) << c.input.dump();
}

TEST(CardParser, CleansClampsAndKeeps) {
  Json goal = parse_ok({{"kind", "goal"},
                        {"title", repeat('t', 250)},
                        {"due", "2027-05-10"},
                        {"progress", 42.5},
                        {"x", 150},
                        {"y", -4},
                        {"w", "12"},
                        {"rot", 12},
                        {"tags", {" calm ", "", 3, repeat('g', 49), "a", "b", "c", "d", "e", "f", "g"}},
                        {"palette", {"#111111", " #AbCdEf ", "#abc", "#222222", "#333333", "#444444", "#555555"}},
                        {"unknown", "dropped"}});
  EXPECT_EQ(goal["title"], repeat('t', 200));
  EXPECT_EQ(goal["due"], "2027-05-10");
  // Progress is rounded to a whole number, 42.5 to 43, while positions stay fractional and are
  // held to 0 to 100.
  EXPECT_EQ(goal["progress"], 43);
  EXPECT_EQ(goal["x"], 100.0);
  EXPECT_EQ(goal["y"], 0.0);
  // A number sent as text is dropped, not converted.
  EXPECT_FALSE(goal.contains("w"));
  EXPECT_EQ(goal["rot"], 8.0);
  // The empty text and the number 3 are skipped, 49 letters are cut to 30, and the list stops at
  // eight tags, so "g" is left out.
  EXPECT_EQ(goal["tags"], Json({"calm", repeat('g', 30), "a", "b", "c", "d", "e", "f"}));
  // "#abc" is skipped without using up a place; the five that fit end at "#444444", and "#555555"
  // is left out.
  EXPECT_EQ(goal["palette"], Json({"#111111", "#abcdef", "#222222", "#333333", "#444444"}));
  EXPECT_FALSE(goal.contains("unknown"));
  EXPECT_EQ(goal["id"].get<std::string>().size(), 12u);

  EXPECT_EQ(parse_ok({{"kind", "goal"}, {"title", "x"}, {"progress", -3}})["progress"], 0);
  // Unlike a size, progress sent as text becomes 0 instead of being left out.
  EXPECT_EQ(parse_ok({{"kind", "goal"}, {"title", "x"}, {"progress", "lots"}})["progress"], 0);
  Json link = parse_ok({{"kind", "link"}, {"url", " HTTPS://Example.COM "}});
  EXPECT_EQ(link["url"], "https://example.com/");
  EXPECT_FALSE(link.contains("title"));
  EXPECT_EQ(parse_ok({{"kind", "note"}, {"note", "only a note"}})["note"], "only a note");
  // The tab and the control character U+0085 are removed, but a line break stays in a note.
  EXPECT_EQ(parse_ok({{"kind", "note"}, {"note", "a\tb\nc\u0085"}})["note"], "ab\nc");
}

TEST(CardParser, AnExistingCardKeepsItsIdAndUntouchedFields) {
  Json first = parse_ok({{"kind", "quote"}, {"title", "Be here"}, {"note", "why"}, {"x", 10}});
  // Passing the earlier card fills in what the input leaves out, here the kind and x. An empty
  // text is different from a missing one: it removes the note.
  auto second = parse_board_card({{"title", "Be here now"}, {"note", ""}}, &first);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["id"], first["id"]);
  EXPECT_EQ((*second)["title"], "Be here now");
  EXPECT_FALSE(second->contains("note"));
  EXPECT_EQ((*second)["x"], 10);
}

TEST(BoardHelpers, TextsColoursAndRecords) {
  // The no-break space is trimmed like a plain one, and the control character inside the text goes
  // too.
  EXPECT_EQ(clean_board_text("  \u00a0Zahrada\u0007 \n", 80), "Zahrada");
  // The limit counts characters, not bytes: these three letters take six bytes in UTF-8, and
  // cutting at three bytes would split the second one.
  EXPECT_EQ(clean_board_text("čšřžýáíé", 3), "čšř");
  EXPECT_EQ(collect_colour_texts(Json{"#ABCDEF", " #123456 ", "red", "#12345", "#12345g"}, 5),
            Json({"#abcdef", "#123456"}));
  EXPECT_EQ(collect_colour_texts(Json{"#000001", "#000002", "#000003", "#000004", "#000005", "#000006"}, 5).size(), 5u);

  // Either the id prefix or the exact kind is enough. The colon is part of the prefix, so
  // "vision-board1" does not match.
  EXPECT_TRUE(is_vision_board_record({{"id", "vision-board:"}}));
  EXPECT_TRUE(is_vision_board_record({{"kind", "vision-board"}}));
  EXPECT_FALSE(is_vision_board_record({{"kind", "vision-boards"}}));
  EXPECT_FALSE(is_vision_board_record({{"id", "vision-board1"}}));
  EXPECT_FALSE(is_vision_board_record(Json::array()));
  EXPECT_FALSE(string_list_contains("ABC", {"abc"}));

  Json board = {{"cards", Json::array({{{"palette", {"#aaaaaa", "#bbbbbb"}}},
                                       {{"palette", {"#bbbbbb"}}},
                                       {{"colors", {"#cccccc"}}, {"palette", "not a list"}}})}};
  // The most used colour comes first: "#bbbbbb" appears on two cards. The others appear once each
  // and keep the order in which they were met. A palette that is not a list is skipped, but that
  // card's colours still count.
  EXPECT_EQ(board_palette(board), Json({"#bbbbbb", "#aaaaaa", "#cccccc"}));
  // Case is not evened out here, so one colour in two spellings counts twice; collect_colour_texts
  // is the step that lowers the case.
  EXPECT_EQ(board_palette({{"cards", Json::array({{{"palette", {"#ABCDEF", "#abcdef"}}}})}}).size(), 2u);
  Json eight = {{"cards", Json::array({{{"colors", {"#000001", "#000002", "#000003", "#000004", "#000005",
                                                   "#000006", "#000007", "#000008"}}}})}};
  EXPECT_EQ(board_palette(eight), Json({"#000001", "#000002", "#000003", "#000004", "#000005", "#000006"}));
}

TEST(BoardHelpers, CardSummaryShowsNoFiles) {
  Json summary = card_summary({{"id", "c1"},
                               {"kind", "image"},
                               {"note", ""},
                               {"tags", Json::array()},
                               {"progress", 0},
                               {"image", "0123456789abcdef0123456789abcdef.png"},
                               {"src", "/secret/path.png"},
                               {"credit", {{"author", "A"}}}});
  // Empty texts and lists are left out, but a progress of 0 is a real value and stays. The file
  // name turns into a plain "picture" flag, and neither the path nor the credit is passed on.
  EXPECT_EQ(summary, Json({{"id", "c1"}, {"kind", "image"}, {"progress", 0}, {"picture", true}}));
}

TEST(PictureNames, OnlyStoredPictureNamesPass) {
  EXPECT_TRUE(is_board_picture_name("0123456789abcdef0123456789abcdef.webp"));
  // The extra "t" is the mark of a reduced copy, so those names pass as well.
  EXPECT_TRUE(is_board_picture_name("0123456789abcdef0123456789abcdeft.jpg"));
  EXPECT_TRUE(is_board_picture_name(repeat('a', 40) + ".gif"));
  // Outside the ending only letters and digits are allowed, 1 to 40 of them; a dash, a second dot
  // or a slash is enough to refuse the name.
  for (const std::string& bad : std::vector<std::string>{"a-b.png", "a.b.png", "abc.PNG", repeat('a', 41) + ".png", "../abc.png", "abc/d.png",
                          ".png", "abc", "abc.bmp"})
    EXPECT_FALSE(is_board_picture_name(bad)) << bad;
  EXPECT_EQ(thumbnail_name("abc.png"), "abct.jpg");
  EXPECT_EQ(thumbnail_name("abc"), "abct.jpg");
}

TEST(WebAddresses, NormalFormAndRefusals) {
  struct Case {
    std::string input;
    std::string normal;  // "!" for the refusal
  };
  const Case cases[] = {
      {"  HTTPS://Example.COM  ", "https://example.com/"},
      {"http://example.com/a b", "http://example.com/a%20b"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:8080/x?q=1", "http://example.com:8080/x?q=1"},
      {"   ", ""},
      {"ftp://example.com/", "!"},
      {"example.com", "!"},
      {"mailto:a@example.com", "!"},
      {"https://example.com/" + repeat('a', 2000 - 20), "https://example.com/" + repeat('a', 1980)},
      {"https://example.com/" + repeat('a', 2001 - 20), "!"},
  };
  for (const auto& c : cases) {
    auto normal = normalize_picture_address(c.input);
    if (c.normal == "!") {
      ASSERT_FALSE(normal) << c.input;
      EXPECT_EQ(normal.error().message, "Use a web address starting with https://");
    } else {
      ASSERT_TRUE(normal) << c.input;
      EXPECT_EQ(*normal, c.normal);
    }
  }
}

TEST(WebAddresses, PictureAddressesOfAPage) {
  std::vector<std::string> list;
  const std::string page = "https://example.com/blog/post";
  // The relative address replaces the last part of the page's path, "post", which gives
  // /blog/img/Photo.PNG.
  collect_picture_address(page, "img/Photo.PNG", list);
  collect_picture_address(page, "/static/favicon.png", list);
  collect_picture_address(page, "/emoji/smile.png", list);
  collect_picture_address(page, "logo.svg", list);
  collect_picture_address(page, "data:image/png;base64,AAAA", list);
  // Without a page address nothing is added, even when the picture's own address is complete.
  collect_picture_address("", "https://example.com/a.png", list);
  collect_picture_address(page, "img/Photo.PNG", list);
  ASSERT_EQ(list, std::vector<std::string>{"https://example.com/blog/img/Photo.PNG"});
  for (int i = 0; i < 20; ++i) collect_picture_address(page, "/p" + std::to_string(i) + ".jpg", list);
  // One address is already in the list, so only eleven of these twenty fit before it is full at
  // twelve.
  EXPECT_EQ(list.size(), 12u);
}

TEST(WebAddresses, TagAttributes) {
  // The name must match as a whole; a search for "src" alone would stop inside data-src and return
  // "lazy.jpg".
  EXPECT_EQ(tag_attribute(R"(<img data-src="lazy.jpg" src="real.jpg">)", "src"), "real.jpg");
  // Tag and attribute names match in any case, either kind of quote works, and entities are
  // decoded in the value.
  EXPECT_EQ(tag_attribute(R"(<META PROPERTY="og:title" CONTENT='Tom &amp; Jerry'>)", "content"), "Tom & Jerry");
  EXPECT_EQ(tag_attribute("<img src=bare.jpg width=10>", "src"), "bare.jpg");
  EXPECT_EQ(tag_attribute("<img src=bare.jpg>", "src"), "bare.jpg");
  EXPECT_EQ(tag_attribute("<img data-src=x>", "src"), std::nullopt);
  EXPECT_EQ(tag_attribute("<img srcset=x>", "src"), std::nullopt);
}

TEST(WebAddresses, LinkPreviewOfAPage) {
  const std::string page = R"(<html><head><title>Plain &amp; title</title>
    <meta property="og:title" content="The garden">
    <meta name="description" content="Raised beds">
    <meta property="og:site_name" content="Gardens">
    <meta property="og:image" content="/big.jpg">
    <meta property="og:type" content="video.other">
    </head><body><img src="tiny.png" width="16"><img src="/photo.jpg" width="800"></body></html>)";
  Json preview = link_preview_of_page("https://example.com/g", page, std::string("text/html; charset=utf-8"));
  EXPECT_EQ(preview["title"], "The garden");
  EXPECT_EQ(preview["description"], "Raised beds");
  EXPECT_EQ(preview["site"], "Gardens");
  EXPECT_EQ(preview["host"], "example.com");
  // The page's declared picture comes first, completed from the page address, then those in the
  // body. The one 16 wide is too small to offer.
  EXPECT_EQ(preview["images"], Json({"https://example.com/big.jpg", "https://example.com/photo.jpg"}));
  EXPECT_EQ(preview["video"], true);
  // Nothing in this page speaks of a video, so the host alone decides.
  EXPECT_EQ(link_preview_of_page("https://youtu.be/x", "<p>", std::nullopt)["video"], true);
}

TEST(PhotoSearch, CandidatesOfAnAnswer) {
  Json results = Json::array({
      {{"id", 7}, {"url", "https://p/1.jpg"}, {"title", repeat('t', 200)}, {"license", "by"}, {"license_version", "4.0"},
       {"creator", "Ann\tLee"}, {"source", "flickr"}},
      {{"id", "x"}, {"title", "no url"}},
      {{"id", "y"}, {"url", "https://p/2.jpg"}, {"thumbnail", ""}, {"license", "pdm"}, {"foreign_landing_url", "https://p"}},
      "not an object",
  });
  Json out = photo_candidates(results);
  // The entry without a url and the one that is not an object are skipped without failing the
  // rest.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["id"], 7);
  EXPECT_EQ(out[0]["title"], repeat('t', 120));
  // A missing thumbnail falls back to the full picture, but one that is present and empty stays
  // empty, as the second result shows.
  EXPECT_EQ(out[0]["thumbnail"], "https://p/1.jpg");
  EXPECT_EQ(out[0]["license"], "BY 4.0");
  EXPECT_EQ(out[0]["author"], "AnnLee");
  EXPECT_TRUE(out[0]["link"].is_null());
  EXPECT_EQ(out[1]["thumbnail"], "");
  EXPECT_EQ(out[1]["license"], "PDM");
  // A null value in place of the list gives no candidates rather than an error.
  EXPECT_EQ(photo_candidates(Json()).size(), 0u);
}

}  // namespace
}  // namespace velmar::boards
