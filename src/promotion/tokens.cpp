/*
 * Hands out an account's stored access token, or trades its refresh token for a new one when the
 * stored one is close to expiry. A call takes the account's in-process mutex, then its lock file,
 * and reads the stored record after both, so a caller that had to wait sees what the previous
 * holder saved. The workspace lock is taken separately for store access and is free during network
 * requests.
 */
#include "promotion/tokens.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "base/digest.h"
#include "base/json_members.h"
#include "promotion/accounts.h"
#include "promotion/oauth_readers.h"
#include "promotion/service_http.h"
#include "promotion/services.h"
#include "promotion/signin.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLockFileWait{95};
constexpr std::chrono::milliseconds kLockFileRetry{100};
// In seconds. At time 1000 a token expiring at 1061 is still handed out, one expiring at 1060 is
// refreshed.
constexpr uint64_t kRefreshMargin = 60;

// An exclusive flock on the account's lock file, released when it closes.
class LockFile {
 public:
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<void> take(const std::filesystem::path& path) {
    const auto started = Clock::now();
    while (true) {
      // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which would
      // hold the lock beyond our close. O_NOFOLLOW makes the open fail when the lock file's name
      // is a symbolic link.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0) return fail("Cannot lock service authorization");
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
      ::close(fd_);
      // After a timeout the destructor still runs; without this reset it would close the old
      // number again, which another thread may have been given by then.
      fd_ = -1;
      if (Clock::now() - started > kLockFileWait) return fail("Another service authorization is still running; try again");
      std::this_thread::sleep_for(kLockFileRetry);
    }
  }

 private:
  int fd_ = -1;
};

Result<Json> read_account(const health::WorkspaceServices& services, const std::string& id) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::settings, id));
  return *record ? std::move(**record) : Json();
}

// Expects the caller to hold both account locks. The token returned is read back from the store,
// not taken from the answer, so success means it was saved.
Result<std::string> refresh_tokens(const health::WorkspaceServices& services, const Json& record) {
  const Json* tokens = json_member(record, "tokens");
  const std::string* refresh = tokens ? json_string(*tokens, "refresh_token") : nullptr;
  if (refresh == nullptr) return fail("This service requires authorization again");
  VELMAR_TRY(provider, service_provider(json_text(record, "service")));
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "refresh_token"},
                                                             {"refresh_token", *refresh},
                                                             {"client_id", json_text(record, "clientId")}};
  if (const std::string secret = json_text(record, "clientSecret"); !secret.empty())
    fields.emplace_back("client_secret", secret);
  ServiceRequest request{"POST", service_endpoints(*provider).token,
                         {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
                         form_body(fields)};
  auto answer = send_service_request(request, kMaxServiceAnswer);
  if (!answer) {
    if (answer.error() == SendFailure::no_client) return fail("Service networking unavailable");
    return fail("Authorization service unavailable");
  }
  VELMAR_TRY(json, read_service_json(*answer));
  {
    // The workspace lock ends with this block because read_account takes it again. `record` is the
    // account as it was before the request, which lets the store step refuse the new tokens if the
    // account changed meanwhile.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(store_authorized_tokens(guard->store(), record, *json));
  }
  VELMAR_TRY(after, read_account(services, json_text(record, "id")));
  auto token = stored_access_token(*after);
  if (!token) return fail("Authorization refresh did not persist");
  return *token;
}

}  // namespace

Result<std::string> get_service_access_token(const health::WorkspaceServices& services, const Json& account) {
  const std::string* id = json_string(account, "id");
  if (id == nullptr) return fail("Missing connection");
  if (!services.key_locks) return fail("Service authorization unavailable");
  // `account_lock` is declared before `hold`, so the mutex outlives its guard. Threads of this
  // process wait here without polling; the lock file then settles the order between processes.
  std::shared_ptr<std::mutex> account_lock = services.key_locks->get("promotion-oauth:" + *id);
  std::lock_guard hold(*account_lock);
  const std::filesystem::path folder = services.root / "promotion-oauth-locks";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Authorization storage unavailable");
  // Other local users have no business with the lock files.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  LockFile lock_file;
  // The hash turns any id into a fixed-length file name without path separators.
  VELMAR_TRY_VOID(lock_file.take(folder / (sha256_hex(*id) + ".lock")));
  VELMAR_TRY(record, read_account(services, *id));
  // The stored revision must match the caller's copy; when both lack one they compare as null and
  // match.
  if (!record->is_object() || json_member_or_null(*record, "revision") != json_member_or_null(account, "revision") ||
      json_text(*record, "status") != "authorized")
    return fail("Reconnect this service account");
  if (const Json* tokens = json_member(*record, "tokens")) {
    const auto expires = json_whole(*tokens, "expiresAt");
    const auto token = json_text_if(*tokens, "access_token");
    if (expires && token && *expires > store::unix_now_secs() + kRefreshMargin) return *token;
  }
  return refresh_tokens(services, *record);
}

// Both account locks are already released when the identity request goes out, since they are
// locals of get_service_access_token.
Result<Json> fetch_service_identity(const health::WorkspaceServices& services, const Json& account) {
  VELMAR_TRY(token, get_service_access_token(services, account));
  VELMAR_TRY(provider, service_provider(json_text(account, "service")));
  const IdentityRequest target = identity_request(*provider, json_text(account, "service"));
  ServiceRequest request{target.method, target.url, {"Authorization: Bearer " + *token, "Accept: application/json"}, {}};
  auto answer = send_service_request(request, kMaxServiceAnswer);
  if (!answer) {
    if (answer.error() == SendFailure::no_client) return fail("Service networking unavailable");
    return fail("Account check unavailable");
  }
  VELMAR_TRY(json, read_service_json(*answer));
  return read_identity(*json);
}

}  // namespace velmar::promotion
