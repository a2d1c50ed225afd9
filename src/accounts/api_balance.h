#pragma once
// The money or credit left on an API-key account, for the services that
// publish it (DeepSeek, Moonshot, OpenRouter), as the account's metadata
// record: a balance text and, with a credit limit, one usage window.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"

namespace velmar::accounts {

// The services' own API hosts ("https://host", no trailing "/"); tests
// point them at loopback stand-ins.
struct BalanceHosts {
  std::string deepseek = "https://api.deepseek.com";
  std::string moonshot = "https://api.moonshot.ai";
  std::string openrouter = "https://openrouter.ai";
};
BalanceHosts balance_hosts();
void set_balance_hosts(const BalanceHosts& hosts);

// One GET with the key as a bearer token (10 s): the parsed answer or the
// user's message.
Result<nlohmann::json> fetch_balance_json(const std::string& address, const std::string& key);

// The record (with `balance` or `limitsError`); a message only when the
// store or the key cannot be read. Blocking; takes the workspace lock only
// to read the key.
Result<nlohmann::json> query_api_balance(const AccountServices& services, const nlohmann::json& account);

}  // namespace velmar::accounts
