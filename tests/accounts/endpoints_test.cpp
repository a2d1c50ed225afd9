/*
 * Runs the connection checks and model listings against loopback servers with scripted answers.
 * Each server keeps the requests it received, so a test can check both the result and the headers
 * or paths that were sent. Services with a fixed address are redirected through an override of
 * their base; this override and the environment variable hold for the whole process and must be
 * cleared before a test ends. The helpers for headers, model lists and local addresses are called
 * directly, without a server.
 */
#include "accounts/endpoints.h"

#include <chrono>
#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/account_records.h"

namespace velmar::accounts {
namespace {

using testing::LoopbackHttpServer;
using testing::StubReply;
using testing::StubRequest;

json local_api(const LoopbackHttpServer& server) {
  return {{"id", "l"}, {"alias", "L"}, {"method", "api"}, {"provider", "local"}, {"endpoint", server.base() + "/v1/"}};
}

// Turns either outcome into one string; the "connected:" prefix keeps a success from being
// mistaken for an error text.
std::string check_message(const json& record, std::optional<std::string> key = "k") {
  auto r = check_api_key_connection(record, key);
  return r ? "connected:" + (*r)["diagnostics"].get<std::string>() : r.error().message;
}

TEST(ApiKeyCheck, MapsEachAnswerOfTheService) {
  // The service counts as connected once it accepts the key, even without a model list: 404 and
  // 405 pass, and so does JSON whose data has the wrong type. A 200 that is not JSON fails.
  struct Case {
    StubReply reply;
    const char* expected;
  } cases[] = {
      {{401, "{}"}, "The service refused this key"},
      {{403, "{}"}, "The service refused this key"},
      {{404, ""}, "connected:Connected. This service does not list its models, so enter the model name."},
      {{405, ""}, "connected:Connected. This service does not list its models, so enter the model name."},
      {{500, "oops"}, "The service answered 500"},
      {{200, "<html>garbage"}, "Invalid answer from the service"},
      {{200, R"({"data":"nope"})"}, "connected:Connected. Answers in chat only."},
      {StubReply{.close_only = true}, "The service is unreachable"},
  };
  for (const auto& c : cases) {
    // The reply is captured by reference, which holds because the server is destroyed at the end
    // of each pass, before c moves on.
    LoopbackHttpServer server([&](const StubRequest&) { return c.reply; });
    EXPECT_EQ(check_message(local_api(server)), c.expected) << c.reply.status;
  }
}

TEST(ApiKeyCheck, NoKeyOnlyForLocalAndNoAnswerAfterTheDeadline) {
  LoopbackHttpServer server([](const StubRequest&) { return StubReply{200, R"({"data":[]})"}; });
  auto local = check_api_key_connection(local_api(server), std::nullopt);
  ASSERT_TRUE(local);
  EXPECT_TRUE((*local)["models"].is_null());  // an empty list reads as "unknown"
  // With no key the header is left out altogether, not sent empty.
  EXPECT_EQ(server.requests().at(0).headers.count("authorization"), 0u);

  // A hosted provider cannot go without a key, and the missing key is reported although the record
  // has no endpoint either.
  json remote = {{"provider", "deepseek"}, {"method", "api"}};
  EXPECT_EQ(check_message(remote, std::nullopt), "Enter the API key");

  // A service that never answers is cut off by the client's deadline.
  LoopbackHttpServer silent([](const StubRequest&) { return StubReply{.hang = true}; });
  auto client = build_local_http_client().value();
  // The last value is the deadline for this one request. The five seconds checked below are a
  // loose upper bound, so a slow computer does not fail the test.
  HttpRequest request{silent.base() + "/v1/models", {}, std::chrono::milliseconds(300)};
  const auto start = std::chrono::steady_clock::now();
  auto answer = client.get(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "The request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ApiKeyCheck, AnswersTooLargeAndHeaderInjectionFailCleanly) {
  LoopbackHttpServer server([](const StubRequest&) { return StubReply{200, std::string(64 * 1024, 'x')}; });
  HttpClient client = build_local_http_client().value();
  // The answer is 64 KiB against a limit of 1 KiB; it must fail as a whole and not come back cut
  // short.
  client.max_body_bytes = 1024;
  auto big = client.get(HttpRequest{server.base() + "/", {}, std::nullopt});
  ASSERT_FALSE(big);

  HttpRequest request{server.base() + "/", {}, std::nullopt};
  // Written out as it is, the line break would end the Authorization header and start a second
  // one. The request has to fail, and no server may see that second header.
  add_provider_auth_headers(request, "openai-api", "sk-1\r\nX-Evil: 1");
  auto injected = client.get(request);
  ASSERT_FALSE(injected);
  for (const auto& seen : server.requests()) EXPECT_EQ(seen.headers.count("x-evil"), 0u);
}

TEST(ProviderAuthHeaders, AnthropicGetsThreeOthersOne) {
  HttpRequest anthropic, other;
  add_provider_auth_headers(anthropic, "anthropic-api", "k1");
  add_provider_auth_headers(other, "openai-api", "k2");
  // Anthropic gets the key twice, as a bearer token and as x-api-key, plus the API version. The
  // headers are a vector, so their order is checked too.
  EXPECT_EQ(anthropic.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Authorization", "Bearer k1"}, {"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}}));
  EXPECT_EQ(other.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer k2"}}));
}

TEST(ModelLists, CollectMergeAndFixedLists) {
  json many = {{"data", json::array()}};
  for (int i = 0; i < 600; ++i) many["data"].push_back({{"id", "m" + std::to_string(i)}});
  // An entry without an id goes in front of the 600 good ones. It is skipped without using up one
  // of the 500 places, so the list still ends at m499.
  many["data"].insert(many["data"].begin(), json{{"no", "id"}});
  auto ids = collect_model_ids(many);
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.front(), "m0");
  EXPECT_EQ(ids.back(), "m499");
  const json prefixed = json::parse(R"({"data":[{"id":"models/models/x"},{"id":"models/"}]})");
  // The prefix is removed as often as it occurs, so models/models/x becomes x. An id that is
  // nothing but the prefix stays in the list as an empty string.
  EXPECT_EQ(collect_model_ids(prefixed), (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(collect_model_ids(json{{"data", json::object()}}).empty());

  // The first list gives the order and the second says what exists: b and a keep their places, c
  // is gone, and the new d goes to the end.
  EXPECT_EQ(merge_model_order(json{"b", "a", "c"}, {"a", "d", "b"}), (std::vector<std::string>{"b", "a", "d"}));
  // The number is skipped, but a name that occurs twice in the first list is kept twice.
  EXPECT_EQ(merge_model_order(json{"a", 1, "a"}, {"a"}), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(perplexity_model_ids("perplexity"));
  EXPECT_FALSE(perplexity_model_ids("Perplexity"));
}

TEST(GeminiModels, KeepsGeminiChatModelsThroughTheTestBase) {
  LoopbackHttpServer server([](const StubRequest& r) {
    // Any other path gets a 404, so a wrongly joined address shows up as a failed listing.
    if (r.path != "/v1beta/openai/models") return StubReply{404, ""};
    return StubReply{200, R"({"data":[{"id":"models/gemini-2.5-pro"},{"id":"models/text-embedding-004"},
      {"id":"models/gemini-embedding-001"},{"id":"models/imagen-3"}]})"};
  });
  override_service_base_for_tests("gemini", server.base() + "/v1beta/openai/");
  auto models = list_gemini_api_models("gk-1");
  // Cleared before the assertions, because a failing ASSERT_TRUE leaves the test at once and would
  // carry the override into later tests.
  override_service_base_for_tests("gemini", "");
  ASSERT_TRUE(models);
  // The name alone does not decide: gemini-embedding-001 starts with gemini as well but is no chat
  // model.
  EXPECT_EQ(*models, std::vector<std::string>{"gemini-2.5-pro"});
  EXPECT_EQ(server.requests().at(0).headers.at("authorization"), "Bearer gk-1");

  LoopbackHttpServer garbage([](const StubRequest&) { return StubReply{200, "not json"}; });
  override_service_base_for_tests("gemini", garbage.base() + "/");
  EXPECT_FALSE(list_gemini_api_models("gk-1"));
  override_service_base_for_tests("gemini", "");
}

// The key follows GOOGLE_GEMINI_BASE_URL over TLS or to this computer only;
// a plain-HTTP address elsewhere is ignored for the standard service.
TEST(GeminiModels, BaseAddressFromTheEnvironmentOnlyOverTlsOrLoopback) {
  const auto answer = [](const StubRequest& r) {
    if (r.path != "/v1beta/openai/models") return StubReply{404, ""};
    return StubReply{200, R"({"data":[{"id":"models/gemini-2.5-pro"}]})"};
  };
  // Both servers give the same answer, so only their request counts tell which address was used.
  LoopbackHttpServer standard(answer), local(answer);
  override_service_base_for_tests("gemini", standard.base() + "/v1beta/openai/");
  // Cuts from the last colon on, so the text includes the colon and can be put straight behind a
  // host name.
  const std::string local_port = local.base().substr(local.base().rfind(':'));
  const struct {
    std::string base;
    size_t standard_requests, local_requests;
  } cases[] = {
      {"http://192.0.2.1:9", 1, 0},
      {"http://user@192.0.2.1:9/", 1, 0},
      {"ftp://127.0.0.1" + local_port, 1, 0},
      {"http://localhost" + local_port + "/", 0, 1},
      {"http://127.0.0.1" + local_port, 0, 1},
  };
  for (const auto& c : cases) {
    // The servers live through all rows and their request lists keep growing, so each row compares
    // the difference and not the total.
    const size_t standard_before = standard.requests().size(), local_before = local.requests().size();
    ::setenv("GOOGLE_GEMINI_BASE_URL", c.base.c_str(), 1);
    EXPECT_TRUE(list_gemini_api_models("gk-1")) << c.base;
    EXPECT_EQ(standard.requests().size() - standard_before, c.standard_requests) << c.base;
    EXPECT_EQ(local.requests().size() - local_before, c.local_requests) << c.base;
  }
  ::unsetenv("GOOGLE_GEMINI_BASE_URL");
  override_service_base_for_tests("gemini", "");
}

TEST(LocalEndpoint, LoopbackHttpOnly) {
  auto ollama = resolve_local_endpoint(json{{"method", "ollama"}});
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->text, "http://127.0.0.1:11434");
  // An empty endpoint counts as none, and each method then falls back to its own default port.
  EXPECT_EQ(resolve_local_endpoint(json{{"method", "tavren"}, {"endpoint", ""}})->text, "http://127.0.0.1:4724");
  for (const char* ok : {"http://localhost:11434", "http://[::1]:11434"})
    EXPECT_TRUE(resolve_local_endpoint(json{{"endpoint", ok}})) << ok;
  // One reason for refusal per address: https, a host that is not loopback, a user name, and a
  // query.
  for (const char* bad : {"https://127.0.0.1:11434", "http://10.0.0.2:11434", "http://u@127.0.0.1:1/",
                          "http://127.0.0.1:1/?q"}) {
    auto r = resolve_local_endpoint(json{{"endpoint", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Only credential-free HTTP loopback endpoints are supported");
  }
  // This text is no address at all, so it gets a different message from the addresses that are
  // refused.
  EXPECT_EQ(resolve_local_endpoint(json{{"endpoint", "::"}}).error().message, "Invalid local endpoint");
}

TEST(OllamaCheck, TagsBecomeModelsAndBadAnswersAreNamed) {
  LoopbackHttpServer server([](const StubRequest& r) {
    if (r.path != "/api/tags") return StubReply{404, ""};
    return StubReply{200, R"({"models":[{"name":"llama3:8b"},{"model":"x"},{"name":"qwen"}]})"};
  });
  // The path of the endpoint is dropped and /api/tags is asked for instead; this server answers
  // anything else with 404.
  auto result = check_ollama_connection(json{{"method", "ollama"}, {"endpoint", server.base() + "/ignored/path"}});
  ASSERT_TRUE(result) << result.error().message;
  // The entry that has only a model field is skipped, since names are read from name.
  EXPECT_EQ((*result)["models"], json({"llama3:8b", "qwen"}));
  EXPECT_EQ((*result)["capabilities"], json({"chat", "stream", "cancel"}));

  struct Case {
    StubReply reply;
    const char* message;
  } cases[] = {{{500, ""}, "Ollama rejected model discovery"},
               {{200, "garbage"}, "Invalid Ollama model response"},
               {{200, R"({"models":{}})"}, "No model catalog"},
               {StubReply{.close_only = true}, "Local Ollama is unavailable"}};
  for (const auto& c : cases) {
    LoopbackHttpServer bad([&](const StubRequest&) { return c.reply; });
    auto r = check_ollama_connection(json{{"method", "ollama"}, {"endpoint", bad.base()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  LoopbackHttpServer empty([](const StubRequest&) { return StubReply{200, R"({"models":[]})"}; });
  // An empty catalog is a valid answer here and stays an empty array, while the API key check
  // reports null for it.
  EXPECT_EQ((*check_ollama_connection(json{{"endpoint", empty.base()}}))["models"], json::array());
  EXPECT_EQ(deferred_tavren_result()["status"], "deferred");
}

}  // namespace
}  // namespace velmar::accounts
