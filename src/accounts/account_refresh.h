#pragma once
// The background refresh of the accounts: once a pass (every 60 s) an ACP
// account's old model list with effort tags becomes models and effort
// levels, and for the connected accounts the model lists of Gemini CLI and
// API-key accounts (at most hourly per account) and the metadata of Codex,
// Claude Code and Antigravity accounts (at most hourly per stored attempt).
// It runs on the shared runtime with a timer of its own and never holds the
// workspace lock across a request or a program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "accounts/metadata_query.h"
#include "accounts/services.h"

namespace velmar::accounts {

struct AccountRefreshOptions {
  std::chrono::milliseconds interval{std::chrono::seconds(60)};
  std::function<std::int64_t()> now;  // whole seconds since the epoch; the system clock when empty
  MetadataRefreshTiming timing;
};

class AccountRefresher : public std::enable_shared_from_this<AccountRefresher> {
 public:
  AccountRefresher(AccountServices services, boost::asio::io_context& context, AccountRefreshOptions options);
  ~AccountRefresher();

  // The first pass starts at once, the next one an interval after each.
  void start();
  // No new pass starts; a pass under way ends after its current account
  // (waited for up to `wait`).
  void stop(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // One pass over every account (also what the timer runs).
  void run_pass();
  std::uint64_t passes() const { return passes_; }

 private:
  void schedule(std::chrono::milliseconds delay);
  std::int64_t now() const;
  void convert_acp_model_list(const nlohmann::json& listed);
  void refresh_model_list(const nlohmann::json& listed);
  void refresh_metadata(const nlohmann::json& listed);

  AccountServices services_;
  boost::asio::steady_timer timer_;
  AccountRefreshOptions options_;
  std::map<std::string, std::int64_t> model_refresh_attempts_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> passes_{0};
  std::mutex pass_mutex_;
  std::condition_variable pass_done_;
  bool in_pass_ = false;
};

// Starts the process's refresher on the shared runtime (once); it is
// stopped at exit.
std::shared_ptr<AccountRefresher> spawn_account_metadata_refresh(const AccountServices& services);

}  // namespace velmar::accounts
