// The post planning tools through the media tool table of a live run:
// insights from the project's channels, the rhythm record, and newsletters
// whose HTML is parsed back to check that agent text stays text.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <vips/vips8>

#include "media/library.h"
#include "media/marketing_actions.h"
#include "media/media_tools.h"
#include "media/newsletter.h"
#include "media/planning_tools.h"
#include "media_fixture.h"
#include "store/entities.h"

namespace velmar::media::testing {
namespace {

// Tools run as run t1, which may work in project p1 but not in p2, so p2 serves as the project
// each grant check must refuse. Window actions in the last test take no run at all.
class PlanningTools : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    add_project("p2");
    add_run("t1");
  }
  // The reader is set through a free function and not held by services_. The readers in these
  // tests capture a local counter by reference, so one left in place would point at a dead
  // variable once the test body ends.
  void TearDown() override { set_channel_insights_reader(nullptr); }
  Result<Json> call(const std::string& name, const Json& arguments) {
    return run_media_tool(services_, "t1", name, arguments);
  }
  // An unexpected success is reported with its answer and gives an empty string. The caller's
  // comparison then fails too, and error() is never read from a result that holds a value.
  std::string refusal(const std::string& name, const Json& arguments) {
    auto answer = call(name, arguments);
    EXPECT_FALSE(answer) << name << " " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error().message;
  }
  // The defaults describe an enabled channel of p1. The extra fields are merged last, so a test
  // can override one of them, such as enabled or projectId, and keep the rest.
  void channel(const std::string& id, const std::string& platform, Json more = Json::object()) {
    Json record = {{"id", "publish-channel:" + id}, {"kind", "publish-channel"}, {"name", id}, {"projectId", "p1"},
                   {"enabled", true}, {"platform", platform}};
    record.update(more);
    write("settings", record);
  }
  // Before the first newsletter the folder may not exist. The error_code form of the iterator then
  // sets ec instead of throwing, and the count is 0.
  size_t newsletters() const {
    std::error_code ec;
    const fs::path folder = dir_.path() / "promotion-media" / "newsletters";
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

// The channel records pile up through this test: the three unsuitable ones are still stored when
// fb and ig are added, so the later counts also show that they are skipped.
TEST_F(PlanningTools, CheckPostAndInsights) {
  // One character over the limit of 280, so an off-by-one in the check would show.
  auto checked = call("check_post", {{"network", "x"}, {"text", std::string(281, 'a')}});
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ((*checked)["problems"], Json::array({"281 characters; x allows 280"}));
  // Network names are case-sensitive: "X" is turned down by the argument check, not treated as
  // "x".
  EXPECT_EQ(refusal("check_post", {{"network", "X"}, {"text", "a"}}).find("Invalid arguments"), 0u);

  EXPECT_EQ(refusal("get_insights", {{"projectId", "p2"}}), kProjectNotGranted);
  // Without an enabled Facebook or Instagram channel no reader is asked.
  size_t asked = 0;
  set_channel_insights_reader([&](const Json&) -> Result<Json> {
    ++asked;
    return Json::object();
  });
  // Each of these three channels misses exactly one condition: the platform, the enabled flag or
  // the project.
  channel("mail", "email");
  channel("off", "facebook", {{"enabled", false}});
  channel("other", "instagram", {{"projectId", "p2"}});
  auto empty = call("get_insights", {{"projectId", "p1"}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, (Json{{"channels", Json::array()}, {"notice", "No enabled Facebook or Instagram channel for this project."}}));
  EXPECT_EQ(asked, 0u);

  // A channel that cannot be read is listed with its error; the others are still read.
  channel("fb", "facebook");
  channel("ig", "instagram");
  // The post's time is day 4 after 1 January 1970, a Monday, at 09:00 UTC. With the default offset
  // of one hour it must count for hour 10.
  set_channel_insights_reader([&](const Json& record) -> Result<Json> {
    ++asked;
    if (record["name"] == "fb") return fail("Facebook is unreachable");
    return Json{{"channel", "ig"}, {"items", Json::array({{{"at", 4 * 86400 + 9 * 3600}, {"likes", 5}}})}};
  });
  auto read = call("get_insights", {{"projectId", "p1"}});
  ASSERT_TRUE(read) << read.error().message;
  // The counter was still 0, so 2 means one call each for fb and ig; the failure of fb did not
  // stop the loop.
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ((*read)["channels"][0], (Json{{"channel", "fb"}, {"error", "Facebook is unreachable"}}));
  EXPECT_EQ((*read)["channels"][1]["channel"], "ig");
  // Only the one post from ig is counted; a failed channel adds nothing to the best times.
  EXPECT_EQ((*read)["bestTimes"]["posts"], 1);
  EXPECT_EQ((*read)["bestTimes"]["top"][0]["hour"], 10) << "local time is UTC plus one hour without a setting";
  EXPECT_FALSE(read->contains("notice"));

  // The stored figures are what the default reader gives; none are invented.
  set_channel_insights_reader(nullptr);
  auto stored = call("get_insights", {{"projectId", "p1"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["channels"][0]["error"], "The results of this channel have not been read yet");
  EXPECT_EQ((*stored)["bestTimes"]["posts"], 0);
  // With no posts to work from, the answer still succeeds and carries a notice, unlike the answer
  // above that had one post.
  EXPECT_NE(std::string((*stored)["notice"]).find("experiments"), std::string::npos);
}

TEST_F(PlanningTools, RhythmRecordAndRefusals) {
  // A project without a saved rhythm is not an error: the answer has an empty slot list and a
  // notice that tells the agent what to do next.
  auto before = call("get_rhythm", {{"projectId", "p1"}});
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["notice"], "No rhythm saved yet: propose one to the user, then call set_rhythm.");
  EXPECT_EQ((*before)["slots"], Json::array());

  Json many = Json::array();
  // Every slot is valid by itself, so only the length of the list can cause the refusal.
  for (int i = 0; i < 200; ++i) many.push_back({{"day", "Monday"}, {"time", "09:00"}});
  EXPECT_NE(refusal("set_rhythm", {{"projectId", "p1"}, {"slots", many}}).find("Invalid arguments"), std::string::npos);
  // The extra pair of braces makes slots an array with one object; without it the JSON library
  // would build a plain object.
  EXPECT_EQ(refusal("set_rhythm", {{"projectId", "p1"}, {"slots", {{{"day", "Funday"}, {"time", "09:00"}}}}}),
            "Each slot needs a weekday in English, like Tuesday");
  EXPECT_EQ(refusal("set_rhythm", {{"projectId", "p1"}, {"slots", {{{"day", "Monday"}, {"time", "25:00"}}}}}),
            "Each slot needs a time like 18:00");
  // Slots may be left out only when a template is named; here neither is given.
  EXPECT_EQ(refusal("set_rhythm", {{"projectId", "p1"}}), "Give a list of slots");
  EXPECT_EQ(refusal("set_rhythm", {{"projectId", "p2"}, {"template", "minimal"}}), kProjectNotGranted);

  // Five hours behind UTC, replacing the default of one hour ahead. Which slots of today have
  // passed depends on this offset.
  write("settings", Json{{"id", "local-time"}, {"utcOffsetMinutes", -300}});
  auto saved = call("set_rhythm", {{"projectId", "p1"}, {"template", "small-business"}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["slots"].size(), 5u);
  // Every weekday of the template comes up in seven days, minus today's passed ones.
  EXPECT_GE((*saved)["upcoming"].size(), 4u);
  EXPECT_LE((*saved)["upcoming"].size(), 5u);
  // The whole record is compared, so nothing derived may be stored in it: upcoming is in the
  // answer but not in the record.
  EXPECT_EQ(read("settings", "promo-rhythm-p1"), (Json{{"id", "promo-rhythm-p1"}, {"projectId", "p1"}, {"slots", (*saved)["slots"]}}));
  auto after = call("get_rhythm", {{"projectId", "p1"}});
  ASSERT_TRUE(after);
  // Once a rhythm is saved the notice is an empty string; the key itself stays.
  EXPECT_EQ((*after)["notice"], "");
  EXPECT_EQ((*after)["slots"], (*saved)["slots"]);
}

// Every element and attribute of the page, as a parser of HTML sees them.
struct Parsed {
  std::vector<std::string> elements;
  std::vector<std::string> attributes;
  std::string text;
};

// Siblings are followed by the loop and children by recursion, so names and text are collected in
// document order. A null node ends the walk, which covers an empty root and nodes without
// children.
void walk(xmlNode* node, Parsed& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) {
      out.elements.emplace_back(reinterpret_cast<const char*>(node->name));
      // Attributes hang on properties and not on children, so the recursion below would never
      // reach them.
      for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next)
        out.attributes.emplace_back(reinterpret_cast<const char*>(attribute->name));
    } else if (node->type == XML_TEXT_NODE && node->content != nullptr) {
      out.text += reinterpret_cast<const char*>(node->content);
      // The mark after each text node keeps neighbours apart. A string found whole in the text
      // therefore came from a single node, with no element splitting it.
      out.text += "|";
    }
    walk(node->children, out);
  }
}

Parsed parse_html(const std::string& page) {
  Parsed out;
  // The HTML parser repairs broken markup as it reads, so text that slipped out of its escaping
  // would show up as real elements or attributes. The options silence its messages and forbid
  // network access.
  htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "utf-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  if (doc != nullptr) {
    walk(xmlDocGetRootElement(doc), out);
    // The names and text were copied into strings, so the tree can be freed before they are
    // returned.
    xmlFreeDoc(doc);
  }
  return out;
}

TEST_F(PlanningTools, NewsletterEscapesAgentTextAndFitsPictures) {
  // One picture is larger than the limit and one smaller, to exercise scaling in both directions.
  // The third belongs to p2 and serves only for the refusal near the end.
  auto wide = copy_media_into_library(services_, "p1", picture("wide.jpg", 2400, 1200), std::nullopt);
  auto small = copy_media_into_library(services_, "p1", picture("small.jpg", 300, 600), std::nullopt);
  auto other = copy_media_into_library(services_, "p2", picture("other.jpg", 300, 300), std::nullopt);
  ASSERT_TRUE(wide && small && other);
  // The run is added again under the same id, now with the two pictures of p1 granted; the picture
  // of p2 is left out on purpose.
  add_run("t1", {{"mediaAssets", {(*wide)["id"], (*small)["id"]}}});
  write("settings", Json{{"id", "promo-brand-p1"}, {"colors", {"#C0FFEE", "#000000"}}});

  const std::string hostile = "Tom & Jerry <script>alert(1)</script> \"onload=alert(2) x='y'";
  // The first section has every part, the second has only blank text beside its picture, and the
  // third has an address without a label and an image tag as text.
  Json sections = Json::array({
      {{"heading", hostile}, {"text", "a\n\nb\nc"}, {"asset", (*wide)["id"]}, {"linkLabel", "<b>Buy</b>"},
       {"linkUrl", "https://shop.example/?a=1&b=\"2\"><script>x</script>"}},
      {{"text", "\n\n  \n\n"}, {"asset", (*small)["id"]}},
      {{"heading", "Only an address"}, {"text", "<img src=x onerror=alert(3)>"}, {"linkUrl", "https://x.example"}},
  });
  // The spaces around the subject must be trimmed: the title and the first line of the text file
  // are checked without them.
  auto made = call("make_newsletter", {{"projectId", "p1"}, {"subject", "  " + hostile + "  "},
                                       {"intro", "<i>Hi</i>"}, {"sections", sections}, {"footer", "Shop & co"}});
  ASSERT_TRUE(made) << made.error().message;
  const fs::path folder = std::string((*made)["folder"]);
  EXPECT_EQ(folder.parent_path(), dir_.path() / "promotion-media" / "newsletters");
  EXPECT_TRUE(folder.filename().string().starts_with("news-"));
  EXPECT_EQ((*made)["files"], Json::array({"index.html", "newsletter.txt"}));

  const std::string page = velmar::testing::read_file(folder / "index.html");
  Parsed parsed = parse_html(page);
  EXPECT_EQ(std::count(parsed.elements.begin(), parsed.elements.end(), "script"), 0) << page;
  EXPECT_EQ(std::count(parsed.elements.begin(), parsed.elements.end(), "b"), 0);
  EXPECT_EQ(std::count(parsed.elements.begin(), parsed.elements.end(), "i"), 0);
  EXPECT_EQ(std::count(parsed.elements.begin(), parsed.elements.end(), "img"), 2) << "the two pictures only";
  // The third section's address without a label is dropped quietly. A label that is present but
  // empty is refused instead, as checked further down.
  EXPECT_EQ(std::count(parsed.elements.begin(), parsed.elements.end(), "a"), 1) << "a button needs both parts";
  // A double quote that ended an attribute value early would let "onload" or "onerror" become an
  // attribute of its own.
  for (const std::string& attribute : parsed.attributes) EXPECT_FALSE(attribute.starts_with("on")) << attribute;
  EXPECT_NE(parsed.text.find("Tom & Jerry <script>alert(1)</script> \"onload=alert(2) x='y'"), std::string::npos)
      << parsed.text;
  EXPECT_NE(page.find("<title>Tom &amp; Jerry &lt;script&gt;alert(1)&lt;/script&gt; &quot;onload=alert(2) x='y'</title>"),
            std::string::npos);
  // A blank line starts a new paragraph and a single line break becomes a br, so "a\n\nb\nc" gives
  // two paragraphs.
  EXPECT_NE(page.find(">a</p><p style=\"margin:0 0 12px;font-size:16px;line-height:1.55;color:#333\">b<br>c</p>"),
            std::string::npos);
  EXPECT_NE(page.find("background:#C0FFEE;"), std::string::npos);
  EXPECT_NE(page.find("href=\"https://shop.example/?a=1&amp;b=&quot;2&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""),
            std::string::npos);
  EXPECT_NE(page.find("<img src=\"image-1.jpg\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"image-2.jpg\""), std::string::npos);
  EXPECT_EQ(page.find("image-3.jpg"), std::string::npos);

  const std::string text = velmar::testing::read_file(folder / "newsletter.txt");
  // The plain text file is not escaped: the subject, intro, heading and label appear exactly as
  // the agent wrote them.
  EXPECT_TRUE(text.starts_with(hostile + "\n\n<i>Hi</i>\n\n" + hostile + "\na\n\nb\nc\n<b>Buy</b>: https://"));
  EXPECT_TRUE(text.ends_with("\nShop & co\n"));

  // Pictures fitted inside 1,088 x 1,088, small ones scaled up.
  for (auto [name, width, height] : {std::tuple{"image-1.jpg", 1088, 544}, std::tuple{"image-2.jpg", 544, 1088}}) {
    vips::VImage fitted = vips::VImage::new_from_file((folder / name).c_str());
    // The longer side becomes 1,088 and the ratio is kept: 2400 x 1200 gives 1200 * 1088 / 2400 =
    // 544 high, and 300 x 600 gives 300 * 1088 / 600 = 544 wide.
    EXPECT_EQ(fitted.width(), width) << name;
    EXPECT_EQ(fitted.height(), height) << name;
    EXPECT_EQ(fitted.bands(), 3) << name;
  }

  // Refusals; the checks before the folder leave no folder behind.
  const size_t folders = newsletters();
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back({{"text", "x"}});
  EXPECT_EQ(refusal("make_newsletter", {{"projectId", "p1"}, {"subject", "S"}, {"sections", nine}}).find("Invalid arguments"), 0u);
  // A subject of spaces passes the argument check and is refused by the tool itself, because it is
  // empty after trimming.
  EXPECT_EQ(refusal("make_newsletter", {{"projectId", "p1"}, {"subject", "   "}, {"sections", {{{"text", "x"}}}}}),
            "A newsletter needs a subject and 1-8 sections");
  EXPECT_EQ(newsletters(), folders);
  EXPECT_EQ(refusal("make_newsletter", {{"projectId", "p2"}, {"subject", "S"}, {"sections", {{{"text", "x"}}}}}),
            kProjectNotGranted);
  EXPECT_EQ(refusal("make_newsletter", {{"projectId", "p1"}, {"subject", "S"},
                                        {"sections", {{{"text", "x"}, {"linkLabel", "Go"}, {"linkUrl", "http://x.example"}}}}}),
            "A button needs an https:// address and a label");
  EXPECT_EQ(refusal("make_newsletter", {{"projectId", "p1"}, {"subject", "S"},
                                        {"sections", {{{"text", "x"}, {"linkLabel", ""}, {"linkUrl", "https://x.example"}}}}}),
            "A button needs an https:// address and a label");
  EXPECT_EQ(refusal("make_newsletter", {{"projectId", "p1"}, {"subject", "S"}, {"sections", {{{"text", "x"}, {"asset", (*other)["id"]}}}}}),
            "A newsletter picture was not granted to this run");
  // Single quotes are left as they are, so escaped text may only be put into attributes that use
  // double quotes.
  EXPECT_EQ(escape_html("Tom & Jerry <x> \"q\" 'a'"), "Tom &amp; Jerry &lt;x&gt; &quot;q&quot; 'a'");

  // A brand colour that is no colour code gives the default accent.
  for (Json colours : {Json::array({"red"}), Json::array({"#abc"}), Json::array()}) {
    // The same brand record is overwritten each round. A colour name, a three-digit code and an
    // empty list all count as no colour code.
    write("settings", Json{{"id", "promo-brand-p1"}, {"colors", colours}});
    auto plain = call("make_newsletter", {{"projectId", "p1"}, {"subject", "S"},
                                          {"sections", {{{"text", "x"}, {"linkLabel", "Go"}, {"linkUrl", "https://x.example"}}}}});
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_NE(velmar::testing::read_file(fs::path(std::string((*plain)["folder"])) / "index.html").find("background:#2a6be0;"),
              std::string::npos) << colours;
  }
}

}  // namespace
}  // namespace velmar::media::testing

namespace velmar::media::testing {
namespace {

// The window's side: the same rhythm record, the saved newsletters and the
// playbook topics, without a run.
TEST_F(PlanningTools, WindowActions) {
  // The answer has two layers: the outer one tells whether the action name is known, the inner one
  // whether the action succeeded. An unknown project is a known action that failed.
  auto missing = marketing_window_action(services_, "rhythm", {{"projectId", "nope"}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto saved = marketing_window_action(services_, "setRhythm", {{"projectId", "p1"}, {"template", "intense"}});
  ASSERT_TRUE(saved && *saved) << (saved && !*saved ? saved->error().message : "");
  EXPECT_EQ((**saved)["slots"].size(), 7u);
  auto read = marketing_window_action(services_, "rhythm", {{"projectId", "p1"}});
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((**read)["slots"], (**saved)["slots"]);
  EXPECT_EQ((**read)["upcoming"].size(), (**saved)["upcoming"].size());
  // An empty list reaches the rhythm's own limit here and gets its message, while the overlong
  // list sent through the tool above was stopped by the argument check.
  auto refused = marketing_window_action(services_, "setRhythm", {{"projectId", "p1"}, {"slots", Json::array()}});
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().message, "Use 1-21 slots");

  auto none = marketing_window_action(services_, "newsletters", Json::object());
  ASSERT_TRUE(none && *none);
  EXPECT_EQ((**none)["newsletters"], Json::array());
  auto made = call("make_newsletter", {{"projectId", "p1"}, {"subject", "Spring <news>"}, {"sections", {{{"text", "Hi"}}}}});
  ASSERT_TRUE(made) << made.error().message;
  // A folder without the "news-" prefix and without newsletter files must stay out of the list.
  fs::create_directories(dir_.path() / "promotion-media" / "newsletters" / "not-ours");
  auto listed = marketing_window_action(services_, "newsletters", Json::object());
  ASSERT_TRUE(listed && *listed);
  ASSERT_EQ((**listed)["newsletters"].size(), 1u);
  const Json& item = (**listed)["newsletters"][0];
  EXPECT_EQ(item["folder"], (*made)["folder"]);
  // The subject comes back as written, while the html of the same item holds it escaped.
  EXPECT_EQ(item["subject"], "Spring <news>");
  EXPECT_NE(std::string(item["html"]).find("Spring &lt;news&gt;"), std::string::npos);
  // Two names try to climb out of the folder, one exists but is no newsletter, and one has the
  // right form but no folder. All get the same answer, so the message does not reveal which case
  // applied.
  for (const char* name : {"../news-x", "news-../../etc", "not-ours", "news-nothere"}) {
    auto opened = marketing_window_action(services_, "openNewsletter", {{"name", name}});
    ASSERT_TRUE(opened && !*opened) << name;
    EXPECT_EQ(opened->error().message, "This newsletter no longer exists") << name;
  }

  auto topics = marketing_window_action(services_, "playbookTopics", Json::object());
  ASSERT_TRUE(topics && *topics);
  // Adding or removing a playbook topic means changing this number; the assertion also guards the
  // index below.
  ASSERT_EQ((**topics)["topics"].size(), 67u);
  EXPECT_EQ((**topics)["topics"][1], (Json{{"cs", "Příspěvky a hlas značky"}, {"en", "Posts and brand voice"}, {"id", "copy"}}));
  // An action name that is not known here gives an empty outer value, not an error.
  EXPECT_FALSE(marketing_window_action(services_, "list", Json::object()));
}

}  // namespace
}  // namespace velmar::media::testing
