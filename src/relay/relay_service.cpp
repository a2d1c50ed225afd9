/*
 * Connects the stored relay pairing with the running connection loop. Functions that need the
 * pairing hold the workspace lock just for the read or write, and give it up before network work
 * or a thread start. A loop is not joined: a start or a stop raises the generation in
 * RelayRuntimeState, and a loop that holds an older number ends itself. set_relay_enabled changes
 * the record alone, so its caller also has to start or stop the connection.
 */
#include "relay/relay_service.h"

#include <curl/curl.h>

#include <memory>

#include "base/loopback_setting.h"
#include "base/threads.h"
#include "store/entities.h"

namespace velmar::relay {

using Json = nlohmann::json;

namespace {

constexpr const char* kTestRelayAuthorityVariable = "VELMAR_TEST_RELAY_AUTHORITY";
constexpr long kRemoveTimeLimitSecs = 15;

// The guard ends with this function, so callers work on their own copy of the pairing without the
// lock and must lock again before they write.
Result<RelayPairing> locked_pairing(const health::WorkspaceServices& services) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return load_or_create_relay_pairing(guard->store());
}

// Without a write function libcurl prints the answer to standard output; returning less than the
// full size would abort the transfer.
size_t discard_answer(char*, size_t size, size_t count, void*) { return size * count; }

// The host of an http or https address, for the loopback checks.
std::string host_of(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.rfind(':')));
}

// The removal request; whatever comes back is ignored. Plain http only to a
// loopback relay: the secret is not sent in the clear elsewhere.
void post_removal(const std::string& server, const RelayPairing& pairing) {
  const std::string host = host_of(server);
  const bool https = server.starts_with("https://");
  if (host.empty() || (!https && !(server.starts_with("http://") && is_loopback_host_name(host)))) return;
  // Runs once per process, also with several threads; a failed initialisation is remembered and
  // later removals return here.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return;
  struct CurlFree {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<CURL, CurlFree> easy(curl_easy_init());
  if (!easy) return;
  const std::string url = server + "/remove";
  // With the default handler dump would throw on text that is not valid UTF-8; here the bad bytes
  // are replaced.
  const std::string body = Json{{"pair", pairing.pair()}, {"secret", pairing.secret()}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  // The body carries the secret, so a redirect is not followed to another address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl keeps this pointer without copying the bytes, so body must live until the transfer has
  // ended.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_TIMEOUT, kRemoveTimeLimitSecs);
  // Keeps libcurl from using signals for its timeouts, which does not go together with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard_answer);
  // An empty proxy text switches off proxies named in the environment too, so a loopback request
  // stays on this computer.
  if (is_loopback_host_name(host)) curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (auto authority = loopback_test_setting(kTestRelayAuthorityVariable, host))
    curl_easy_setopt(e, CURLOPT_CAINFO, authority->c_str());
  (void)curl_easy_perform(e);
}

}  // namespace

Result<RelayPairingLink> relay_pairing_link(const health::WorkspaceServices& services) {
  VELMAR_TRY(pairing, locked_pairing(services));
  VELMAR_TRY(key, relay_public_key(*pairing));
  return RelayPairingLink{relay_server_address(*pairing), pairing->pair(), std::move(*key)};
}

Result<std::optional<RelayPairing>> read_relay_pairing(const health::WorkspaceServices& services) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::settings, kRelayPairingId));
  // A record of the wrong shape reads as no pairing, and nothing is written.
  if (!*stored || !is_relay_pairing(**stored)) return std::optional<RelayPairing>();
  return std::optional<RelayPairing>(RelayPairing{std::move(**stored)});
}

Result<RelayPairing> set_relay_enabled(const health::WorkspaceServices& services, bool on) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(pairing, load_or_create_relay_pairing(guard->store()));
  pairing->record["enabled"] = on;
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, pairing->record));
  return std::move(*pairing);
}

Result<void> start_relay_connection(const health::WorkspaceServices& services, uint16_t port, RelayLoopOptions options) {
  // Loaded before the state is touched, so a failure here leaves an older loop running.
  VELMAR_TRY(pairing, locked_pairing(services));
  // Taken before options moves into the thread. A state given by the caller must outlive the
  // detached loop.
  RelayRuntimeState& state = options.state ? *options.state : relay_runtime();
  // If the generation was 4, this loop gets 5 and a loop still holding 4 is out of date.
  const uint64_t generation = state.next_generation();
  state.running = true;
  // The loop runs for as long as the relay is on: a thread of its own.
  auto started = start_detached_thread("The phone relay", [pairing = std::move(*pairing), generation, port,
                                                           options = std::move(options)] {
    relay_reconnect_loop(pairing, generation, port, options);
  });
  if (!started) {
    // The generation stays raised, so an older loop ends even though no new one began.
    state.running = false;
    return std::unexpected(started.error());
  }
  return {};
}

void stop_relay_connection(RelayRuntimeState& state) {
  // Raised first, to wake a pausing loop. Nothing waits here for the loop to return, and the last
  // error text is kept.
  state.next_generation();
  state.running = false;
  state.connected = false;
  state.next_try = 0;
}

Json relay_status(const RelayRuntimeState& state) {
  // The flags are loaded once, and the check for retryAt uses these values, so it agrees with the
  // flags reported.
  Json status{{"running", state.running.load()}, {"connected", state.connected.load()}, {"error", state.error()}};
  // Only a running loop between two connections has a next try to show.
  const int64_t next_try = state.next_try.load();
  if (status["running"] == true && status["connected"] == false && next_try > 0) status["retryAt"] = next_try;
  return status;
}

Result<void> unregister_relay_pairing(const health::WorkspaceServices& services, RelayRuntimeState& state) {
  VELMAR_TRY(pairing, locked_pairing(services));
  // Comes before the deletion because the request needs the pair id and secret. The lock is not
  // held meanwhile, as the request may take up to 15 seconds.
  post_removal(relay_server_address(*pairing), *pairing);
  stop_relay_connection(state);
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  if (!store::delete_setting(guard->store(), kRelayPairingId)) return fail("Local database operation failed; data was not reset");
  return {};
}

}  // namespace velmar::relay
