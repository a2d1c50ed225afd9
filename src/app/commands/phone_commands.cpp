/*
 * Joins phone access and the relay library to the running application. phone_context gathers the
 * workspace, request services and data folder, both for the mobile command and for the start of
 * background work. At start, a relay adapter and a source of phone pages are installed first, and
 * then the supervisor begins with the same context. The project card command shares the
 * registration but works directly on the locked store.
 */
#include "app/commands/phone_commands.h"

#include "phone/mobile_action.h"
#include "phone/relay_control.h"
#include "phone/static_content.h"
#include "relay/page_bundle.h"
#include "relay/relay_service.h"
#include "store/project_card.h"
#include "store/workspace_lock.h"

namespace velmar::app {
namespace {

// Phone access reaches the relay through its own narrow interface; this is
// the relay library behind it, for one workspace.
class WorkspaceRelay : public phone::RelayControl {
 public:
  explicit WorkspaceRelay(health::WorkspaceServices services) : services_(std::move(services)) {}
  Result<void> start(std::uint16_t port) override {
    VELMAR_TRY(pairing, relay::read_relay_pairing(services_));
    // A workspace that was never paired, or whose pairing is switched off, is no error: start
    // succeeds without opening a connection.
    if (!*pairing || !(*pairing)->enabled()) return {};
    return relay::start_relay_connection(services_, port);
  }
  void stop() override { relay::stop_relay_connection(); }
  Json status() override { return relay::relay_status(); }
  Result<Json> set_enabled(bool on) override {
    VELMAR_TRY(pairing, relay::set_relay_enabled(services_, on));
    // Callers get the pairing's JSON record, and the methods below wrap such a record in a
    // RelayPairing again before asking the relay about it.
    return pairing->record;
  }
  Result<void> reset() override { return relay::unregister_relay_pairing(services_); }
  Result<Json> load_or_create_pairing(store::WorkspaceStore& store) override {
    VELMAR_TRY(pairing, relay::load_or_create_relay_pairing(store));
    return pairing->record;
  }
  std::string server_address(const Json& pairing) override {
    return relay::relay_server_address(relay::RelayPairing{pairing});
  }
  Result<std::string> public_key(const Json& pairing) override {
    return relay::relay_public_key(relay::RelayPairing{pairing});
  }

 private:
  health::WorkspaceServices services_;
};

// The relay hands phones the very files the phone server serves.
relay::RelayPageFiles phone_files_for_the_relay() {
  // Anything but an answer with status 200 yields an empty string, so a missing asset does not
  // stop the bundle from being built.
  auto body = [](std::string_view path) {
    auto answer = phone::static_answer(path);
    return answer && answer->status == 200 ? std::string(answer->body) : std::string();
  };
  std::vector<relay::PhoneAppFont> fonts;
  // The five characters of "font/" are cut off, so "font/text.woff2" is handed on as "text.woff2".
  for (const phone::PhoneAsset& asset : phone::embedded_phone_assets())
    if (asset.name.starts_with("font/")) fonts.push_back({std::string(asset.name.substr(5)), std::string(asset.bytes)});
  return {relay::relay_bundle_files(std::string(phone::phone_page()), body("/manifest.webmanifest"), body("/icon.svg"),
                                    body("/icon-180.png"), body("/icon-512.png"), std::move(fonts)),
          phone::phone_content_security_policy()};
}

}  // namespace

// Open workspace services are required, but request services are optional: context.requests stays
// empty when none are registered.
Result<phone::PhoneContext> phone_context(gtk::AppHandle& app) {
  auto services = app.state().try_get<health::WorkspaceServices>();
  if (!services) return fail(state_not_managed_error("mobile_action", "services"));
  phone::PhoneContext context;
  context.services = *services;
  context.requests = app.state().try_get<requests::RequestServices>();
  context.app_data_dir = app.app_data_dir();
  return context;
}

Result<Json> project_card_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  // Held until the action returns, since the store reached through the guard is used under this
  // lock.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return store::project_card_action(guard->store(), action, payload);
}

void register_phone_commands(Dispatcher& d) {
  d.bind("project_card_action", &project_card_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.set_body("mobile_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(context, phone_context(call.app()));
    const Json& args = call.args();
    // An absent payload, or arguments that are not an object, become JSON null instead of a
    // decoding error.
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    return phone::mobile_action(*context, *action, payload);
  });
}

// Without an open workspace this returns quietly and starts nothing. The relay control and page
// source are set before the supervisor, so both are in place when it begins its work.
void start_phone_access(gtk::AppHandle& app) {
  auto context = phone_context(app);
  if (!context) return;
  phone::set_relay_control(std::make_shared<WorkspaceRelay>(context->services));
  relay::install_relay_page_source(phone_files_for_the_relay);
  phone::start_phone_access_supervisor(*context);
}

}  // namespace velmar::app
