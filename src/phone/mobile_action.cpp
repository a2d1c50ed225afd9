/*
 * Carries out the window's phone commands and brings phone access up at start. Each command first
 * reads the access record afresh, takes the switch and port from it, and passes them to one
 * handler chosen by the action's name. Handlers that use the store take the workspace lock
 * themselves, so no caller may hold it already. The relay sits in one shared slot that may be
 * empty, which is why the relay paths check for null first.
 */
#include "phone/mobile_action.h"

#include <mutex>

#include "base/threads.h"
#include "phone/access_settings.h"
#include "phone/pairing.h"
#include "phone/pairing_qr.h"
#include "phone/relay_control.h"
#include "phone/server.h"
#include "phone/tailscale.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::phone {
namespace {

// Guards only the pointer in g_relay. Callers get their own shared_ptr from relay_control() and
// use the relay after this lock is released, so a replaced relay lives until its last user lets
// go.
std::mutex g_relay_mutex;
std::shared_ptr<RelayControl> g_relay;

// The lock ends with this call, so a caller can lock again at once, but the record may have
// changed by then.
Result<std::optional<Json>> read_record(const PhoneContext& context, std::string_view id) {
  VELMAR_TRY(guard, store::lock_workspace(context.services.store));
  return read_settings_record(guard->store(), id);
}

Result<void> write_access(const PhoneContext& context, bool enabled, std::uint16_t port) {
  // Looked up before locking, so that the network query does not hold up others who need the
  // workspace.
  auto prefix = home_network_prefix();
  VELMAR_TRY(guard, store::lock_workspace(context.services.store));
  return store::write_entity(guard->store(), store::EntityKind::settings, access_record(enabled, port, prefix));
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json relay_state() {
  auto relay = relay_control();
  return relay ? relay->status() : relay_state_off();
}

Result<Json> status_action(const PhoneContext& context, bool enabled, std::uint16_t port) {
  VELMAR_TRY(relay_record, read_record(context, kRelayRecordId));
  Json devices;
  {
    // The inner scope releases the lock before the address lookups and the relay's status below.
    VELMAR_TRY(guard, store::lock_workspace(context.services.store));
    VELMAR_TRY(summaries, phone_device_summaries(guard->store()));
    devices = std::move(*summaries);
  }
  // Compared with the recorded port: if the record says 8080 and the server listens on 8090,
  // "running" is false.
  auto running = running_phone_port();
  return Json{{"enabled", enabled},
              {"port", port},
              // Whether a server listens now: the record can say on after a
              // start that failed.
              {"running", running.has_value() && *running == port},
              {"address", or_null(lan_address(port))},
              {"tailscale", or_null(tailscale_address(port))},
              {"devices", std::move(devices)},
              {"relay", Json{{"enabled", record_enabled(*relay_record)}, {"state", relay_state()}}},
              // The window shows the relay's switch only where a relay is built in.
              {"relayAvailable", relay_control() != nullptr}};
}

std::optional<std::uint16_t> payload_port(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("port");
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  // The range is checked at 64 bits before narrowing, since 70000 cast straight to 16 bits would
  // become 4464. A refused value leaves enable_action on the recorded port.
  auto value = it->get<std::int64_t>();
  if (value < 1024 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Only a JSON true counts, so 1, "true" or a missing key all mean off. The contains test must come
// first, because indexing a const object with an absent key is undefined.
bool payload_flag(const Json& payload, const char* key) {
  return payload.is_object() && payload.contains(key) && payload[key].is_boolean() && payload[key].get<bool>();
}

std::string payload_text(const Json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

Result<Json> enable_action(const PhoneContext& context, std::uint16_t port, const Json& payload) {
  bool on = payload_flag(payload, "on");
  if (auto chosen = payload_port(payload)) port = *chosen;
  // Read before the start below, which may change it; afterwards the old port could no longer be
  // compared.
  auto running = running_phone_port();
  if (on) {
    // A failed start returns here, before write_access, so the stored switch and port stay as they
    // were.
    VELMAR_TRY_VOID(start_phone_page_server(context, port));
    // After a move, say from 8080 to 8090, the Tailscale setup made for the old port is withdrawn.
    // The next Tailscale pairing sets it up for the new one.
    if (running && *running != port) withdraw_tailscale_serve();
  } else {
    stop_phone_page_server();
    // A code still on show must not outlive the switch, or it could pair a phone once access is on
    // again.
    clear_pending_pairing();
    withdraw_tailscale_serve();
  }
  VELMAR_TRY_VOID(write_access(context, on, port));
  return Json{{"enabled", on}, {"port", port}, {"address", or_null(lan_address(port))}};
}

Result<Json> relay_action(const PhoneContext& context, bool enabled, std::uint16_t port, const Json& payload) {
  auto relay = relay_control();
  if (!relay) return fail(std::string(kRelayUnavailable));
  if (payload_flag(payload, "on")) {
    // The relay is started with the page server's port, so access is switched on first if it was
    // off. Switching the relay off later leaves access itself on.
    if (!enabled) {
      VELMAR_TRY_VOID(start_phone_page_server(context, port));
      VELMAR_TRY_VOID(write_access(context, true, port));
    }
    VELMAR_TRY_VOID(relay->set_enabled(true));
    VELMAR_TRY_VOID(relay->start(port));
    return Json{{"relay", true}, {"state", relay->status()}};
  }
  // The switch goes first: if that fails, the error is returned and the relay is not stopped.
  VELMAR_TRY_VOID(relay->set_enabled(false));
  relay->stop();
  return Json{{"relay", false}, {"state", relay->status()}};
}

Result<Json> relay_reset_action() {
  auto relay = relay_control();
  if (!relay) return fail(std::string(kRelayUnavailable));
  VELMAR_TRY_VOID(relay->reset());
  return Json{{"relay", false}};
}

Result<Json> pair_code_action(const PhoneContext& context, bool enabled, std::uint16_t port, const Json& payload) {
  if (!enabled) return fail("Switch phone access on first");
  std::string code = random_text(8, kCodeAlphabet);
  // Replaces any earlier code, so only the newest link can pair.
  VELMAR_TRY_VOID(set_pending_pairing(code));
  std::string language = pairing_language_part(payload);
  std::string via = payload_text(payload, "via");
  if (via == "relay") {
    auto relay = relay_control();
    if (!relay) return fail(std::string(kRelayUnavailable));
    Json pairing;
    {
      // Locked just for loading or creating the pairing, which is moved out so the link and its QR
      // image are made without the lock.
      VELMAR_TRY(guard, store::lock_workspace(context.services.store));
      VELMAR_TRY(loaded, relay->load_or_create_pairing(guard->store()));
      pairing = std::move(*loaded);
    }
    if (!record_enabled(pairing)) return fail("Switch on phone access through Velmar first");
    std::string pair = pairing.contains("pair") && pairing["pair"].is_string() ? pairing["pair"].get<std::string>() : "";
    std::string address = relay->server_address(pairing) + "/p/" + pair + "/";
    VELMAR_TRY(key, relay->public_key(pairing));
    // What follows # is the URL fragment, which browsers do not send with a request, so the key
    // and the code stay out of it. The language part brings its own "&" or is empty.
    std::string link = address + "#k=" + *key + "&pair=" + code + language;
    return Json{{"code", code},     {"link", link},      {"address", address},
                {"secure", true},   {"via", "relay"},    {"qr", pairing_qr_svg(link)},
                {"expiresIn", kPairingLinkLifetime}};
  }
  if (via == "tailscale") {
    auto plain = tailscale_address(port);
    if (!plain) return fail("Tailscale is not running on this computer");
    auto https = setup_tailscale_serve(port);
    // Without an HTTPS address the link falls back to the plain one, and "secure" tells the window
    // which it got.
    std::string address = https ? *https : *plain;
    std::string link = address + "/#pair=" + code + language;
    return Json{{"code", code},
                {"link", link},
                {"address", address},
                {"secure", https.has_value()},
                {"qr", pairing_qr_svg(link)},
                {"expiresIn", kPairingLinkLifetime}};
  }
  return fail(
      "Pairing over the plain home network is no longer offered; use Velmar's encrypted connection or Tailscale");
}

Result<Json> revoke_action(const PhoneContext& context, const Json& payload) {
  // Held over the whole read, filter and write of the device list, so that no other change to it
  // is lost in between.
  VELMAR_TRY(guard, store::lock_workspace(context.services.store));
  return revoke_phone_device(guard->store(), payload_text(payload, "id"));
}

}  // namespace

void set_relay_control(std::shared_ptr<RelayControl> control) {
  std::lock_guard lock(g_relay_mutex);
  g_relay = std::move(control);
}

std::shared_ptr<RelayControl> relay_control() {
  std::lock_guard lock(g_relay_mutex);
  return g_relay;
}

Json relay_state_off() { return Json{{"running", false}, {"connected", false}, {"error", ""}}; }

std::string pairing_language_part(const Json& payload) {
  std::string lang = payload_text(payload, "lang");
  // Only an exact match is copied into the link: "cs" gives "&lang=cs", while "CS" or "ja" gives
  // nothing.
  for (std::string_view known : {"cs", "en", "de", "es", "fr", "it", "nl", "pl", "pt"})
    if (lang == known) return "&lang=" + lang;
  return {};
}

Result<Json> mobile_action(const PhoneContext& context, const std::string& action, const Json& payload) {
  VELMAR_TRY(record, read_record(context, kAccessRecordId));
  bool enabled = access_enabled(*record);
  std::uint16_t port = access_port(*record);
  if (action == "status") return status_action(context, enabled, port);
  if (action == "enable") return enable_action(context, port, payload);
  if (action == "relay") return relay_action(context, enabled, port, payload);
  if (action == "relayReset") return relay_reset_action();
  if (action == "pairCode") return pair_code_action(context, enabled, port, payload);
  if (action == "revoke") return revoke_action(context, payload);
  return fail("Unknown phone action");
}

void run_phone_access_supervisor(const PhoneContext& context) {
  std::optional<Json> record;
  {
    auto guard = store::lock_workspace(context.services.store);
    if (!guard) return;
    auto read = read_settings_record(guard->store(), kAccessRecordId);
    if (read) record = *read;
  }
  // The record is empty here when there is none or reading it failed. The lines below dereference
  // it, so they rely on access_enabled being false for an empty one.
  if (!access_enabled(record)) return;
  // Fills the network prefix only where the record lacks it; a stored one is kept.
  if (!record->contains("homeNetwork") || (*record)["homeNetwork"].is_null()) {
    auto prefix = home_network_prefix();
    (*record)["homeNetwork"] = or_null(prefix);
    (*record)["id"] = kAccessRecordId;
    if (auto guard = store::lock_workspace(context.services.store))
      (void)store::write_entity(guard->store(), store::EntityKind::settings, *record);
  }
  std::uint16_t port = access_port(record);
  bool relay_wanted = false;
  // The guard lives until the end of this if, so the lock is free again before the server starts.
  // An unreadable relay record counts as off.
  if (auto guard = store::lock_workspace(context.services.store)) {
    auto relay_record = read_settings_record(guard->store(), kRelayRecordId);
    relay_wanted = relay_record && record_enabled(*relay_record);
  }
  (void)start_phone_page_server(context, port);
  // Comes after the server and uses the same port, the order relay_action follows too.
  if (relay_wanted) {
    if (auto relay = relay_control()) (void)relay->start(port);
  }
}

// The lambda copies the context, because the thread can outlive the caller's reference.
void start_phone_access_supervisor(const PhoneContext& context) {
  (void)start_detached_thread("phone access supervisor", [context] { run_phone_access_supervisor(context); });
}

}  // namespace velmar::phone
