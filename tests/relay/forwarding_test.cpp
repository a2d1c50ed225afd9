// Accepted requests replayed against a loopback stand-in of the phone server.
#include <gtest/gtest.h>

#include "phone_server_stand_in.h"
#include "relay/forwarding.h"
#include "relay/relay_base64.h"

namespace velmar::relay {
namespace {

using Json = nlohmann::json;
using testing::PhoneServerAnswer;
using testing::PhoneServerStandIn;

// In whole seconds: the cases multiply it by 1000 for `ts`, while accept_relay_request takes it as
// it stands.
constexpr int64_t kNow = 1'767'225'600;

Json request(const std::string& id, int64_t ts_ms) { return Json{{"id", id}, {"ts", ts_ms}, {"p", "/api/state"}}; }

TEST(RelayAcceptance, IdTimeWindowAndRepeats) {
  // One memory serves the whole table, so the order of the rows matters: the second "a" is refused
  // because the first was accepted before it.
  RecentRequests recent;
  struct Case {
    Json request;
    bool accepted;
  };
  // The window reaches 300 whole seconds either way. The "early" row, 300.999 s ahead, still
  // counts as 300 and passes, while 301 s fails on both sides. The last rows hold extremes:
  // UINT64_MAX does not fit a signed 64-bit integer, and INT64_MIN cannot be negated in one.
  const Case cases[] = {
      {request("a", kNow * 1000), true},
      {request("a", kNow * 1000), false},  // a repeat
      {request("late", (kNow - 300) * 1000), true},
      {request("later", (kNow - 301) * 1000), false},
      {request("early", (kNow + 300) * 1000 + 999), true},
      {request("earlier", (kNow + 301) * 1000), false},
      {request("", kNow * 1000), false},
      {request(std::string(41, 'x'), kNow * 1000), false},
      {Json{{"id", 5}, {"ts", kNow * 1000}}, false},
      {Json{{"id", "fraction"}, {"ts", kNow * 1000.0 + 0.5}}, false},
      {Json{{"id", "text"}, {"ts", std::to_string(kNow * 1000)}}, false},
      {Json{{"id", "none"}}, false},
      {Json{{"id", "huge"}, {"ts", UINT64_MAX}}, false},
      {Json{{"id", "lowest"}, {"ts", INT64_MIN}}, false},
      {Json::array(), false},
  };
  // The request is streamed into the message so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(accept_relay_request(c.request, kNow, recent).has_value(), c.accepted) << c.request;
  // A request refused for its time is not remembered.
  EXPECT_TRUE(accept_relay_request(request("later", kNow * 1000), kNow, recent));
  // A clock near zero: a ts of 0 is 300 s away at most.
  RecentRequests fresh;
  EXPECT_TRUE(accept_relay_request(Json{{"id", "zero"}, {"ts", 0}}, 300, fresh));
}

TEST(RelayPaths, OnlyThePhoneApiAndItsPicturesAreForwarded) {
  EXPECT_FALSE(is_forwarded_path("/api"));
  EXPECT_TRUE(is_forwarded_path("/api/state"));
  EXPECT_TRUE(is_forwarded_path("/project-icons/"));
  EXPECT_TRUE(is_forwarded_path("/avatars/a.png"));
  // The two dots are refused even in the query, not just among the path's folders.
  EXPECT_FALSE(is_forwarded_path("/api/chat?x=../y"));
  EXPECT_FALSE(is_forwarded_path("/api/a\\b"));
  EXPECT_FALSE(is_forwarded_path("/"));
  EXPECT_FALSE(is_forwarded_path("/app.html"));
  // Forwarded as it stands, this text would end the request line early and add a header of the
  // sender's choosing.
  EXPECT_FALSE(is_forwarded_path("/api/x HTTP/1.1\r\nHost: y"));
  // The limit counts the prefix: 5 + 1,994 = 1,999 characters pass, and one more, 2,000, is
  // refused.
  EXPECT_TRUE(is_forwarded_path("/api/" + std::string(1'994, 'a')));
  EXPECT_FALSE(is_forwarded_path("/api/" + std::string(1'995, 'a')));
}

// For answers whose `b` is Base64 of a JSON text; an answer with another body has to be decoded
// without the parse, as the 401 case below does.
Json answer_body(const Json& answer) { return Json::parse(*relay_base64_decode(answer["b"].get<std::string>())); }

TEST(RelayForwarding, TheRequestReachesThePhoneServerAsAllowed) {
  PhoneServerStandIn server;
  const std::string long_token(1'000, 't');
  // Each header stands for one rule: listed names pass, the value with a line break loses its
  // whole header rather than being cleaned, and the cookie is not passed on. The 13 body bytes
  // leave one over after groups of three, so "==" is their regular padding, which
  // relay_base64_encode leaves out and the forwarding must accept.
  Json r = {{"id", "r1"},
            {"m", "POST"},
            {"p", "/api/send?x=1"},
            {"h",
             {{"authorization", "Bearer good"},
              {"content-type", "application/json"},
              {"x-velmar-lang", "cs"},
              {"x-file-name", "a\r\nX-Injected: 1"},
              {"cookie", "c=1"},
              {"X-Velmar-Audio", "s16"}}},
            {"b", relay_base64_encode("{\"text\":\"hi\"}") + "=="}};
  Json answer = relay_answer_document(r, {server.port()});
  EXPECT_EQ(answer["id"], "r1");
  EXPECT_EQ(answer["s"], 200);
  EXPECT_EQ(answer["ty"], "application/json");
  EXPECT_EQ(answer_body(answer), Json({{"ok", true}}));
  // An assertion that ends the test, because the next line indexes the first entry.
  ASSERT_EQ(server.seen().size(), 1u);
  auto seen = server.seen()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/send?x=1");
  EXPECT_EQ(seen.body, "{\"text\":\"hi\"}");
  EXPECT_EQ(seen.header("authorization").value_or(""), "Bearer good");
  EXPECT_EQ(seen.header("x-velmar-lang").value_or(""), "cs");
  EXPECT_FALSE(seen.header("x-file-name"));
  EXPECT_FALSE(seen.header("X-Injected"));
  EXPECT_FALSE(seen.header("cookie"));
  EXPECT_FALSE(seen.header("x-velmar-audio"));  // looked up exactly as written

  // "post" is a GET; a token of 1,000 bytes is left out; an empty body is none.
  r["m"] = "post";
  // Replaces the whole header object, so the headers of the first request are gone too.
  r["h"] = {{"authorization", long_token}};
  r["b"] = "";
  answer = relay_answer_document(r, {server.port()});
  seen = server.seen()[1];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_FALSE(seen.header("authorization"));
  EXPECT_EQ(seen.body, "");
}

TEST(RelayForwarding, ErrorAnswers) {
  PhoneServerStandIn server;
  // Pairs the status with the `error` text from the decoded body, so that one comparison checks
  // both.
  auto error_of = [](const Json& answer) {
    return std::make_pair(answer["s"].get<int>(), answer_body(answer)["error"].get<std::string>());
  };
  Json r = {{"id", "e"}, {"p", "/api"}};
  EXPECT_EQ(error_of(relay_answer_document(r, {server.port()})), std::make_pair(404, std::string("Not found")));
  // "+" belongs to the standard Base64 alphabet but not to the URL-safe one, so this body has to
  // be refused.
  r = {{"id", "e"}, {"p", "/api/x"}, {"b", "ab+c"}};
  EXPECT_EQ(error_of(relay_answer_document(r, {server.port()})), std::make_pair(400, std::string("Bad body")));
  // Both refusals above must come before any connection to the phone server is made.
  EXPECT_TRUE(server.seen().empty());

  // Nothing listening.
  const uint16_t closed = [] {
    PhoneServerStandIn gone;
    return gone.port();
  }();
  r = {{"id", "e"}, {"p", "/api/x"}};
  EXPECT_EQ(error_of(relay_answer_document(r, {closed})),
            std::make_pair(502, std::string("Phone access is switched off on the computer")));
  // No head within the time limit.
  server.answer(PhoneServerAnswer{.before_head = std::chrono::milliseconds(1'000)});
  EXPECT_EQ(error_of(relay_answer_document(r, {server.port(), std::chrono::milliseconds(100)})).first, 502);

  // The phone server's own refusal passes unchanged; a type outside visible ASCII is replaced.
  server.answer(PhoneServerAnswer{401, std::string("text/plain; x=\xc3\xa9"), "no"});
  Json answer = relay_answer_document(r, {server.port()});
  EXPECT_EQ(answer["s"], 401);
  EXPECT_EQ(answer["ty"], "application/octet-stream");
  EXPECT_EQ(*relay_base64_decode(answer["b"].get<std::string>()), "no");
  server.answer(PhoneServerAnswer{204, std::nullopt, ""});
  answer = relay_answer_document(r, {server.port()});
  EXPECT_EQ(answer["s"], 204);
  EXPECT_EQ(answer["ty"], "application/octet-stream");
}

TEST(RelayForwarding, AnswersUpToFortyMebibytesPassAndLargerOnesAreRefused) {
  PhoneServerStandIn server;
  const Json r = {{"id", "big"}, {"p", "/api/file"}};
  // Exactly the limit passes; the second answer is one byte longer and must come back as a small
  // JSON error, not as a shortened body.
  server.answer(PhoneServerAnswer{200, std::string("application/octet-stream"), std::string(kMaxAnswerBodyBytes, 'z')});
  Json answer = relay_answer_document(r, {server.port()});
  EXPECT_EQ(answer["s"], 200);
  EXPECT_EQ(relay_base64_decode(answer["b"].get<std::string>())->size(), kMaxAnswerBodyBytes);
  server.answer(PhoneServerAnswer{200, std::string("application/octet-stream"), std::string(kMaxAnswerBodyBytes + 1, 'z')});
  answer = relay_answer_document(r, {server.port()});
  EXPECT_EQ(answer["s"], 413);
  EXPECT_EQ(answer_body(answer), Json({{"error", "Too large for the relay"}}));
}

TEST(RelayForwarding, TheSealedAnswerGoesInMessageFramesUntilTheOutboxCloses) {
  PhoneServerStandIn server;
  server.answer(PhoneServerAnswer{200, std::string("application/octet-stream"), std::string(900'000, 'q')});
  // The same key has to be used for opening the answer below.
  PhoneKey key{};
  key[3] = 9;
  std::vector<std::string> frames;
  handle_relay_request(Json{{"id", "77"}, {"p", "/api/file"}}, "c9", key,
                       [&](std::string frame) {
                         // Returning true stands for an outbox that took the frame, so the sending
                         // goes on to the next one.
                         frames.push_back(std::move(frame));
                         return true;
                       },
                       {server.port()});
  ASSERT_EQ(frames.size(), 3u);  // 900 kB in Base64, sealed and in Base64 again: 1.6 M characters
  // One slot for each expected chunk. They are filled by the index in the chunk line, so joining
  // does not depend on the order in which the frames came.
  std::vector<std::optional<std::string>> slots(3);
  for (const std::string& text : frames) {
    Json frame = Json::parse(text);
    EXPECT_EQ(frame["t"], "msg");
    EXPECT_EQ(frame["c"], "c9");
    const std::string d = frame["d"];
    auto line = parse_chunk_line(d);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->id, "77");
    EXPECT_EQ(line->count, 3u);
    // Copied into a string of its own, because `d` ends with this round of the loop.
    slots[line->index] = std::string(line->chunk);
  }
  // The direction is part of the sealing: answers use kFromComputer, while the requests in the
  // frame tests are sealed with kFromPhone.
  auto opened = open_relay_text(key, kFromComputer, join_relay_chunks(slots));
  ASSERT_TRUE(opened);
  Json answer = Json::parse(*opened);
  EXPECT_EQ(answer["id"], "77");
  EXPECT_EQ(relay_base64_decode(answer["b"].get<std::string>())->size(), 900'000u);

  // A closed outbox ends the task after the first refused frame.
  int tried = 0;
  handle_relay_request(Json{{"id", "78"}, {"p", "/api/file"}}, "c9", key,
                       [&](std::string) {
                         ++tried;
                         return false;
                       },
                       {server.port()});
  EXPECT_EQ(tried, 1);
  // The JSON library keeps object keys sorted, so "c" comes before "d" and "t" in the text.
  EXPECT_EQ(frames.front().substr(0, 5), "{\"c\":");
}

}  // namespace
}  // namespace velmar::relay
