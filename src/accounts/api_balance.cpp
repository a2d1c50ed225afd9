/*
 * Asks a provider's web API how much credit an API key has left and shapes the answer as an
 * account metadata record. query_api_balance reads the key under the workspace lock, lets the lock
 * go, then sends one request for DeepSeek or Moonshot and up to two for OpenRouter through
 * fetch_balance_json. Amounts become text in balance_text, and record_of assembles the result. A
 * service that fails yields failed_record, while an error Result is left for trouble with the
 * store or the key. The host table is shared state behind a mutex and is copied out before use.
 */
#include "accounts/api_balance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "accounts/account_commands.h"
#include "accounts/account_records.h"
#include "accounts/endpoints.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;

namespace {

// Guards g_hosts; the two accessors copy the whole struct under it, so no reference to the strings
// escapes the lock.
std::mutex g_hosts_mutex;
BalanceHosts g_hosts;


// Amounts beyond this are not money any service holds for one key; such an
// answer is treated as carrying no amount rather than printed digit by digit.
constexpr double kLargestAmount = 1e15;

// Gives null instead of text for NaN, infinity and oversized amounts; 12.5 with "USD" becomes
// "12.50 USD".
json balance_text(double amount, const std::string& currency) {
  if (!std::isfinite(amount) || std::fabs(amount) >= kLargestAmount) return nullptr;
  return fmt::format("{:.2f} {}", amount, currency);
}

std::optional<double> number_or_decimal_text(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  double parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be a number: "12.50" is accepted, "12.50 USD" and "" are not. from_chars
  // also reads "inf" and "nan", which balance_text then turns into null.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

// Needs a whole above zero, which both callers test first. Using 30 of 20 gives 150 and is clamped
// to 100.
double bounded_percent(double used, double whole) { return std::clamp(used / whole * 100.0, 0.0, 100.0); }

// The window's length and reset time stay null because the answers are not read for either.
json one_window(double used_percent) {
  return json::array({{{"primary", {{"usedPercent", used_percent}, {"windowDurationMins", nullptr}, {"resetsAt", nullptr}}}}});
}

json record_of(const json& limits, const json& balance) {
  return json{{"plan", nullptr},
              {"models", json::array()},
              {"modelCatalogStatus", "not-reported"},
              {"source", "The service's own balance or key endpoint"},
              {"limits", limits},
              {"limitsStatus", limits.empty() ? "not-reported" : "reported"},
              {"balance", balance}};
}

// Unlike record_of, carries limitsError and leaves out the balance key altogether.
json failed_record(const std::string& message) {
  return json{{"plan", nullptr},
              {"models", json::array()},
              {"modelCatalogStatus", "not-reported"},
              {"source", "The service's own balance or key endpoint"},
              {"limits", json::array()},
              {"limitsStatus", "not-reported"},
              {"limitsError", message}};
}

}  // namespace

BalanceHosts balance_hosts() {
  std::lock_guard lock(g_hosts_mutex);
  return g_hosts;
}

void set_balance_hosts(const BalanceHosts& hosts) {
  std::lock_guard lock(g_hosts_mutex);
  g_hosts = hosts;
}

// Any 2xx status counts as success. A refusal reports the status number but not the response body.
Result<json> fetch_balance_json(const std::string& address, const std::string& key) {
  auto client = build_local_http_client();
  if (!client) return fail("Network unavailable");
  HttpRequest request{address, {{"Authorization", "Bearer " + key}}, std::chrono::seconds(10)};
  auto response = client->get(request);
  if (!response) return fail("The service is unreachable");
  if (response->status < 200 || response->status > 299)
    return fail("Balance not available (HTTP " + std::to_string(response->status) + ")");
  json answer = parse_outside_json(response->body);
  if (answer.is_discarded()) return fail("Invalid answer from the service");
  return answer;
}

Result<json> query_api_balance(const AccountServices& services, const json& account) {
  const std::string provider = text_field(account, "provider");
  std::optional<std::string> key;
  {
    // The guard ends with this block, so a slow service cannot keep the workspace locked during
    // the requests. Since this runs before the provider test, a store error is returned even for a
    // service without a balance.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(read, read_api_key(guard->store(), text_field(account, "id")));
    key = std::move(*read);
  }
  if (provider != "deepseek" && provider != "moonshot" && provider != "openrouter")
    return failed_record("This service does not report a balance or limit");
  if (!key) return failed_record("No API key saved");
  const BalanceHosts hosts = balance_hosts();

  if (provider == "deepseek") {
    // From here on a failure is an ordinary record with its message in limitsError, so the caller
    // still has something to store or show.
    auto answer = fetch_balance_json(hosts.deepseek + "/user/balance", *key);
    if (!answer) return failed_record(answer.error().message);
    const json infos = member_or_null(*answer, "balance_infos");
    json balance = nullptr;
    // Reads the first entry alone; balances in further currencies are not added up.
    if (infos.is_array() && !infos.empty() && infos[0].is_object()) {
      const json currency = member_or_null(infos[0], "currency");
      if (auto amount = number_or_decimal_text(member_or_null(infos[0], "total_balance")))
        balance = balance_text(*amount, currency.is_string() ? currency.get<std::string>() : std::string());
    }
    return record_of(json::array(), balance);
  }
  if (provider == "moonshot") {
    auto answer = fetch_balance_json(hosts.moonshot + "/v1/users/me/balance", *key);
    if (!answer) return failed_record(answer.error().message);
    const json amount = member_or_null(member_or_null(*answer, "data"), "available_balance");
    // Accepts a JSON number and not decimal text, unlike the DeepSeek branch above.
    return record_of(json::array(), amount.is_number() ? balance_text(amount.get<double>(), "USD") : json(nullptr));
  }
  auto key_answer = fetch_balance_json(hosts.openrouter + "/api/v1/key", *key);
  if (!key_answer) return failed_record(key_answer.error().message);
  // Its failure is tolerated, because the credits serve as the fallback when the key has no limit
  // of its own.
  auto credits_answer = fetch_balance_json(hosts.openrouter + "/api/v1/credits", *key);
  const json key_data = member_or_null(*key_answer, "data");
  const json credits = credits_answer ? member_or_null(*credits_answer, "data") : json(nullptr);
  if (key_data.is_object()) {
    const json usage_value = member_or_null(key_data, "usage");
    const double usage = usage_value.is_number() ? usage_value.get<double>() : 0;
    const json limit = member_or_null(key_data, "limit");
    // The key's own limit takes precedence over the account's credits. A limit of 20 with a usage
    // of 5 gives 25 percent used and "15.00 USD"; usage beyond the limit shows "0.00 USD", not a
    // negative amount.
    if (limit.is_number() && limit.get<double>() > 0) {
      const double whole = limit.get<double>();
      return record_of(one_window(bounded_percent(usage, whole)), balance_text(std::max(whole - usage, 0.0), "USD"));
    }
  }
  if (credits.is_object()) {
    const json total = member_or_null(credits, "total_credits");
    const json spent = member_or_null(credits, "total_usage");
    const double whole = total.is_number() ? total.get<double>() : 0;
    const double used = spent.is_number() ? spent.get<double>() : 0;
    // Also keeps bounded_percent from dividing by zero when no credits were ever bought or the
    // field is missing.
    if (whole > 0)
      return record_of(one_window(bounded_percent(used, whole)), balance_text(std::max(whole - used, 0.0), "USD"));
  }
  return record_of(json::array(), nullptr);
}

}  // namespace velmar::accounts
