/*
 * Signs one stored account in with the OAuth authorization-code flow and PKCE, through the browser
 * and a loopback listener. Starting binds the port, stores the account as not connected under a
 * new revision, registers a session, hands the listener to a detached thread and opens the
 * browser. The thread waits for the matching callback, trades its code for tokens and stores them
 * if the account's revision is unchanged. Callers follow or cancel the attempt by session id. A
 * session's mutex is taken after the registry's and before the workspace lock, an order that new
 * code must keep.
 */
#include "promotion/signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json_members.h"
#include "platform/system_open.h"
#include "promotion/accounts.h"
#include "promotion/oauth_readers.h"
#include "promotion/service_http.h"
#include "promotion/services.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::promotion {
namespace {

using Clock = std::chrono::steady_clock;
// Limits the wait for the callback only; the token exchange that follows has its own timeout.
constexpr std::chrono::seconds kSignInLimit{300};
// The longest an idle listener sleeps before it looks again for a cancel or the time limit.
constexpr std::chrono::milliseconds kPollStep{250};
constexpr std::chrono::seconds kExchangeTimeout{60};
// A browser sends its request at once; a connection that does not is dropped.
constexpr int kRequestReadMs = 2000;

// Shared by the registry and the listener thread. The status starts as "waiting" and ends as
// "connected", "failed" or "cancelled"; read or change it only with the mutex held.
struct Session {
  std::mutex mutex;
  Json state;  // id, status, accountId, error
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Session>> sessions;
  // Counts listener threads that have not finished, including those whose session is already
  // cancelled, so it can differ from the number of waiting sessions.
  int listeners = 0;
  std::condition_variable ended;
};

// Allocated once and never destroyed, because a detached listener thread may still use it while
// the process shuts down.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::string uuid_hex() {
  std::string id = new_uuid();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Turns each pair of digits into one byte, so "4a6f" becomes the two bytes 0x4a and 0x6f. A last
// unpaired digit is ignored, and std::stoi throws on a pair that does not start with a hex digit.
std::string hex_to_bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Owns one descriptor and closes it on destruction; -1 means none. It can be moved but not copied,
// so two owners never close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping gives the old descriptor to the right-hand side. Assigning a temporary Fd() therefore
  // closes the old one at the end of that statement, which is how the listener and client are
  // closed early below.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns an empty Fd on any failure. A port already held by another listener fails in bind, and
// this is what limits sign-ins to one at a time.
Fd bind_callback_listener() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fd();
  int yes = 1;
  // Connections of an earlier sign-in left in TIME_WAIT must not block a new one.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(callback_port()));
  // Bound to the loopback address only, so other machines cannot connect to the callback port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0)
    return Fd();
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away: its page does not matter
    sent += static_cast<size_t>(n);
  }
}

void answer_browser(int fd, int status, std::string_view body, bool no_store) {
  const char* reason = status == 200 ? "OK" : status == 405 ? "Method Not Allowed" : "Bad Request";
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (!body.empty()) response += "Content-Type: text/plain; charset=utf-8\r\n";
  if (no_store) response += "Cache-Control: no-store\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  response += body;
  send_all(fd, response);
}

// The head of one request (up to its blank line), read within a short time.
std::optional<std::string> read_head(int fd) {
  std::string head;
  // One deadline covers the whole head, so a client that sends a byte at a time cannot stretch the
  // wait.
  const auto until = Clock::now() + std::chrono::milliseconds(kRequestReadMs);
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so the head can pass the limit by at most one buffer of 4096 bytes
    // before it is given up.
    if (head.size() > kMaxCallbackHead) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(n));
  }
  return head;
}

// Everything the listener thread needs, owned by that thread once it starts; only the session is
// shared. The state goes out in the browser's address, while the verifier stays here until the
// exchange. The account is the copy whose revision was just stored.
struct ListenerContext {
  Fd listener;
  std::string state, verifier;
  Json account;
  health::WorkspaceServices services;
  std::shared_ptr<Session> session;
};

bool cancelled(Session& session) {
  std::lock_guard lock(session.mutex);
  return json_text(session.state, "status") == "cancelled";
}

// The code for tokens at the provider's token endpoint; the answer's JSON.
Result<Json> exchange_code(const ListenerContext& context, const std::string& code) {
  VELMAR_TRY(provider, service_provider(json_text(context.account, "service")));
  // The redirect address must equal the one in the authorize request, and the verifier must be the
  // one whose hash was sent there as the challenge; otherwise the provider refuses the code.
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                             {"client_id", json_text(context.account, "clientId")},
                                                             {"redirect_uri", redirect_uri()},
                                                             {"code", code},
                                                             {"code_verifier", context.verifier}};
  // Applications registered without a secret rely on PKCE alone, so the field is left out rather
  // than sent empty.
  if (const std::string secret = json_text(context.account, "clientSecret"); !secret.empty())
    fields.emplace_back("client_secret", secret);
  ServiceRequest request{"POST", service_endpoints(*provider).token,
                         {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
                         form_body(fields)};
  auto answer = send_service_request(request, kMaxTokenAnswer, kExchangeTimeout);
  if (!answer) {
    if (answer.error() == SendFailure::no_client) return fail("Authorization service unavailable");
    return fail("Authorization exchange unavailable");
  }
  // The status is judged before the body, so a refusal is reported by its HTTP number even when
  // its body was cut short.
  if (answer->status < 200 || answer->status > 299)
    return fail("Authorization exchange failed (HTTP " + std::to_string(answer->status) +
                "). Check app configuration and permissions.");
  if (answer->over_limit) return fail("Authorization response too large");
  if (answer->interrupted) return fail("Authorization response interrupted");
  std::string problem;
  auto json = read_token_answer(answer->body, &problem);
  if (!json) return fail(problem);
  return std::move(*json);
}

// Ends at the first accepted or declined callback, a cancel, the time limit or a listener error.
// Malformed or refused requests are answered and the wait goes on, so a stray local connection
// does not end the sign-in.
Result<void> listen_and_exchange(ListenerContext& context) {
  const auto started = Clock::now();
  while (true) {
    if (cancelled(*context.session)) return fail("Authorization cancelled");
    if (Clock::now() - started > kSignInLimit) return fail("Authorization timed out; try connecting again");
    pollfd p{context.listener.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
    // A signal may interrupt poll; that counts as an empty step, and the loop checks for cancel
    // and timeout again.
    if (ready < 0 && errno != EINTR) return fail("Authorization callback unavailable");
    if (ready <= 0) continue;
    Fd client(::accept4(context.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    auto head = read_head(client.get());
    auto line = head ? read_request_line(*head) : std::nullopt;
    if (!line) {
      answer_browser(client.get(), 400, {}, false);
      continue;
    }
    // The state made for this attempt is passed in, so the callback can be tied to the sign-in
    // that was started here.
    CallbackVerdict verdict = judge_callback(line->method, line->target, context.state);
    if (verdict.outcome == CallbackOutcome::not_allowed) {
      answer_browser(client.get(), 405, {}, false);
      continue;
    }
    if (verdict.outcome == CallbackOutcome::refused) {
      answer_browser(client.get(), 400, {}, false);
      continue;
    }
    if (verdict.outcome == CallbackOutcome::declined) {
      answer_browser(client.get(), 200, "Authorization was declined. Return to Velmar.", true);
      return fail("Authorization was declined");
    }
    // Sent before the exchange, so the page cannot tell the outcome and points the user back to
    // the application. Closing the client next ends the connection instead of leaving the browser
    // waiting for up to 60 seconds.
    answer_browser(client.get(), 200, "Authorization received. Return to Velmar to see the result.", true);
    client = Fd();
    // The port is given back before the exchange: no later callback is taken.
    context.listener = Fd();
    VELMAR_TRY(answer, exchange_code(context, verdict.code));
    // Held from this check until the status is set, so a cancel cannot slip in between and find
    // tokens stored. A cancel made during the exchange is seen here, and the new tokens are
    // dropped.
    std::lock_guard session_lock(context.session->mutex);
    if (json_text(context.session->state, "status") == "cancelled") return fail("Authorization cancelled");
    VELMAR_TRY(guard, store::lock_workspace(context.services.store));
    VELMAR_TRY_VOID(store_authorized_tokens(guard->store(), context.account, *answer));
    context.session->state["status"] = "connected";
    return {};
  }
}

void receive_oauth_callback(std::unique_ptr<ListenerContext> context) {
  Result<void> outcome = listen_and_exchange(*context);
  // Closed before the final status is published, so a caller that sees the end can bind the port
  // again at once.
  context->listener = Fd();
  {
    std::lock_guard lock(context->session->mutex);
    Json& state = context->session->state;
    // A cancel is final: neither a late success nor an error message replaces it.
    if (json_text(state, "status") != "cancelled") {
      if (outcome) {
        state["status"] = "connected";
      } else {
        state["status"] = "failed";
        state["error"] = outcome.error().message;
      }
    }
  }
  // Released before the count goes down, so once wait_for_listeners reports zero no listener still
  // holds workspace services through its context.
  context.reset();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  --r.listeners;
  r.ended.notify_all();
}

}  // namespace

// Two UUIDs of 32 hex digits each give 64 characters, which lies within the 43 to 128 that PKCE
// allows for a verifier.
std::string random_hex64() { return uuid_hex() + uuid_hex(); }

PkcePair make_pkce_pair() {
  PkcePair pair;
  pair.verifier = random_hex64();
  // S256 hashes the verifier's text, then encodes the 32 raw digest bytes. The hex digest is
  // converted first, because encoding its 64 characters would give a challenge the provider cannot
  // match.
  pair.challenge = base64url_encode(hex_to_bytes(sha256_hex(pair.verifier)));
  return pair;
}

Result<std::string> build_authorize_address(const Json& account, const std::string& state,
                                            const std::string& challenge) {
  const std::string service = json_text(account, "service");
  VELMAR_TRY(provider, service_provider(service));
  // Cannot be null here, because service_provider has just found the same id in the table.
  const ServiceInfo* info = find_service(service);
  std::vector<std::pair<std::string, std::string>> query = {{"client_id", json_text(account, "clientId")},
                                                            {"redirect_uri", redirect_uri()},
                                                            {"response_type", "code"},
                                                            {"scope", std::string(info->requested_scope)},
                                                            {"state", state},
                                                            {"code_challenge", challenge},
                                                            {"code_challenge_method", "S256"}};
  // Asks for a refresh token, which each provider does in its own way: Microsoft through
  // offline_access in the scope, Dropbox and Google through extra parameters. Google may leave it
  // out for a user who has agreed before, so consent is asked for again.
  if (*provider == "dropbox") query.emplace_back("token_access_type", "offline");
  if (*provider == "google") {
    query.emplace_back("access_type", "offline");
    query.emplace_back("prompt", "consent");
  }
  const std::string endpoint = service_endpoints(*provider).authorize;
  if (!endpoint.starts_with("https://")) return fail("Invalid provider configuration");
  return endpoint + "?" + form_body(query);
}

// Expects the caller to hold the workspace lock, so that the revision check and the write act on
// the same record. Nothing is written unless every check passes.
Result<void> store_authorized_tokens(store::WorkspaceStore& store, const Json& before, const Json& answer) {
  const std::string service = json_text(before, "service");
  // An answer without a scope is accepted, since OAuth lets a provider omit it when it granted
  // what was asked.
  if (const std::string* scope = json_string(answer, "scope"))
    if (const ServiceInfo* info = find_service(service);
        info != nullptr && !scope_grants(*scope, info->required_permission, info->exact_permission))
      return fail("The required service permission was not granted; authorize this connection again");
  const std::string* id = json_string(before, "id");
  if (id == nullptr) return fail("Missing connection");
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, *id));
  // Each start stores a new revision, so an answer that belongs to an earlier attempt, or to a
  // record edited or deleted since, is refused.
  if (!*stored || json_member_or_null(**stored, "revision") != json_member_or_null(before, "revision"))
    return fail("Connection changed during authorization; reconnect");
  const std::string* access = json_string(answer, "access_token");
  if (access == nullptr || access->empty() || access->size() > kMaxAccessToken)
    return fail("Provider returned no access token");
  // Starts from the stored record, so members other than the ones set below are kept.
  Json record = std::move(**stored);
  Json refresh = json_member_or_null(answer, "refresh_token");
  // Without a new refresh token the record's earlier one is carried over, or null when it has
  // none.
  if (!refresh.is_string()) {
    const Json* old_tokens = json_member(record, "tokens");
    refresh = old_tokens ? json_member_or_null(*old_tokens, "refresh_token") : Json();
    if (!refresh.is_string()) refresh = nullptr;
  }
  const uint64_t now = store::unix_now_secs();
  // The expiry is an absolute time in Unix seconds: with now at 1000 and a lifetime of 3600,
  // expiresAt is 4600.
  record["tokens"] = {{"access_token", *access},
                      {"refresh_token", refresh},
                      {"expiresAt", now + token_lifetime(json_member_or_null(answer, "expires_in"))},
                      {"scope", json_member_or_null(answer, "scope")}};
  record["status"] = "authorized";
  record["authorizedAt"] = now;
  return store::write_entity(store, store::EntityKind::settings, record);
}

Result<Json> start_account_authorization(const health::WorkspaceServices& services, Json account) {
  if (json_text(account, "clientId").empty()) return fail("Configure the service's application client ID first");
  // Bound before anything is written, so a busy port leaves the stored account and its tokens as
  // they were.
  Fd listener = bind_callback_listener();
  if (listener.get() < 0)
    return fail("An authorization is already waiting. Complete or cancel it before connecting another account");
  account.erase("tokens");
  // The listener's copy of the account carries this value too, which store_authorized_tokens later
  // compares with the stored one.
  account["revision"] = new_uuid();
  account["status"] = "not-connected";
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, account));
  }
  const std::string session_id = new_uuid();
  const std::string state = random_hex64();
  const PkcePair pkce = make_pkce_pair();
  VELMAR_TRY(address, build_authorize_address(account, state, pkce.challenge));
  auto session = std::make_shared<Session>();
  session->state = {{"id", session_id}, {"status", "waiting"}, {"accountId", json_member_or_null(account, "id")}};
  auto context = std::make_unique<ListenerContext>(
      ListenerContext{std::move(listener), state, pkce.verifier, account, services, session});
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.sessions.begin(); it != r.sessions.end();) {
      std::lock_guard session_lock(it->second->mutex);
      it = json_text(it->second->state, "status") == "waiting" ? std::next(it) : r.sessions.erase(it);
    }
    r.sessions[session_id] = session;
    // Counted before the thread starts; a quick thread could otherwise lower the count first.
    ++r.listeners;
  }
  try {
    std::thread(receive_oauth_callback, std::move(context)).detach();
  } catch (const std::system_error&) {
    // No thread: the listener closes with the context, and the session goes.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sessions.erase(session_id);
    --r.listeners;
    r.ended.notify_all();
    return fail("Authorization callback unavailable");
  }
  // Opened last, when the port is already listening, so even an immediate callback finds someone
  // to answer it.
  if (auto opened = platform::open_web_address(*address); !opened) {
    // Without a browser the sign-in cannot finish: it ends now and frees the
    // port, rather than hold it for minutes with no session to cancel.
    std::lock_guard lock(session->mutex);
    // The listener thread sees this at its next step, closes the port and lowers the count itself.
    session->state["status"] = "cancelled";
    return fail(opened.error().message);
  }
  return Json{{"id", session_id}, {"status", "waiting"}};
}

Result<Json> authorization_session(const std::string& id, bool cancel) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return fail("Authorization session expired");
  std::lock_guard session_lock(it->second->mutex);
  Json& state = it->second->state;
  // Only a waiting session can be cancelled; asking again, or after it has ended, just returns the
  // state. The listener notices on its next check, so the port may stay busy for a moment.
  if (cancel && json_text(state, "status") == "waiting") state["status"] = "cancelled";
  return state;
}

// Returns at once when none is running, and false when the limit passes first. It cancels nothing,
// so a waiting sign-in must be cancelled beforehand or this can use up the whole limit.
bool wait_for_listeners(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, limit, [&] { return r.listeners == 0; });
}

}  // namespace velmar::promotion
