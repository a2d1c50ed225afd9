/*
 * Brings stored accounts up to date in passes driven by a timer. A pass copies the account list
 * under the workspace lock, releases it, and then sends each account to the step that suits its
 * method. Because records can change while a request runs, the model list step reads the account
 * again afterwards and drops its result if the connection or key differs. The timer is armed again
 * only when a timed pass has ended, and setting the stop flag ends the cycle.
 */
#include "accounts/account_refresh.h"

#include <cstdlib>
#include <algorithm>

#include <boost/asio/post.hpp>

#include "health/async_runtime.h"
#include "accounts/account_commands.h"
#include "accounts/acp_model_options.h"
#include "accounts/account_identity.h"
#include "accounts/account_records.h"
#include "base/json_limits.h"
#include "accounts/endpoints.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;

namespace {


// Each failure, including an answer without any model ids, gives no value, so the caller leaves
// the stored list alone instead of emptying it. Only a "local" provider may be asked without a
// key.
std::optional<std::vector<std::string>> offered_api_models(const json& record, const std::optional<std::string>& key) {
  const std::string provider = text_field(record, "provider");
  if (!key && provider != "local") return std::nullopt;
  auto endpoint = resolve_provider_endpoint(record);
  if (!endpoint) return std::nullopt;
  auto client = build_local_http_client();
  if (!client) return std::nullopt;
  HttpRequest request;
  request.url = endpoint->join("models");
  request.timeout = std::chrono::seconds(10);
  if (key) add_provider_auth_headers(request, provider, *key);
  auto response = client->get(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  const json body = parse_outside_json(response->body);
  if (body.is_discarded()) return std::nullopt;
  auto ids = collect_model_ids(body);
  if (ids.empty()) return std::nullopt;
  return ids;
}

}  // namespace

AccountRefresher::AccountRefresher(AccountServices services, boost::asio::io_context& context,
                                   AccountRefreshOptions options)
    : services_(std::move(services)), timer_(context), options_(std::move(options)) {}

AccountRefresher::~AccountRefresher() { stopping_ = true; }

std::int64_t AccountRefresher::now() const {
  if (options_.now) return options_.now();
  return static_cast<std::int64_t>(store::unix_now_secs());
}

// Even with no delay the pass goes through the timer, so this returns without waiting for it.
void AccountRefresher::start() { schedule(std::chrono::milliseconds(0)); }

void AccountRefresher::schedule(std::chrono::milliseconds delay) {
  if (stopping_) return;
  timer_.expires_after(delay);
  // The waiting timer holds only a weak pointer and so does not keep the refresher alive. The
  // object must be owned by a shared_ptr; otherwise the pointer is empty and no pass runs.
  std::weak_ptr<AccountRefresher> weak = weak_from_this();
  timer_.async_wait([weak](const boost::system::error_code& ec) {
    // Cancelling the timer arrives here as an error, which ends the cycle.
    if (ec) return;
    auto self = weak.lock();
    if (!self || self->stopping_) return;
    // A pass blocks on programs and the network: it takes a runtime thread
    // of its own rather than the timer's completion.
    auto spawned = shared_runtime().spawn([self] {
      self->run_pass();
      // The interval counts from the end of a pass: with 60 s and a pass of 20 s, passes start
      // about 80 s apart. The captured shared_ptr keeps the object alive until then.
      self->schedule(self->options_.interval);
    });
    // Without this, one failed spawn would end the refresh for good.
    if (!spawned) self->schedule(self->options_.interval);
  });
}

void AccountRefresher::stop(std::chrono::milliseconds wait) {
  // Set before the cancel is posted, so a pass that ends in between does not arm the timer again.
  stopping_ = true;
  // A steady_timer may not be used from several threads at once, so the cancel is posted to the
  // timer's executor.
  boost::asio::post(timer_.get_executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timer_.cancel();
  });
  std::unique_lock lock(pass_mutex_);
  // Returns at once when no pass is running, and after `wait` even if one still is.
  pass_done_.wait_for(lock, wait, [this] { return !in_pass_; });
}

void AccountRefresher::run_pass() {
  {
    // Both flags are tested under the mutex, so of two simultaneous calls one does the work and
    // the other returns without being counted.
    std::lock_guard lock(pass_mutex_);
    if (in_pass_ || stopping_) return;
    in_pass_ = true;
  }
  std::vector<json> accounts;
  {
    // The lock is released at the end of this block, before the steps that take it themselves. If
    // locking or listing fails, the pass goes on with no accounts and still counts.
    auto guard = store::lock_workspace(services_.store);
    if (guard) {
      if (auto listed = store::list_entities(guard->store(), store::EntityKind::accounts)) accounts = std::move(*listed);
    }
  }
  for (const json& listed : accounts) {
    if (stopping_) break;
    if (!listed.is_object()) continue;
    // Comes before the status test, so accounts that are not connected are converted too.
    convert_acp_model_list(listed);
    if (member_or_null(listed, "status") != "connected" || !listed["id"].is_string()) continue;
    const std::string method = text_field(listed, "method");
    if (method == "gemini-cli" || method == "api") refresh_model_list(listed);
    else if (method == "codex" || method == "claude-code" || is_antigravity_account(listed)) refresh_metadata(listed);
  }
  ++passes_;
  {
    // Cleared under the mutex so that stop cannot miss the change between testing the flag and
    // going to sleep.
    std::lock_guard lock(pass_mutex_);
    in_pass_ = false;
  }
  pass_done_.notify_all();
}

// ACP accounts once stored the agent's model ids as they came, effort tags
// and all ("alpha-high"); such a list becomes the model names and their
// effort levels. A list without tags stays as it is.
void AccountRefresher::convert_acp_model_list(const json& listed) {
  // True when there is nothing to convert: another method, a modelEfforts object already present,
  // no model array, or no tags in it. It is asked again on the fresh record, which may have
  // changed since the listing.
  const auto untagged = [](const json& account) {
    const json models = member_or_null(account, "models");
    return text_field(account, "method") != "acp" || member_or_null(account, "modelEfforts").is_object() ||
           !models.is_array() || parse_acp_model_options({{"availableModels", to_model_id_entries(models)}}).efforts.empty();
  };
  if (untagged(listed) || !listed["id"].is_string()) return;
  // Converted from the record as it is now, so an edit since the listing stays.
  auto guard = store::lock_workspace(services_.store);
  if (!guard) return;
  auto current = store::read_entity(guard->store(), store::EntityKind::accounts, listed["id"].get<std::string>());
  if (!current || !*current || untagged(**current)) return;
  json updated = std::move(**current);
  const AcpModelOptions options =
      parse_acp_model_options({{"availableModels", to_model_id_entries(member_or_null(updated, "models"))}});
  updated["models"] = options.names;
  updated["modelEfforts"] = options.efforts;
  (void)store::write_entity(guard->store(), store::EntityKind::accounts, updated);
}

void AccountRefresher::refresh_model_list(const json& listed) {
  const std::string id = listed["id"].get<std::string>();
  // The attempt times live in memory only, and in_pass_ keeps the map to one thread at a time.
  // After an attempt at 1000, passes up to 4599 skip the account and 4600 tries again; a clock set
  // back gives an age of 0.
  const std::int64_t at = std::max<std::int64_t>(0, now());
  if (auto it = model_refresh_attempts_.find(id);
      it != model_refresh_attempts_.end() && std::max<std::int64_t>(0, at - it->second) < 3600)
    return;
  model_refresh_attempts_[id] = at;  // a failed attempt waits an hour too
  if (!services_.key_locks) return;
  // The account's key lock is taken before the workspace lock and held across the request. Code
  // that needs both must keep this order, or two threads could block each other.
  const auto gate = services_.key_locks->get(id);
  std::lock_guard gate_lock(*gate);
  json record;
  std::optional<std::string> key;
  {
    auto guard = store::lock_workspace(services_.store);
    if (!guard) return;
    auto read = store::read_entity(guard->store(), store::EntityKind::accounts, id);
    if (!read || !*read) return;
    record = std::move(**read);
    auto saved = read_api_key(guard->store(), id);
    // A failed read ends the attempt, while an account with no saved key goes on with an empty
    // optional, as a "local" provider may need none.
    if (!saved) return;
    key = std::move(*saved);
  }
  std::optional<std::vector<std::string>> offered;
  if (text_field(record, "method") == "gemini-cli") {
    if (!key) return;
    offered = list_gemini_api_models(*key);
  } else {
    offered = offered_api_models(record, key);
  }
  if (!offered || stopping_) return;
  auto guard = store::lock_workspace(services_.store);
  if (!guard) return;
  auto current = store::read_entity(guard->store(), store::EntityKind::accounts, id);
  // The models belong to the connection that was asked. If, say, the endpoint was edited during
  // the request, the digests differ and the result is dropped.
  if (!current || !*current || account_binding_digest(**current) != account_binding_digest(record)) return;
  auto key_now = read_api_key(guard->store(), id);
  // Covers a key that was added, replaced or removed in the meantime.
  if (!key_now || *key_now != key) return;
  // Merged with the list as it is now, not as it was before the request, so an edit made meanwhile
  // is not overwritten.
  const json merged = json(merge_model_order(member_or_null(**current, "models"), *offered));
  if (merged == member_or_null(**current, "models")) return;
  json updated = std::move(**current);
  updated["models"] = merged;
  (void)store::write_entity(guard->store(), store::EntityKind::accounts, updated);
}

// The hourly limit here comes from the stored observation, so unlike the model list attempts it
// outlasts a restart. A changed binding, or an observation that is missing or unreadable, makes
// the refresh due at once.
void AccountRefresher::refresh_metadata(const json& listed) {
  const std::string id = listed["id"].get<std::string>();
  json observation;
  {
    auto guard = store::lock_workspace(services_.store);
    if (!guard) return;
    auto read = store::read_entity(guard->store(), store::EntityKind::settings, "account-observation:" + id);
    if (read && *read) observation = std::move(**read);
  }
  const json binding = member_or_null(observation, "binding");
  const json at = member_or_null(observation, "lastAttemptAt");
  if (binding.is_string() && binding.get<std::string>() == account_binding_digest(listed) && at.is_number_unsigned() &&
      std::max<std::int64_t>(0, now() - at.get<std::int64_t>()) < 3600)
    return;
  (void)refresh_account_metadata_with_timeout(services_, id, false, options_.timing);
}

// Only the first call's services are used; later calls get the same refresher and their argument
// is ignored.
std::shared_ptr<AccountRefresher> spawn_account_metadata_refresh(const AccountServices& services) {
  static std::once_flag once;
  static std::shared_ptr<AccountRefresher> refresher;
  std::call_once(once, [&] {
    refresher = std::make_shared<AccountRefresher>(services, shared_runtime().context(), AccountRefreshOptions{});
    refresher->start();
    // Stopped before the runtime goes: no pass starts after exit begins. The
    // window ends with quick_exit (no destructors under working threads), the
    // other modes with exit, so the stop is registered for both.
    static constexpr auto stop = [] {
      // The wait is bounded, so a pass stuck on a slow request holds up the exit by about two
      // seconds at most.
      if (refresher) refresher->stop(std::chrono::seconds(2));
    };
    // Both functions take a plain function pointer, which the lambda can become because it
    // captures nothing and reaches the refresher as a static.
    std::atexit(stop);
    std::at_quick_exit(stop);
  });
  return refresher;
}

}  // namespace velmar::accounts
