/*
 * Checks the rules for account records, service addresses and API keys by calling them on plain
 * JSON and strings, with no workspace or server. The larger tests are tables: a record comes from
 * base_codex or api, one row changes it or supplies its address, and the exact message or
 * resulting URL is compared. Since exact messages are compared, a row that breaks two rules also
 * fixes which one is reported first.
 */
#include "accounts/account_records.h"

#include <gtest/gtest.h>

namespace velmar::accounts {
namespace {

// The smallest record that validation accepts, as the unchanged first row of the table confirms,
// so a failure in another row comes from that row's own change.
json base_codex() { return {{"id", "acc-1"}, {"alias", "Work"}, {"method", "codex"}, {"provider", "openai"}}; }
// Without an endpoint the field is left out entirely rather than set to null, which is how the
// "local" row tests a missing address.
json api(std::string provider, std::optional<std::string> endpoint = std::nullopt) {
  json r = {{"id", "api-1"}, {"alias", "Key"}, {"method", "api"}, {"provider", provider}};
  if (endpoint) r["endpoint"] = *endpoint;
  return r;
}

// Success becomes an empty string, so passing and failing rows can share one comparison.
std::string message_of(const Result<void>& r) { return r ? "" : r.error().message; }

TEST(ValidateAccountRecord, FirstFailingRuleInOrder) {
  // Each euro sign takes three bytes in UTF-8, so 40 of them make 120 bytes and pass, while a 41st
  // makes 123 and fails. The alias limit therefore counts bytes, not characters.
  const std::string three_byte_40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC";  // €
    return s;
  }();
  // Some rows turn on a fine distinction. A token field is refused even when null, so its presence
  // alone counts, and a null execution is refused although a missing one passes. Microsoft with
  // gemini-cli breaks two rules and reports the unsupported provider, while openai with gemini-cli
  // is a known provider that merely does not match. Profile and execution limits depend on the
  // method: acp accepts any profile, and api ignores both fields, even a numeric profile.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* expected;
  } cases[] = {
      {"plain codex passes", [](json&) {}, ""},
      {"80-char id passes", [](json& r) { r["id"] = std::string(80, 'a'); }, ""},
      {"81-char id", [](json& r) { r["id"] = std::string(81, 'a'); }, "Invalid account identifier"},
      {"dot in id", [](json& r) { r["id"] = "a.b"; }, "Invalid account identifier"},
      {"non-ASCII id", [](json& r) { r["id"] = "\xC3\xA9"; }, "Invalid account identifier"},
      {"slash in id", [](json& r) { r["id"] = "a/b"; }, "Invalid account identifier"},
      {"blank alias", [](json& r) { r["alias"] = "   "; }, "Provide an account alias"},
      {"unicode-space alias", [](json& r) { r["alias"] = "\xE2\x80\x83"; }, "Provide an account alias"},
      {"120-byte alias", [&](json& r) { r["alias"] = three_byte_40; }, ""},
      {"123-byte alias", [&](json& r) { r["alias"] = three_byte_40 + "\xE2\x82\xAC"; }, "Provide an account alias"},
      {"token null", [](json& r) { r["token"] = nullptr; }, "Keys are stored separately, never in account metadata"},
      {"apiKey", [](json& r) { r["apiKey"] = "sk-x"; }, "Keys are stored separately, never in account metadata"},
      {"no method", [](json& r) { r.erase("method"); }, "This connection method is not implemented yet"},
      {"odd method", [](json& r) { r["method"] = "ssh"; }, "This connection method is not implemented yet"},
      {"unknown provider first", [](json& r) { r["method"] = "gemini-cli"; r["provider"] = "microsoft"; },
       "Unsupported provider"},
      {"mismatch", [](json& r) { r["method"] = "gemini-cli"; }, "Provider and connection method do not match"},
      {"shared profile", [](json& r) { r["profile"] = "shared"; }, "Invalid account profile"},
      {"numeric profile", [](json& r) { r["profile"] = 1; }, "Invalid account profile"},
      {"default profile", [](json& r) { r["profile"] = "default"; }, ""},
      {"execution full", [](json& r) { r["execution"] = "full"; }, "Unsupported execution mode"},
      {"execution null", [](json& r) { r["execution"] = nullptr; }, "Unsupported execution mode"},
      {"execution project-read", [](json& r) { r["execution"] = "project-read"; }, ""},
      {"acp wrong provider", [](json& r) { r["method"] = "acp"; }, "Unsupported provider"},
      {"acp any profile", [](json& r) { r["method"] = "acp"; r["provider"] = "acp"; r["profile"] = "x"; }, ""},
      {"api any execution", [](json& r) { r = api("deepseek"); r["execution"] = "full"; r["profile"] = 3; }, ""},
  };
  for (const auto& c : cases) {
    json record = base_codex();
    c.change(record);
    EXPECT_EQ(message_of(validate_account_record(record)), c.expected) << c.name;
  }
}

TEST(ResolveProviderEndpoint, ServiceTableAndAddressRules) {
  struct Case {
    json record;
    const char* expected_url;  // empty when a message is expected
    const char* message;
  } cases[] = {
      {api("deepseek"), "https://api.deepseek.com/v1/", ""},
      {api("openrouter"), "https://openrouter.ai/api/v1/", ""},
      {api("local"), "", "Enter the address of the service"},
      {api("local", "http://127.0.0.1:1234/v1"), "http://127.0.0.1:1234/v1/", ""},
      {api("local", "http://localhost:1234/v1"), "http://localhost:1234/v1/", ""},
      {api("local", "http://[::1]:1234/v1/"), "http://[::1]:1234/v1/", ""},
      {api("local", "https://127.0.0.1:1234/v1"), "", "A home assistant must run on this computer, e.g. http://127.0.0.1:1234/v1"},
      {api("local", "http://192.168.1.20:1234/v1"), "", "A home assistant must run on this computer, e.g. http://127.0.0.1:1234/v1"},
      {api("custom", "http://127.0.0.1:8080/v1"), "", "A service on the internet must use https://"},
      {api("custom", "https://models.example.com/v1"), "https://models.example.com/v1/", ""},
      {api("custom", "https://user@models.example.com/v1"), "", "The address must not contain a name, password or query"},
      {api("custom", "https://:pw@models.example.com/v1"), "", "The address must not contain a name, password or query"},
      {api("custom", "https://models.example.com/v1?"), "", "The address must not contain a name, password or query"},
      {api("custom", "https://models.example.com/v1?a=1"), "", "The address must not contain a name, password or query"},
      {api("custom", " https://models.example.com/v1\n"), "https://models.example.com/v1/", ""},
      {api("custom", "https://models.example.com/v1#frag"), "https://models.example.com/v1/", ""},
      {api("custom", "not a url"), "", "Enter the address of the service"},
      {api("custom", "https://"), "", "Enter the address of the service"},
      {api("mistral-x"), "", "Unsupported provider"},
      {json{{"provider", 3}}, "", "Unsupported provider"},
  };
  for (const auto& c : cases) {
    auto url = resolve_provider_endpoint(c.record);
    // Tests the first character: an empty string starts with the terminating zero, which marks a
    // row that expects a message.
    if (*c.expected_url) {
      ASSERT_TRUE(url) << c.record.dump() << ": " << url.error().message;
      EXPECT_EQ(url->text, c.expected_url);
    } else {
      ASSERT_FALSE(url) << c.record.dump();
      EXPECT_EQ(url.error().message, c.message) << c.record.dump();
    }
  }
  // Every known service resolves to https on its own host, ending in "/".
  for (const auto& id : known_service_ids()) {
    auto url = resolve_provider_endpoint(api(id));
    ASSERT_TRUE(url) << id;
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->text.back(), '/');
  }
  // The loop above would also pass on an empty list, so the count is fixed here and has to change
  // whenever a service is added or removed.
  EXPECT_EQ(known_service_ids().size(), 19u);
}

TEST(NormalizeApiKey, TrimsAndRefusesInnerSpaceAndLongKeys) {
  EXPECT_EQ(normalize_api_key("  sk-abc \n").value(), "sk-abc");
  EXPECT_EQ(normalize_api_key("").value(), "");
  EXPECT_EQ(normalize_api_key(std::string(1000, 'k')).value(), std::string(1000, 'k'));
  // One key is a character too long; the others hold a space, a newline and a UTF-8 no-break space
  // between other characters, where trimming cannot remove them. The last literal is split in two
  // because "b" is a hex digit and would otherwise be read as part of the \xA0 escape.
  for (const std::string& bad : {std::string(1001, 'k'), std::string("sk-a b"), std::string("sk-a\nb"),
                                std::string("sk-a\xC2\xA0" "b")}) {
    auto r = normalize_api_key(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "This does not look like an API key");
    EXPECT_EQ(r.error().message.find("sk-a"), std::string::npos);  // the key never shows in the message
  }
}

TEST(ClaudeCodeModelNames, FixedNamesThenExtraModelIds) {
  // The number 5 and the entry whose id is 7 are skipped without failing the call, and the usable
  // ids keep their order after the four fixed names.
  json record = {{"extraModels", json::array({json{{"id", "opus-4"}}, 5, json{{"id", 7}}, json{{"id", "x"}}})}};
  EXPECT_EQ(claude_code_model_names(record), (std::vector<std::string>{"opus", "sonnet", "haiku", "fable", "opus-4", "x"}));
}

TEST(AccountForWindow, DropsSecretFieldsAndTellsWhetherAKeyIsSaved) {
  // Validation refuses records with apiKey or token, yet the window's copy must drop them too if a
  // record holds them anyway. Whether a key is saved is passed in as the second argument, since
  // keys are stored apart from the record.
  json shown = account_for_window(json{{"id", "a"}, {"apiKey", "sk-live"}, {"token", "t"}, {"alias", "A"}}, true);
  EXPECT_FALSE(shown.contains("apiKey"));
  EXPECT_FALSE(shown.contains("token"));
  EXPECT_EQ(shown["hasApiKey"], true);
  EXPECT_EQ(shown["alias"], "A");
}

}  // namespace
}  // namespace velmar::accounts
