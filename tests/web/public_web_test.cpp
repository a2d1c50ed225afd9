/*
 * Checks that page fetches stay out of the user's own network and within fixed limits. Names are
 * answered by a scripted resolver and pages come from a server on this computer, so the fetch
 * tests allow loopback unless its refusal is what they check. An address is parsed, checked
 * against the policy and then fetched, and a redirect's target is checked again before it is
 * followed. The last test covers the layer above, which turns a page into text or a reason.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/page_server.h"
#include "web/public_web.h"
#include "schedules/watch_check.h"

namespace velmar::schedules::testing {
namespace {

// Names answered by the test, never by the system resolver; every lookup is
// counted. An unknown name does not resolve.
struct TestResolver {
  std::map<std::string, std::vector<std::vector<std::string>>> answers;  // successive answers per name
  std::map<std::string, int> calls;
  // The lambda keeps a pointer to this object, which must therefore outlive the policies built
  // from it. Answers added later still count, because the map is read at lookup time.
  web::Resolver resolver() {
    return [this](const std::string& host, int) -> Result<std::vector<std::string>> {
      // Counted before the search, so names that do not resolve count too.
      int n = calls[host]++;
      auto it = answers.find(host);
      if (it == answers.end()) return fail("");
      const auto& list = it->second;
      // Past the end the last answer repeats: with three answers, lookups one to four use indexes
      // 0, 1, 2 and 2. An entry needs at least one answer, which may itself be an empty list.
      return list[std::min<size_t>(n, list.size() - 1)];
    };
  }
};

TEST(PublicAddress, PrivateClassesAndEmbeddedForms) {
  struct Case {
    const char* address;
    bool refused;
  } cases[] = {
      {"10.1.2.3", true},        {"100.100.1.1", true},     {"100.128.0.1", false},   {"172.32.0.1", false},
      {"172.16.0.1", true},      {"127.0.0.1", true},       {"169.254.169.254", true}, {"192.168.1.1", true},
      {"0.1.2.3", true},         {"224.0.0.1", true},       {"255.255.255.255", true}, {"240.0.0.1", false},
      {"8.8.8.8", false},        {"::", true},              {"::1", true},            {"fe80::1", true},
      {"fd00::1", true},         {"ff02::1", true},         {"fec0::1", true},        {"::ffff:192.168.1.1", true},
      {"::ffff:8.8.8.8", false}, {"::127.0.0.1", true},     {"64:ff9b::10.0.0.1", true}, {"2002:c0a8:0101::1", true},
      {"2002:0808:0808::1", false}, {"2606:4700::1111", false}, {"not-an-address", true},
  };
  for (const auto& c : cases) EXPECT_EQ(web::is_private_address(c.address), c.refused) << c.address;
}

TEST(PublicAddress, CheckRefusesSchemesHostsAndPrivateLookups) {
  TestResolver names;
  // One private address among the answers is enough to refuse the name, even beside a public one.
  names.answers["mixed.test"] = {{"93.184.216.34", "10.0.0.7"}};
  names.answers["empty.test"] = {{}};
  web::FetchPolicy policy{.resolve = names.resolver()};
  auto check = [&](const char* url) -> std::string {
    auto address = web::parse_web_address(url);
    if (!address) return "parse";
    auto checked = web::check_public_web_address(*address, policy);
    return checked ? "ok" : checked.error().message;
  };
  // The resolver does not know example.com, so this message also shows that the scheme is judged
  // before the lookup.
  EXPECT_EQ(check("ftp://example.com/x"), "Only web addresses can be read");
  EXPECT_EQ(check("http://nowhere.test/"), "This address cannot be found");
  EXPECT_EQ(check("http://mixed.test/"), std::string(web::kOwnNetwork));
  EXPECT_EQ(check("http://empty.test/"), std::string(web::kOwnNetwork));
  EXPECT_EQ(check("http://[::ffff:10.0.0.1]/"), std::string(web::kOwnNetwork));
  EXPECT_EQ(check("http://8.8.8.8/"), "ok");  // a numeric host is not looked up
  EXPECT_EQ(names.calls.count("8.8.8.8"), 0u);
}

class FetchTest : public ::testing::Test {
 protected:
  web::FetchPolicy policy(bool allow_loopback = true) {
    return web::FetchPolicy{.resolve = names_.resolver(), .allow_loopback = allow_loopback, .timeout_ms = 10'000};
  }
  web::PageAnswer fetch(const std::string& url, const web::FetchPolicy& p) {
    auto address = web::parse_web_address(url);
    EXPECT_TRUE(address) << url;
    return web::fetch_public_page(*address, p);
  }
  PageServer server_;
  TestResolver names_;
};

TEST_F(FetchTest, NameOnThisComputerIsRefusedBeforeAnyConnection) {
  names_.answers["loop.test"] = {{"127.0.0.1"}};
  // The page exists so that a connection made by mistake would be answered and counted.
  server_.route("/", {.body = "secret"});
  auto answer = fetch(server_.url("/", "loop.test"), policy(false));
  EXPECT_EQ(answer.failure, web::FetchFailure::refused);
  EXPECT_EQ(answer.message, web::kOwnNetwork);
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(FetchTest, CheckedAddressIsPinnedForTheConnection) {
  // A rebinding name: the later answers point into the user's network. The
  // check's answer is the one connected to, and the name is looked up once.
  names_.answers["rebind.test"] = {{"127.0.0.1"}, {"10.0.0.1"}, {"192.168.1.1"}};
  server_.route("/page", {.headers = {"Content-Type: text/html"}, .body = "<p>Hello</p>"});
  auto answer = fetch(server_.url("/page", "rebind.test"), policy());
  EXPECT_EQ(answer.failure, web::FetchFailure::none);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<p>Hello</p>");
  EXPECT_EQ(answer.connected_ip, "127.0.0.1");
  EXPECT_EQ(names_.calls["rebind.test"], 1);
}

TEST_F(FetchTest, RedirectsAreCheckedEachTimeAndStopAfterFour) {
  // /r0 to /r4 each redirect to the next, which puts /r5 five redirects away.
  for (int i = 0; i < 5; ++i)
    server_.route("/r" + std::to_string(i), {.status = 302, .headers = {"Location: /r" + std::to_string(i + 1)}});
  server_.route("/r5", {.body = "end"});
  server_.route("/r4-ok", {.body = "four"});
  auto five = fetch(server_.url("/r0"), policy());
  EXPECT_EQ(five.status, 302);  // the fifth redirect is handed over, not followed
  // The first request and four followed redirects: /r0 to /r4.
  EXPECT_EQ(five.requested.size(), 5u);
  EXPECT_EQ(server_.paths().back(), "/r4");

  // Now the chain is /r0, /r1, /r2, /r3, /r4-ok: four redirects, followed to the end.
  server_.route("/r3", {.status = 302, .headers = {"Location: /r4-ok"}});
  auto four = fetch(server_.url("/r0"), policy());
  EXPECT_EQ(four.status, 200);
  EXPECT_EQ(four.body, "four");
}

TEST_F(FetchTest, RedirectIntoThePrivateNetworkIsNeverFollowed) {
  names_.answers["inner.test"] = {{"192.168.0.5"}};
  for (std::string target : {"http://10.0.0.1/", "http://192.168.1.1/admin", "http://[::1]:8080/",
                             "http://169.254.169.254/latest/meta-data/", "http://inner.test/",
                             "http://[::ffff:10.1.1.1]/"}) {
    server_.route("/go", {.status = 301, .headers = {"Location: " + target}});
    // The server's count runs on through the loop, so each target is measured from its own start.
    int before = server_.connections();
    auto answer = fetch(server_.url("/go"), policy());
    // A refused target is not a failure: the caller gets the 301 itself. This holds for [::1] too,
    // although the policy allows loopback.
    EXPECT_EQ(answer.failure, web::FetchFailure::none) << target;
    EXPECT_EQ(answer.status, 301) << target;
    EXPECT_EQ(answer.requested.size(), 1u) << target;
    EXPECT_EQ(server_.connections(), before + 1) << target;
  }
}

TEST_F(FetchTest, HugeBodyIsCutJustPastTheCap) {
  server_.route("/big", {.headers = {"Content-Type: text/plain"}, .lazy_bytes = 3ull << 30});
  auto answer = fetch(server_.url("/big"), policy());
  EXPECT_EQ(answer.failure, web::FetchFailure::none);
  EXPECT_TRUE(answer.capped);
  // The body offered is 3 GiB and the cap 2 MiB, or 2,097,152 bytes. The part kept must pass the
  // cap, but by less than 1 MiB.
  EXPECT_GT(answer.body.size(), 2'097'152u);
  EXPECT_LT(answer.body.size(), 2'097'152u + 1'048'576u);
}

TEST_F(FetchTest, WatchedPageReasonsAndOddCharset) {
  server_.route("/missing-page", {.status = 404});
  // ISO-8859-2 declared in the header wins over the page's own meta tag.
  server_.route("/latin2", {.headers = {"Content-Type: text/html; charset=\"ISO-8859-2\""},
                            .body = "<meta charset=windows-1252><p>\xB9\xE8\xEC</p>"});
  auto p = policy();
  auto missing = fetch_watched_page(server_.url("/missing-page"), p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the server answered 404");
  auto text = fetch_watched_page(server_.url("/latin2"), p);
  ASSERT_TRUE(text) << text.error().message;
  // The bytes B9 E8 EC are these three letters in ISO-8859-2; read as windows-1252 they would be a
  // superscript one, an e grave and an i grave.
  EXPECT_EQ(*text, "\u0161\u010d\u011b");
  auto refused = fetch_watched_page("http://10.0.0.1/", p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, web::kOwnNetwork);
}

}  // namespace
}  // namespace velmar::schedules::testing
