#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "loopback_server.h"
#include "runs/http_runs.h"

namespace velmar::engine::testing {
namespace {

std::string sse(const std::string& data) { return "data: " + data + "\n\n"; }
std::string delta(const std::string& text) {
  return sse(Json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump());
}

class HttpRunTest : public EngineTest {
 protected:
  RunContext context() const { return RunContext{services_, options_}; }
  // A fresh record each call; the run writes what it received into it.
  Json& task_record() {
    task_ = {{"id", "t-http"}, {"model", "model-a"}, {"requestMessages", {{{"role", "user"}, {"content", "Hi"}}}}};
    return task_;
  }
  Json api_account(const LoopbackServer& server) const {
    return {{"id", "api-1"}, {"method", "api"}, {"provider", "local"}, {"endpoint", server.base() + "/v1"}};
  }
  Json ollama_account(const LoopbackServer& server) const {
    return {{"id", "ollama-1"}, {"method", "ollama"}, {"provider", "ollama"}, {"endpoint", server.base()}};
  }
  std::vector<std::string> deltas() {
    std::vector<std::string> out;
    for (const Json& event : events()) {
      if (event["payload"].contains("delta")) out.push_back(event["payload"]["delta"]);
    }
    return out;
  }
  // Waits for the window to have been sent `count` pieces of the run's answer.
  bool wait_for_deltas(const std::string& id, size_t count) {
    const auto sent = [&] {
      size_t n = 0;
      for (const Json& event : events()) n += event["payload"].contains("delta") && event["payload"].value("id", "") == id;
      return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  Json task_;
};

TEST_F(HttpRunTest, OpenAiCompatibleRunStreamsIntoTheChatAndStoresUsage) {
  LoopbackServer server({200,
                         "text/event-stream",
                         {{": keep-alive comment\n\nevent: message\n" + delta("Hel"), 0},
                          {"data: not json\n\n" + delta("lo") + "da", 30},
                          {"ta: " + Json{{"usage", {{"prompt_tokens", 3}, {"completion_tokens", 1}}}}.dump() + "\n\n", 30},
                          {sse(Json{{"usage", {{"prompt_tokens", 12}, {"completion_tokens", 2}}}}.dump()) + sse("[DONE]"), 0}}});
  add_account("api-1", "api", {{"provider", "local"}, {"endpoint", server.base() + "/v1"}, {"profile", nullptr}});
  write("settings", {{"id", "api-key:api-1"}, {"key", "sk-test-key"}});
  add_agent("helper", {{"permission", "read-only"}, {"autoApprove", true}});
  std::string chat = new_chat("api-1", "helper");
  std::string id = create_run(chat, "api-1", "helper", "Greet me");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);

  Json record = task(id);
  EXPECT_EQ(record["output"], "Hello");
  EXPECT_EQ(record["usage"], (Json{{"promptTokens", 12}, {"completionTokens", 2}, {"cost", nullptr}}));
  EXPECT_EQ(messages(chat).back()["text"], "Hello");
  EXPECT_EQ((*read("model_usage", id))["usage"], record["usage"]);
  EXPECT_EQ(deltas(), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(progress_of(id).back()["status"], "completed");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.substr(0, 31), "POST /v1/chat/completions HTTP/");
  EXPECT_NE(requests[0].head.find("Authorization: Bearer sk-test-key"), std::string::npos);
  Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "model-a");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"], record["requestMessages"]);
  EXPECT_EQ(body.size(), 3u);
}

TEST_F(HttpRunTest, AnthropicAccountsSendTheirOwnHeaders) {
  LoopbackServer server({200, "text/event-stream", {{delta("Bonjour") + sse("[DONE]"), 0}}});
  options_.service_base_overrides["anthropic-api"] = server.base() + "/v1/";
  write("settings", {{"id", "api-key:claude-api"}, {"key", "sk-ant-key"}});
  Json account = {{"id", "claude-api"}, {"method", "api"}, {"provider", "anthropic-api"}};
  auto answer = run_openai_compatible_chat(context(), task_record(), account, nullptr);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->answer, "Bonjour");
  EXPECT_TRUE(answer->usage.is_null());
  auto head = server.requests().at(0).head;
  EXPECT_NE(head.find("x-api-key: sk-ant-key"), std::string::npos) << head;
  EXPECT_NE(head.find("anthropic-version: 2023-06-01"), std::string::npos) << head;
}

TEST_F(HttpRunTest, OllamaLinesSplitAcrossChunksGiveTheSameAnswer) {
  std::string lines = R"({"message":{"role":"assistant","content":"Ahoj"}})" "\n" R"({"message":{"content":" světe"}})" "\n";
  std::string last = R"({"done":true,"prompt_eval_count":7,"eval_count":4})";
  LoopbackServer server({200,
                         "application/x-ndjson",
                         {{lines.substr(0, 10), 0}, {lines.substr(10, 25), 20}, {lines.substr(35), 20}, {last, 20}}});
  auto answer = run_ollama_chat(context(), task_record(), ollama_account(server), nullptr);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->answer, "Ahoj světe");
  EXPECT_EQ(answer->usage, (Json{{"promptTokens", 7}, {"completionTokens", 4}, {"cost", nullptr}}));
  EXPECT_EQ(server.requests().at(0).head.substr(0, 19), "POST /api/chat HTTP");
}

TEST_F(HttpRunTest, OllamaStopsReadingAtTheDoneLine) {
  LoopbackServer server({200,
                         "application/x-ndjson",
                         {{R"({"message":{"content":"One"}})" "\n" R"({"done":true,"eval_count":1})" "\n"
                           R"({"error":"never read"})" "\n",
                           0}}});
  auto answer = run_ollama_chat(context(), task_record(), ollama_account(server), nullptr);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->answer, "One");
  EXPECT_TRUE(answer->usage["promptTokens"].is_null());
}

struct HttpFailureCase {
  std::string name;
  bool ollama;
  ScriptedAnswer answer;
  std::string error;
};

void PrintTo(const HttpFailureCase& c, std::ostream* os) { *os << c.name; }

class HttpFailureTest : public HttpRunTest, public ::testing::WithParamInterface<HttpFailureCase> {};

TEST_P(HttpFailureTest, EndsWithTheServicesMessage) {
  const HttpFailureCase& c = GetParam();
  options_.limits.answer_limit = 64;
  LoopbackServer server(c.answer);
  auto answer = c.ollama ? run_ollama_chat(context(), task_record(), ollama_account(server), nullptr)
                         : run_openai_compatible_chat(context(), task_record(), api_account(server), nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, c.error);
}

ScriptedAnswer status(int code) { return {code, "application/json", {{R"({"error":"nope"})", 0}}}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFailureTest,
    ::testing::Values(
        HttpFailureCase{"sse_without_done", false, {200, "text/event-stream", {{delta("cut"), 0}}},
                        "The answer was cut off before the service confirmed completion"},
        HttpFailureCase{"done_without_text", false, {200, "text/event-stream", {{sse("[DONE]"), 0}}}, "The service sent no answer"},
        HttpFailureCase{"status_401", false, status(401),
                        "The service answered 401. Check the API key and account permissions."},
        HttpFailureCase{"status_403", false, status(403),
                        "The service answered 403. Check the API key and account permissions."},
        HttpFailureCase{"status_404", false, status(404), "The service answered 404. Check the API address and model name."},
        HttpFailureCase{"status_418", false, status(418),
                        "The service rejected the request (418). Check the service's API requirements."},
        HttpFailureCase{"status_429", false, status(429), "The service reports a usage limit (429)"},
        HttpFailureCase{"status_502", false, status(502),
                        "The service is temporarily unavailable (502). Try again later; changing your key or model may not help."},
        HttpFailureCase{"answer_over_limit", false, {200, "text/event-stream", {{delta(std::string(65, 'a')) + sse("[DONE]"), 0}}},
                        "Provider output exceeded limit"},
        HttpFailureCase{"ollama_without_done", true, {200, "application/x-ndjson", {{R"({"message":{"content":"x"}})" "\n", 0}}},
                        "Provider stream ended without a completed response"},
        HttpFailureCase{"ollama_error_after_text", true,
                        {200, "application/x-ndjson", {{R"({"message":{"content":"x"}})" "\n" R"({"error":"oom"})" "\n", 0}}},
                        "Ollama reported a generation error"},
        HttpFailureCase{"ollama_invalid_line", true, {200, "application/x-ndjson", {{"<html>\n", 0}}},
                        "Ollama sent an invalid response"},
        HttpFailureCase{"ollama_429", true, status(429), "The service reports a usage limit (429)"},
        HttpFailureCase{"ollama_500", true, status(500), "Ollama rejected request"},
        HttpFailureCase{"ollama_over_limit", true,
                        {200, "application/x-ndjson", {{Json{{"message", {{"content", std::string(65, 'b')}}}}.dump() + "\n", 0}}},
                        "Provider output exceeded limit"}),
    [](const ::testing::TestParamInfo<HttpFailureCase>& info) { return info.param.name; });

TEST_F(HttpRunTest, AStopDuringASilentStreamEndsTheRunAtOnce) {
  LoopbackServer server({200, "text/event-stream", {{delta("wait"), 0}}, 10'000});
  auto stop = std::make_shared<prompts::RunStopFlag>();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop->request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto answer = run_openai_compatible_chat(context(), task_record(), api_account(server), stop);
  stopper.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Run cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

// A run stopped while the words stream keeps them: on the stored record,
// which is what the window reads after a restart, with the usage the
// service had sent so far.
TEST_F(HttpRunTest, AStoppedRunKeepsTheWordsItHadReceived) {
  const struct {
    std::string method;
    ScriptedAnswer answer;
    Json usage;
  } cases[] = {
      {"api",
       {200,
        "text/event-stream",
        {{delta("Once upon") + sse(Json{{"usage", {{"prompt_tokens", 7}, {"completion_tokens", 2}}}}.dump()), 0},
         {delta(" a time"), 50}},
        10'000},
       {{"promptTokens", 7}, {"completionTokens", 2}, {"cost", nullptr}}},
      {"ollama",
       {200,
        "application/x-ndjson",
        {{R"({"message":{"content":"Once upon"}})" "\n", 0}, {R"({"message":{"content":" a time"}})" "\n", 50}},
        10'000},
       nullptr},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.answer);
    const std::string account = c.method + "-1";
    add_account(account, c.method,
                {{"provider", c.method == "api" ? "local" : "ollama"},
                 {"endpoint", server.base() + (c.method == "api" ? "/v1" : "")},
                 {"profile", nullptr}});
    add_agent("helper", {{"permission", "read-only"}, {"autoApprove", true}});
    const std::string chat = new_chat(account, "helper");
    const std::string id = create_run(chat, account, "helper", "Tell me a story");
    ASSERT_TRUE(wait_for_deltas(id, 2)) << c.method;
    ASSERT_TRUE(requests::cancel_run_command(services_, {{"id", id}}));
    ASSERT_EQ(wait_final(id), "cancelled") << c.method << task(id).dump(2);
    const Json record = task(id);
    EXPECT_EQ(record.value("partialOutput", Json()), "Once upon a time") << c.method;
    EXPECT_EQ(record.value("usage", Json()), c.usage) << c.method;
    EXPECT_EQ(record.value("error", Json()), "Run cancelled") << c.method;
  }
}

TEST_F(HttpRunTest, ASilentStreamTimesOutAndAnUnreachableServiceIsNamed) {
  options_.limits.http_stream_limit = std::chrono::milliseconds(300);
  {
    LoopbackServer server({200, "application/x-ndjson", {{R"({"message":{"content":"x"}})" "\n", 0}}, 10'000});
    auto answer = run_ollama_chat(context(), task_record(), ollama_account(server), nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Local provider timed out");
  }
  int closed_port = 0;
  {
    LoopbackServer gone({200});
    closed_port = gone.port();
  }
  Json account = {{"id", "api-1"}, {"method", "api"}, {"provider", "local"},
                  {"endpoint", "http://127.0.0.1:" + std::to_string(closed_port) + "/v1"}};
  auto answer = run_openai_compatible_chat(context(), task_record(), account, nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "The service is unreachable");
  account["endpoint"] = "http://127.0.0.1:" + std::to_string(closed_port);
  auto local = run_ollama_chat(context(), task_record(), account, nullptr);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message, "Ollama request failed; check local service");
}

}  // namespace
}  // namespace velmar::engine::testing
