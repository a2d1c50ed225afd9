/*
 * Runs the phone server on a loopback port and checks what it answers: routing and tokens, static
 * files and their headers, the script policy, refused hosts and peers, body limits, revoked
 * devices, and slow or numerous connections. PhoneRouter adds two recording callbacks to the
 * workspace context and then starts the server. Tests of protected routes first get a token
 * through paired_token, which goes through the real pairing request. Most requests use
 * http_request; a raw socket serves where the Host, the framing or the timing must differ. The
 * last test feeds bytes straight to the request parser, without a server.
 */
#include "phone/pairing.h"
#include "phone/static_content.h"
#include "phone_fixture.h"

namespace velmar::phone::testing {
namespace {

// The server on 127.0.0.1 (port 0: a free one) over a real workspace.
class PhoneRouter : public PhoneWorkspace {
 protected:
  void SetUp() override {
    PhoneWorkspace::SetUp();
    // Country "xx" plays the failing service. The arguments are recorded before that check, so a
    // failed lookup is recorded too.
    context_.name_day = [this](const std::string& country, const std::string& timezone) -> Result<Json> {
      asked_name_day_ = country + "|" + timezone;
      if (country == "xx") return fail("Name day service unavailable");
      return Json{{"names", "Jana"}, {"holiday", false}, {"stale", false}};
    };
    context_.warm_up = [this](const std::filesystem::path&) { ++warm_ups_; };
    // The callbacks are in place before the start, so the server has them from its first request.
    // Port 0 lets the system choose, hence the question for the real port afterwards.
    ASSERT_TRUE(start_phone_page_server(context_, 0));
    port_ = *running_phone_port();
  }
  // Stores the code as the computer would, then trades it for a token over HTTP. The server must
  // be running. A refusal is reported with its body, but parsing goes on, because a function with
  // a return value cannot use ASSERT.
  std::string paired_token() {
    EXPECT_TRUE(set_pending_pairing("ABCD2345"));
    auto answer = http_request(port_, "POST", "/api/pair", "", R"({"code":"ABCD2345","name":"Test phone"})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body)["token"].get<std::string>();
  }
  std::uint16_t port_ = 0;
  std::string asked_name_day_;
  int warm_ups_ = 0;
};

TEST_F(PhoneRouter, RoutesByMethodPathAndToken) {
  std::string token = paired_token();
  std::string wrong = std::string(48, 'A');
  struct Case {
    std::string method, target, token, body;
    int status;
    std::string answer;  // the body, when it matters
  };
  // The token is checked before the route is looked up: /fonts/x gives 401 without a token and 400
  // with one. Pairing is open without a token for POST alone, so PUT gets 401. A body that is not
  // JSON is no error of its own; it leaves the task id empty, and the answer is the one for an
  // unknown task. An empty answer column means the body is not compared.
  const Case cases[] = {
      {"GET", "/api/state", "", "", 401, R"({"error":"Telefon není spárovaný nebo byl zablokován."})"},
      {"GET", "/api/state", wrong, "", 401, ""},
      {"GET", "/api/state", token.substr(0, 31), "", 401, ""},
      {"GET", "/fonts/x", "", "", 401, ""},
      {"GET", "/fonts/x", token, "", 400, R"({"error":"Nenalezeno."})"},
      {"POST", "/api/state", token, "{}", 400, R"({"error":"Nenalezeno."})"},
      {"GET", "/api/cancel", token, "", 400, R"({"error":"Nenalezeno."})"},
      {"POST", "/api/decide", token, "not json", 400, R"({"error":"Task not found"})"},
      {"POST", "/api/cancel", token, R"({"taskId":"none"})", 400, R"({"error":"This task is not running or queued"})"},
      {"POST", "/api/transcribe-warm", token, "", 200, R"({"ok":true})"},
      {"GET", "/api/nameday?country=cz&timezone=Europe%2FPrague", token, "", 200,
       R"({"holiday":false,"names":"Jana","stale":false})"},
      {"GET", "/api/nameday?country=xx", token, "", 400, R"({"error":"Name day service unavailable"})"},
      {"PUT", "/api/pair", "", "", 401, ""},
      {"POST", "/api/pair", "", "", 403, R"({"error":"Kód je špatně nebo vypršel. Na počítači zobraz nový."})"},
  };
  for (const auto& c : cases) {
    auto answer = http_request(port_, c.method, c.target, c.token, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << ": " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.target;
    }
    // Errors and JSON answers must not be cached and carry no script policy, which belongs to HTML
    // pages.
    if (c.status != 200 || answer.header("content-type") == "application/json") {
      EXPECT_EQ(answer.header("cache-control"), "no-store") << c.target;
      EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
      EXPECT_EQ(answer.header("referrer-policy"), "no-referrer");
      EXPECT_EQ(answer.header("content-security-policy"), "");
    }
  }
  // The callback keeps the last question only. The "xx" row comes after "cz" and sends no time
  // zone, so nothing follows the bar.
  EXPECT_EQ(asked_name_day_, "xx|");
  EXPECT_EQ(warm_ups_, 1);  // the engine itself skips a missing model

  // A lower-case "bearer" is no token.
  auto lower = http_request(port_, "GET", "/api/state", "", "", "Authorization: bearer " + token + "\r\n");
  EXPECT_EQ(lower.status, 401);
}

TEST_F(PhoneRouter, StaticContentWithoutTokenAndItsHeaders) {
  struct Case {
    std::string path;
    int status;
    std::string type, cache;
  };
  // Pictures and fonts may be cached for a day (86400 seconds), while the page and the manifest
  // are fetched afresh. Under the font, avatar and project icon prefixes an unknown name is a 404
  // even without a token. The query does not take part in finding the page, so "/?pair=ABC"
  // answers like "/".
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "no-store"},
      {"/?pair=ABC", 200, "text/html; charset=utf-8", "no-store"},
      {"/icon.svg", 200, "image/svg+xml", "max-age=86400"},
      {"/icon-180.png", 200, "image/png", "max-age=86400"},
      {"/icon-512.png", 200, "image/png", "max-age=86400"},
      {"/manifest.webmanifest", 200, "application/manifest+json", "no-store"},
      {"/page-signatures.json", 200, "application/json", "no-store"},
      {"/font/plus-jakarta-sans-latin-400-normal.woff2", 200, "font/woff2", "max-age=86400"},
      {"/font/plus-jakarta-sans-latin-ext-800-normal.woff2", 200, "font/woff2", "max-age=86400"},
      {"/font/plus-jakarta-sans-latin-500-normal.woff2", 404, "text/plain", "no-store"},
      {"/font/other.woff2", 404, "text/plain", "no-store"},
      {"/font/../icon.svg", 404, "text/plain", "no-store"},
      {"/font/..%2Ficon.svg", 404, "text/plain", "no-store"},
      {"/project-icons/none.svg", 404, "text/plain", "no-store"},
      {"/project-icons/rocket", 404, "text/plain", "no-store"},
      {"/avatars/none.svg", 404, "text/plain", "no-store"},
      {"/avatars/01-tiko-static.svg", 404, "text/plain", "no-store"},
  };
  for (const auto& c : cases) {
    auto answer = http_request(port_, "GET", c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.header("content-type"), c.type) << c.path;
    EXPECT_EQ(answer.header("cache-control"), c.cache) << c.path;
    // Only the HTML page carries the policy built from its own script.
    bool html = c.type.starts_with("text/html");
    EXPECT_EQ(answer.header("content-security-policy"), html ? phone_content_security_policy() : "") << c.path;
    if (html) {
      EXPECT_EQ(answer.body, phone_page()) << c.path;
    }
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "") << c.path;
    }
  }
  auto manifest = http_request(port_, "GET", "/manifest.webmanifest");
  // The exact length makes any edit of the manifest show up here; change the number together with
  // the file.
  EXPECT_EQ(manifest.body.size(), 288u);
  // Relative, so the copy that the relay serves under /p/<pair>/ finds its icons.
  EXPECT_EQ(Json::parse(manifest.body)["start_url"], "./");
  // Browsers cache by the whole address, query included, so a new query fetches a new icon even
  // while the old one is held for its day.
  EXPECT_EQ(Json::parse(manifest.body)["icons"][1]["src"], "icon-512.png?v=20261111-s");
  auto png = http_request(port_, "GET", "/icon-512.png");
  // A PNG starts with the byte 0x89, and its name follows from offset 1.
  EXPECT_EQ(png.body.substr(1, 3), "PNG");
  // Paths are compared as sent: dot segments and encoded slashes reach no file.
  EXPECT_EQ(http_request(port_, "GET", "/api/../icon.svg").status, 401);
  // Outside the static prefixes an unmatched path falls through to the token check, so these give
  // 401, not 404.
  EXPECT_EQ(http_request(port_, "GET", "/icon.svg/").status, 401);
  EXPECT_EQ(http_request(port_, "GET", "/%69con.svg").status, 401);
}

// The pictures come from memory as the window's files hold them: each
// catalogue avatar's animated drawing, the raster faces, the portraits and
// the project icons the page names.
TEST_F(PhoneRouter, AvatarsAndProjectIconsAnswerTheirPictures) {
  // The expected bytes are read from the source tree, so a picture edited there but not in the
  // server's copy fails the comparison.
  const auto avatars = velmar::testing::source_dir() / "ui" / "public" / "agent-avatars";
  const auto icons = velmar::testing::source_dir() / "ui" / "public" / "project-icons";
  struct Case {
    std::string path;
    std::filesystem::path file;
    std::string type;
  };
  const Case cases[] = {
      {"/avatars/01-tiko-animated.svg", avatars / "01-tiko-animated.svg", "image/svg+xml"},
      {"/avatars/126-poutnik-animated.svg", avatars / "126-poutnik-animated.svg", "image/svg+xml"},
      {"/avatars/agent-avatar-07.webp", avatars / "agent-avatar-07.webp", "image/webp"},
      {"/avatars/agent-corvin.jpg", avatars / "agent-corvin.jpg", "image/jpeg"},
      {"/avatars/agent-karel.jpg", avatars / "agent-karel.jpg", "image/jpeg"},
      {"/project-icons/rocket.svg", icons / "rocket.svg", "image/svg+xml"},
      {"/project-icons/mobile-app.svg", icons / "mobile-app.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    auto answer = http_request(port_, "GET", c.path);
    ASSERT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.header("content-type"), c.type) << c.path;
    EXPECT_EQ(answer.header("cache-control"), "max-age=86400") << c.path;
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << c.path;
    EXPECT_EQ(answer.header("content-security-policy"), "") << c.path;
    EXPECT_EQ(answer.body, velmar::testing::read_file(c.file)) << c.path;
  }
  // The default picture and the named portraits the snapshot points at.
  for (const char* name : {"corvin", "emil", "karel", "pepa", "tonda"}) {
    auto portrait = http_request(port_, "GET", std::string("/avatars/agent-") + name + ".jpg");
    EXPECT_EQ(portrait.status, 200) << name;
    // JPEG data starts with the bytes FF D8 FF.
    EXPECT_EQ(portrait.body.substr(0, 3), "\xFF\xD8\xFF") << name;
  }
  // A WebP file opens with "RIFF" and a four-byte size, which puts "WEBP" at offset 8.
  EXPECT_EQ(http_request(port_, "GET", "/avatars/agent-avatar-07.webp").body.substr(8, 4), "WEBP");

  // Every catalogue row names a drawing the phone gets; the still ones stay
  // with the window.
  std::size_t animated = 0, webp = 0, jpeg = 0, icon_count = 0;
  for (const auto& asset : embedded_phone_assets()) {
    if (asset.name.starts_with("avatars/")) {
      // Each comparison adds 1 when true and 0 when false.
      animated += asset.name.ends_with("-animated.svg");
      webp += asset.name.ends_with(".webp");
      jpeg += asset.name.ends_with(".jpg");
      EXPECT_FALSE(asset.name.ends_with("-static.svg")) << asset.name;
    }
    icon_count += asset.name.starts_with("project-icons/");
  }
  // The avatar counts are exact and must follow any picture added or removed. Project icons have
  // just a lower bound, so new ones need no change here.
  EXPECT_EQ(animated, 121u);
  EXPECT_EQ(webp, 36u);
  EXPECT_EQ(jpeg, 5u);
  EXPECT_GE(icon_count, 100u);
  for (const auto& row : Json::parse(velmar::testing::read_file(velmar::testing::source_dir() / "src" / "phone" /
                                                                "assets" / "avatar-catalogue.json"))) {
    // An id of "01-tiko" would ask for /avatars/01-tiko-animated.svg.
    std::string path = "/avatars/" + row["id"].get<std::string>() + "-animated.svg";
    EXPECT_EQ(http_request(port_, "GET", path).status, 200) << path;
  }
}

TEST_F(PhoneRouter, ContentSecurityPolicyHashesTheInlineScripts) {
  // Browsers turn CRLF and a lone CR into LF before they hash a script, so the policy must hash
  // "one()\ntwo()\n". Without that step the page's own script would be blocked. The script with a
  // src attribute and the one that never closes add no hash.
  std::string page = "<html><script>one()\r\ntwo()\r</script><p><script src=x></script><script>three()</script>"
                     "<script>unclosed";
  std::string policy = content_security_policy_for(page);
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'sha256-" + base64_of_sha256("one()\ntwo()\n") + "' 'sha256-" +
                base64_of_sha256("three()") +
                "'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; manifest-src "
                "'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  // With no inline script the source list stays empty, which in a policy allows no script at all.
  EXPECT_NE(content_security_policy_for("<p>none</p>").find("script-src ; style-src"), std::string::npos);
}

TEST_F(PhoneRouter, OtherHostNamesAndPeersGetTheNotice) {
  // A page of another name that resolves to this computer (DNS rebinding).
  int fd = connect_loopback(port_);
  send_all(fd, "GET /icon.svg HTTP/1.1\r\nHost: rebind.evil.example:7731\r\nConnection: close\r\n\r\n");
  auto page = parse_answer(read_until_closed(fd));
  ::close(fd);
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.body, phone_notice_page());
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("content-security-policy").substr(0, 20), "default-src 'self'; ");
  fd = connect_loopback(port_);
  // The same refusal for an API path comes as JSON, which the phone page's script can read.
  send_all(fd, "POST /api/pair HTTP/1.1\r\nHost: rebind.evil.example\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  auto api = parse_answer(read_until_closed(fd));
  ::close(fd);
  EXPECT_EQ(api.status, 403);
  EXPECT_EQ(Json::parse(api.body)["error"], kNoticeText);

  // The same router decides for a phone on the home network.
  PhoneRequest lan{.method = "GET", .target = "/", .headers = {}, .body = {}, .body_too_large = false,
                   .peer_ip = "192.168.1.20", .local_ip = "192.168.1.37"};
  // The router is called directly, since a test on loopback cannot connect from a home network
  // address. GET of a page gets the HTML notice; an API path, or a POST even to "/", gets JSON.
  EXPECT_EQ(handle_phone_request(context_, lan).status, 403);
  EXPECT_EQ(handle_phone_request(context_, lan).content_type, "text/html; charset=utf-8");
  lan.target = "/api/state";
  EXPECT_EQ(handle_phone_request(context_, lan).body, json_answer(403, Json{{"error", kNoticeText}}).body);
  lan.target = "/";
  lan.method = "POST";
  EXPECT_EQ(handle_phone_request(context_, lan).content_type, "application/json");
}

TEST_F(PhoneRouter, BodyLimitIsHeldBeforeReading) {
  std::string token = paired_token();
  // The limit itself is still accepted: this body is read and fails later for its missing task id.
  // One byte more, below, is refused for its size.
  auto exact = http_request(port_, "POST", "/api/cancel", token, std::string(kBodyLimit, ' '));
  EXPECT_EQ(exact.status, 400) << exact.body;  // read, parsed as null: an empty task id
  auto over = http_request(port_, "POST", "/api/cancel", token, std::string(kBodyLimit + 1, ' '));
  EXPECT_EQ(over.status, 413) << over.head << "|" << over.body.size();
  EXPECT_EQ(Json::parse(over.body)["error"], kTooLarge);

  // A declared gigabyte is answered at once, with none of it sent.
  int fd = connect_loopback(port_);
  // The request does not ask for the connection to be closed, so the read ends when the server
  // hangs up, or at the 30-second receive limit.
  send_all(fd, "POST /api/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                   "\r\nContent-Length: 1000000000\r\n\r\n");
  auto cut = parse_answer(read_until_closed(fd));
  ::close(fd);
  EXPECT_EQ(cut.status, 413);

  // A chunked body that grows past the limit is cut while it is read.
  fd = connect_loopback(port_);
  std::string chunk(40'000, 'x');
  std::string request = "POST /api/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Hex 9c40 is 40000, so two chunks bring 80000 bytes, past the limit. The closing zero chunk is
  // never sent, so the refusal cannot wait for the end of the body.
  for (int i = 0; i < 2; ++i) request += "9c40\r\n" + chunk + "\r\n";
  send_all(fd, request);
  auto chunked = parse_answer(read_until_closed(fd));
  ::close(fd);
  EXPECT_EQ(chunked.status, 413);

  // Pairing takes a too-large body as null: the empty code.
  ASSERT_TRUE(set_pending_pairing("ABCD2345"));
  auto pairing = http_request(port_, "POST", "/api/pair", "", std::string(kBodyLimit + 1, ' '));
  // The pending code is real and unused, so the 403 speaks of the code, not of the size.
  EXPECT_EQ(pairing.status, 403);
}

TEST_F(PhoneRouter, RevokedTokenIsRefusedAtOnceAndUseTouchesLastSeen) {
  std::string token = paired_token();
  auto locked = store::lock_workspace(context_.services.store);
  ASSERT_TRUE(locked);
  // Sets the stored time to 5, so that any real timestamp written by the next request is larger.
  auto devices = read_phone_devices(locked->store());
  ASSERT_EQ(devices->size(), 1u);
  (*devices)[0]["lastSeen"] = 5;
  ASSERT_TRUE(write_phone_devices(locked->store(), *devices));
  // Released before the request: the server has to update this same record, and record() below
  // takes the lock as well.
  locked->unlock();

  EXPECT_EQ(http_request(port_, "POST", "/api/transcribe-warm", token).status, 200);
  auto touched = record("mobile-devices");
  EXPECT_GT((*touched)["devices"][0]["lastSeen"].get<std::uint64_t>(), 5u);

  {
    auto again = store::lock_workspace(context_.services.store);
    ASSERT_TRUE(again);
    // The id comes from the list read earlier; using the token changed the time, not the id. The
    // block ends here so that the lock is gone before the next request.
    ASSERT_TRUE(revoke_phone_device(again->store(), (*devices)[0]["id"].get<std::string>()));
  }
  EXPECT_EQ(http_request(port_, "POST", "/api/transcribe-warm", token).status, 401);
}

TEST_F(PhoneRouter, SlowHeadsEndAtTheirDeadline) {
  // The server is restarted because the fixture already started it with the default deadline. The
  // new one may get another free port, so port_ is read again.
  stop_phone_page_server();
  phone_server_options().head_deadline = 1s;
  ASSERT_TRUE(start_phone_page_server(context_, 0));
  port_ = *running_phone_port();
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  // Replaces the 30-second limit from connect_loopback, so each recv below both sets the pace and
  // notices a closed connection.
  timeval short_wait{0, 300'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof(short_wait));
  // The head is 256 bytes, about 77 seconds at 300 ms each, well past the 30 seconds allowed
  // below. Every gap is shorter than the 1-second deadline, so a limit that restarted with each
  // byte would never fire; it has to cover the whole head.
  const std::string head = "GET /icon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'a') + "\r\n\r\n";
  auto started = std::chrono::steady_clock::now();
  bool closed = false;
  for (char c : head) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, 0);  // waits up to 300 ms: a byte about every third of a second
    // Zero means the server closed. A timeout gives -1 and the loop goes on; a reset connection
    // shows up as a failed send in the next round.
    if (got == 0) {
      closed = true;
      break;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Other phones are still served.
  EXPECT_EQ(http_request(port_, "GET", "/icon.svg").status, 200);
}

TEST_F(PhoneRouter, ManyConnectionsAtOnceLeaveTheServerServing) {
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_loopback(port_);
    // Client and server share one process and its descriptor limit, so some connections may fail;
    // those are skipped, and the test needs at least one.
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GT(idle.size(), 0u);
  for (int fd : idle) ::close(fd);
  // The closed connections go; a new request is answered.
  RawAnswer answer;
  // The server may need a moment to drop the closed connections. A failed attempt leaves status 0
  // or an error and is repeated after 100 ms, up to 50 times.
  for (int i = 0; i < 50 && answer.status != 200; ++i) {
    answer = http_request(port_, "GET", "/icon.svg");
    if (answer.status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(answer.status, 200);
}

TEST_F(PhoneRouter, KeepAliveServesSeveralRequestsOnOneConnection) {
  int fd = connect_loopback(port_);
  // Both requests go out together, so the second may already be buffered while the first is
  // answered and must not be lost. Its "Connection: close" is what ends the read.
  send_all(fd, "GET /icon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /manifest.webmanifest HTTP/1.1\r\nHost: "
               "127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string both = read_until_closed(fd);
  ::close(fd);
  // One content type from each answer shows that both requests were served.
  EXPECT_NE(both.find("image/svg+xml"), std::string::npos);
  EXPECT_NE(both.find("application/manifest+json"), std::string::npos);
}

}  // namespace
}  // namespace velmar::phone::testing

namespace velmar::phone::testing {
namespace {

// The server's reading of request bytes, as the fuzz target drives it.
TEST(PhoneRequestBytes, HeadsBodiesAndLimits) {
  auto plain = parse_phone_request_bytes("GET /api/state?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\n\r\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->method, "GET");
  EXPECT_EQ(plain->target, "/api/state?x=1");
  EXPECT_EQ(bearer_token(plain->headers), "t");
  // The chunk sizes 4 and 1 cover {"a" and the closing brace, and the joined body has neither
  // sizes nor line breaks.
  auto chunked = parse_phone_request_bytes(
      "POST /api/cancel HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n1\r\n}\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "{\"a\"}");
  // 65537 is one more than 64 KiB, and the declared length is enough, as no body follows. The
  // parse still succeeds with the flag set, which leaves the answer to the router: 413 for most
  // routes, a null body for pairing.
  auto large = parse_phone_request_bytes("POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n");
  ASSERT_TRUE(large);
  EXPECT_TRUE(large->body_too_large);
  // Without the blank line the head never ends, so there is no request.
  EXPECT_FALSE(parse_phone_request_bytes("GET / HTTP/1.1\r\nHost: x\r\n"));
  // This head is complete but too long, and is refused for that.
  EXPECT_FALSE(parse_phone_request_bytes("GET / HTTP/1.1\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n"));
  EXPECT_FALSE(parse_phone_request_bytes("\x01\x02 garbage"));
}

}  // namespace
}  // namespace velmar::phone::testing
