// The framework's running application over GTK 3 + WebKitGTK: the windows,
// the velmar:// scheme, the command bridge, and the builder's build step.
#include "window/application_build.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "platform/gtk/asset_protocol.h"
#include "platform/gtk/event_names.h"
#include "base/threads.h"
#include "platform/process.h"
#include "platform/program_pages.h"
#include "platform/system_open.h"
#include "window/child_views_gtk.h"
#include "window/memory_pressure.h"
#include "window/quiet_release.h"
#include "app/window/web_data.h"
#include "app/window/web_process_settings.h"

namespace velmar::gtk {

namespace {

class Runtime;

struct WindowEntry {
  Runtime* runtime = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The page whose messages are being received: set when a load commits,
  // so a page that merely starts navigating to our scheme is still judged
  // by the document it is.
  std::string committed_uri;
  // Counts committed loads: an answer for a page that has since been
  // replaced is dropped.
  std::uint64_t page = 0;
  std::map<std::string, std::set<std::uint64_t>> listeners;
};

// One call of the page. WebKit's reply is answered before the message
// handler returns, never later: this WebKit turns a reply value into its
// message under the JavaScript context it holds at that moment, which it
// drops after ten idle seconds and makes anew, so a value made for a call
// that waited longer belongs to another context and corrupts both heaps.
// A call not answered by then is answered with a ticket, and its result is
// evaluated into the bridge world when it comes. Nothing here holds a GTK,
// WebKit or JavaScriptCore object, so the answer may be given and this
// state released on any thread.
struct CallState {
  Runtime* runtime = nullptr;
  WindowEntry* entry = nullptr;
  std::uint64_t page = 0;
  std::string name;
  std::atomic<bool> answered{false};
  // Main thread only: set while the handler runs, and the answer it gave
  // before returning.
  bool in_handler = false;
  std::optional<Result<Json>> early;
  std::uint64_t ticket = 0;
};

void invoke_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void settle_call(const std::shared_ptr<CallState>& call, Result<Json> result);

// Answers once; a reply dropped unanswered still answers the page.
CommandReply make_reply(std::shared_ptr<CallState> call) {
  struct Guard {
    std::shared_ptr<CallState> call;
    ~Guard() {
      if (!call->answered.load()) settle_call(call, fail("Command " + call->name + " ended without an answer"));
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->call = std::move(call);
  return [guard](Result<Json> result) { settle_call(guard->call, std::move(result)); };
}

std::optional<std::string> origin_of_url(std::string_view url) {
  const std::string text(url);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://" +
                       (g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
  if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  const bool has_user = g_uri_get_userinfo(parsed) != nullptr;
  g_uri_unref(parsed);
  if (has_user) return std::nullopt;
  return origin;
}

constexpr const char* kBridgeWorld = "velmar-bridge";
// Offered only to a window started for automation (tests).
constexpr std::string_view kAutomationAnswerLater = "automation:answer_later";

// In the bridge's own world: the real handler, reached by DOM events from
// the page world of the same frame. The handler answers {value} at once or
// {ticket}, whose result the window later hands to the settle function
// defined here, which only this world can see.
// An answer that comes back after the page was replaced is dropped: the
// new page numbers its calls afresh and would take it for one of its own.
constexpr const char* kBridgeWorldScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.velmar;
  const own = document;
  const answer = (detail) => {
    if (document !== own) return;
    window.dispatchEvent(new CustomEvent('velmar-bridge-answer', { detail: JSON.stringify(detail) }));
  };
  const finish = (id, outcome) =>
    answer(outcome && typeof outcome.error === 'string' ? { id, error: outcome.error }
                                                        : { id, value: outcome && outcome.value !== undefined ? outcome.value : null });
  const tickets = new Map();
  const early = new Map();
  Object.defineProperty(window, '__velmarBridgeSettle', {
    value: (ticket, outcome) => {
      const id = tickets.get(ticket);
      if (id === undefined) {
        if (early.size >= 256) early.delete(early.keys().next().value);
        early.set(ticket, outcome);
        return;
      }
      tickets.delete(ticket);
      finish(id, outcome);
    },
    configurable: false, writable: false });
  window.addEventListener('velmar-bridge-call', (event) => {
    let call;
    try { call = JSON.parse(String(event.detail)); } catch { return; }
    if (!call || typeof call.id !== 'number') return;
    handler.postMessage(call.message).then(
      (reply) => {
        if (!reply || typeof reply.ticket !== 'number') { finish(call.id, reply); return; }
        if (early.has(reply.ticket)) {
          const outcome = early.get(reply.ticket);
          early.delete(reply.ticket);
          finish(call.id, outcome);
          return;
        }
        tickets.set(reply.ticket, call.id);
      },
      (error) => answer({ id: call.id, error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();)JS";

// In the page world: window.webkit.messageHandlers.velmar.postMessage as the
// page has always called it, carried over to the bridge world.
constexpr const char* kBridgePageScript = R"JS((() => {
  const waiting = new Map();
  let next = 0;
  window.addEventListener('velmar-bridge-answer', (event) => {
    let answer;
    try { answer = JSON.parse(String(event.detail)); } catch { return; }
    const pending = answer && waiting.get(answer.id);
    if (!pending) return;
    waiting.delete(answer.id);
    if ('error' in answer) pending.reject(new Error(answer.error)); else pending.resolve(answer.value);
  });
  const postMessage = (message) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    let detail;
    try { detail = JSON.stringify({ id, message }); } catch (error) { waiting.delete(id); reject(error); return; }
    window.dispatchEvent(new CustomEvent('velmar-bridge-call', { detail }));
  });
  const velmar = Object.freeze({ postMessage });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ velmar }) }), configurable: false, writable: false });
})();)JS";

class Runtime final : public Application, public AppHandle {
 public:
  Runtime(ApplicationContext context, std::shared_ptr<ManagedState> state, SetupStep setup,
          CommandHandler handler, RuntimeOptions options)
      : context_(std::move(context)),
        state_(std::move(state)),
        setup_(std::move(setup)),
        handler_(std::move(handler)),
        options_(options),
        main_thread_(std::this_thread::get_id()) {
    if (options_.development) development_origin_ = origin_of_url(context_.config.build.development_url).value_or("");
  }

  ~Runtime() override {
    if (quiet_check_ != 0) g_source_remove(quiet_check_);
  }

  Result<void> start_web_context() {
    // The page keeps nothing on disk; a stored profile is opened only once,
    // for an older version's data to be moved (app/window/web_data.h).
    WebKitWebsiteDataManager* data = nullptr;
    const app::window::WebDataFolders folders = app::window::web_data_folders(app_data_dir(), app_cache_dir());
    if (!options_.automation && app::window::open_web_data_profile(folders) == app::window::WebDataProfile::stored) {
      data = webkit_website_data_manager_new("base-data-directory", folders.data.c_str(), "base-cache-directory",
                                             folders.cache.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    web_settings_ = app::window::chosen_web_process_settings(options_.automation);
    quiet_release_ = velmar::window::QuietRelease(std::chrono::seconds(web_settings_.quiet_release_seconds));
    WebKitMemoryPressureSettings* pressure = velmar::window::memory_pressure_settings(web_settings_);
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
    if (pressure != nullptr) webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    if (web_context_ == nullptr) return fail("the web view could not be created");
    webkit_web_context_set_cache_model(web_context_, web_settings_.cache == app::window::CacheModel::web_browser
                                                         ? WEBKIT_CACHE_MODEL_WEB_BROWSER
                                                     : web_settings_.cache == app::window::CacheModel::document_browser
                                                         ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                         : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &Runtime::on_scheme_request, this,
                                           nullptr);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Runtime::on_automation_started), this);
    }
    return {};
  }

  Result<void> create_windows() {
    for (const WindowConfig& config : context_.config.windows) {
      auto entry = std::make_unique<WindowEntry>();
      entry->runtime = this;
      entry->config = config;
      entry->content = webkit_user_content_manager_new();
      // The handler lives in a script world of its own, which exists only in
      // the top frame of our own pages: no other frame, and no page from
      // elsewhere, has it at all (the script message signal itself says
      // nothing about the sending frame). A shim in the top frame's page world
      // forwards calls to it as DOM events.
      webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, "velmar",
                                                                              kBridgeWorld);
      add_bridge_scripts(entry->content);
      g_signal_connect(entry->content, "script-message-with-reply-received::velmar",
                       G_CALLBACK(&Runtime::on_script_message), entry.get());
      entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                 "user-content-manager", entry->content,
                                                 "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                                 nullptr));
      WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
      webkit_settings_set_enable_developer_extras(settings, options_.development ? TRUE : FALSE);
      const bool composited = web_settings_.acceleration == app::window::Acceleration::always;
      webkit_settings_set_hardware_acceleration_policy(settings, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      g_signal_connect(entry->view, "load-changed", G_CALLBACK(&Runtime::on_load_changed), entry.get());
      g_signal_connect(entry->view, "decide-policy", G_CALLBACK(&Runtime::on_decide_policy), entry.get());
      for (const char* input : {"button-press-event", "key-press-event", "scroll-event"})
        g_signal_connect(entry->view, input, G_CALLBACK(&Runtime::on_input), this);
      // Asked for before anything else is built: the web process, whose start
      // is most of the wait for the first frame, starts now and loads while
      // the window, the plug-ins and the setup are made.
      const std::string url = content_url(config);
      webkit_web_view_load_uri(entry->view, url.c_str());

      entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWindow* window = GTK_WINDOW(entry->window);
      gtk_window_set_title(window, config.title.c_str());
      gtk_window_set_default_size(window, config.width, config.height);
      GdkGeometry hints{};
      int mask = 0;
      if (config.min_width || config.min_height) {
        hints.min_width = config.min_width.value_or(0);
        hints.min_height = config.min_height.value_or(0);
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (config.max_width || config.max_height) {
        hints.max_width = config.max_width.value_or(G_MAXINT);
        hints.max_height = config.max_height.value_or(G_MAXINT);
        mask |= GDK_HINT_MAX_SIZE;
      }
      if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
      gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
      gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
      if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
      if (icon_ != nullptr) gtk_window_set_icon(window, icon_);
      if (config.label == "main") {
        // The browser pane's child views sit in a layer above the interface.
        GtkWidget* layer = nullptr;
        gtk_container_add(GTK_CONTAINER(entry->window), wrap_with_child_layer(GTK_WIDGET(entry->view), &layer));
        state_->manage<platform::ChildViews>(make_child_views(layer, entry->view));
      } else {
        gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(entry->view));
      }
      g_signal_connect(entry->window, "destroy", G_CALLBACK(&Runtime::on_window_destroyed), entry.get());
      windows_.push_back(std::move(entry));
    }
    return {};
  }

  void set_icon(const WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
      return;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon_);
  }

  int run() override {
    // Ahead of every other source, so that no message of the page, which is
    // already loading, is handled before the setup has run.
    g_idle_add_full(G_PRIORITY_HIGH, &Runtime::on_loop_ready, this, nullptr);
    // A request to end (logout, kill, Ctrl+C) quits like closing the window,
    // so that the quit path ends the agents Velmar started.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, &Runtime::on_quit_signal, nullptr);
    gtk_main();
    return 0;
  }

  static gboolean on_quit_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  AppHandle& handle() override { return *this; }

  // AppHandle
  ManagedState& state() override { return *state_; }

  void emit(const std::string& event, const Json& payload) override {
    if (!is_valid_event_name(event)) return;
    run_on_main_thread([this, event, payload]() { dispatch_event(nullptr, event, payload); });
  }

  void run_on_main_thread(std::function<void()> fn) override {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return;
    }
    invoke_on_main(std::move(fn));
  }

  std::filesystem::path app_data_dir() const override {
    return std::filesystem::path(g_get_user_data_dir()) / context_.config.identifier;
  }

  std::filesystem::path app_cache_dir() const override {
    return std::filesystem::path(g_get_user_cache_dir()) / context_.config.identifier;
  }

  void present_main_window() override {
    run_on_main_thread([this]() {
      if (WindowEntry* entry = window_by_label("main")) gtk_window_present(GTK_WINDOW(entry->window));
    });
  }

  bool main_window_focused() override {
    if (std::this_thread::get_id() == main_thread_) return main_window_active();
    // The toolkit answers only on its own thread; a loop that is busy or
    // already gone leaves the question unanswered, which counts as not.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    invoke_on_main([this, answer] { answer->set_value(main_window_active()); });
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
    return future.get();
  }

  void set_main_window_title(const std::string& title) override {
    run_on_main_thread([this, title]() {
      if (WindowEntry* entry = window_by_label("main")) gtk_window_set_title(GTK_WINDOW(entry->window), title.c_str());
    });
  }

 private:
  friend void settle_call(const std::shared_ptr<CallState>& call, Result<Json> result);

  bool main_window_active() {
    WindowEntry* entry = window_by_label("main");
    return entry != nullptr && gtk_widget_get_visible(entry->window) && gtk_window_is_active(GTK_WINDOW(entry->window));
  }

  WindowEntry* window_by_label(std::string_view label) {
    for (auto& entry : windows_) {
      if (entry->config.label == label && entry->window != nullptr) return entry.get();
    }
    return nullptr;
  }

  void add_bridge_scripts(WebKitUserContentManager* content) const {
    std::string own_pattern = std::string(kAppOrigin) + "/*";
    std::string development_pattern = development_origin_.empty() ? std::string() : development_origin_ + "/*";
    const gchar* allow[] = {own_pattern.c_str(), development_pattern.empty() ? nullptr : development_pattern.c_str(),
                            nullptr};
    for (auto [source, world] : {std::pair{kBridgeWorldScript, kBridgeWorld}, std::pair<const char*, const char*>{kBridgePageScript, nullptr}}) {
      WebKitUserScript* script =
          world != nullptr
              ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }

  bool is_own_page(const std::string& uri) const {
    if (is_application_origin(uri)) return true;
    return !development_origin_.empty() && origin_of_url(uri) == development_origin_;
  }

  std::string content_url(const WindowConfig& config) const {
    if (options_.development) return context_.config.build.development_url;
    return std::string(kAppOrigin) + "/" + config.url;
  }

  // Evaluates the page's dispatch function in every window (or the one
  // named) that shows our own page and listens to the event.
  void dispatch_event(const std::string* target, const std::string& event, const Json& payload) {
    const std::string script = std::string("window.") + std::string(kPageDispatchFunction) + "&&window." +
                               std::string(kPageDispatchFunction) + "(" + Json(event).dump(-1, ' ', true) + "," +
                               payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
    for (auto& entry : windows_) {
      if (entry->window == nullptr) continue;
      if (target != nullptr && entry->config.label != *target) continue;
      auto it = entry->listeners.find(event);
      if (it == entry->listeners.end() || it->second.empty()) continue;
      if (!is_own_page(entry->committed_uri)) continue;
      webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  Result<Json> framework_command(WindowEntry& entry, const std::string& name, const Json& args) {
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (name == "event:listen") {
      auto event = text_arg("event");
      if (!event || !is_valid_event_name(*event)) return fail("Invalid event name");
      const std::uint64_t id = ++next_listener_id_;
      entry.listeners[*event].insert(id);
      return Json(id);
    }
    if (name == "event:unlisten") {
      auto event = text_arg("event");
      auto id = args.find("id");
      if (!event || id == args.end() || !id->is_number_unsigned()) return fail("Invalid event listener");
      if (auto it = entry.listeners.find(*event); it != entry.listeners.end()) it->second.erase(id->get<std::uint64_t>());
      return Json(nullptr);
    }
    if (name == "event:emit" || name == "event:emit_to") {
      auto event = text_arg("event");
      if (!event || !is_valid_event_name(*event)) return fail("Invalid event name");
      const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
      if (name == "event:emit") {
        dispatch_event(nullptr, *event, payload);
      } else {
        auto target = text_arg("target");
        if (!target) return fail("Invalid event target");
        dispatch_event(&*target, *event, payload);
      }
      return Json(nullptr);
    }
    if (name == "window:close" || name == "window:destroy") {
      GtkWidget* window = entry.window;
      const bool destroy = name == "window:destroy";
      // After the answer has gone out, so the page sees its call settle.
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<GtkWidget*, bool>*>(data);
            if (pair->second) {
              gtk_widget_destroy(pair->first);
            } else {
              gtk_window_close(GTK_WINDOW(pair->first));
            }
            return G_SOURCE_REMOVE;
          },
          new std::pair<GtkWidget*, bool>(window, destroy),
          [](gpointer data) {
            auto* pair = static_cast<std::pair<GtkWidget*, bool>*>(data);
            g_object_unref(pair->first);
            delete pair;
          });
      g_object_ref(window);
      return Json(nullptr);
    }
    return fail("Command " + name + " is not known");
  }

  void handle_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
    Json message;
    if (char* text = jsc_value_to_json(value, 0)) {
      message = Json::parse(text, nullptr, false);
      g_free(text);
    } else {
      jsc_context_clear_exception(jsc_value_get_context(value));
    }
    if (message.is_discarded()) message = Json();

    auto state = std::make_shared<CallState>();
    state->runtime = this;
    state->entry = &entry;
    state->page = entry.page;
    state->in_handler = true;
    const auto started = std::chrono::steady_clock::now();
    run_call(entry, std::move(message), state);
    state->in_handler = false;
    // A handler that ran a loop of its own (a modal dialog) for long may
    // have outlived the message's context: its answer goes as a late one.
    const bool prompt = std::chrono::steady_clock::now() - started < std::chrono::seconds(5);

    // The reply value is made in the message's own context, which WebKit
    // still holds this soon after the message came.
    JSCContext* context = jsc_value_get_context(value);
    if (state->early && prompt) {
      const Result<Json>& result = *state->early;
      if (!result) {
        webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
        return;
      }
      const std::string text = Json{{"value", *result}}.dump(-1, ' ', true, Json::error_handler_t::replace);
      JSCValue* answer = jsc_value_new_from_json(context, text.c_str());
      if (answer == nullptr) {
        jsc_context_clear_exception(context);
        webkit_script_message_reply_return_error_message(reply, "Invalid command result");
        return;
      }
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return;
    }
    state->ticket = ++next_ticket_;
    waiting_tickets_.insert(state->ticket);
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* ticket = jsc_value_new_number(context, static_cast<double>(state->ticket));
    jsc_value_object_set_property(object, "ticket", ticket);
    webkit_script_message_reply_return_value(reply, object);
    g_object_unref(ticket);
    g_object_unref(object);
    if (state->early) {
      Result<Json> result = std::move(*state->early);
      state->early.reset();
      settle(state, std::move(result));
    }
  }

  // Main thread: a call's result. Answered during its handler, it is kept for
  // the reply; later, it goes to the page that asked, if that page is still
  // the one shown.
  void settle(const std::shared_ptr<CallState>& state, Result<Json> result) {
    if (state->in_handler) {
      state->early = std::move(result);
      return;
    }
    if (waiting_tickets_.erase(state->ticket) == 0) return;
    WindowEntry& entry = *state->entry;
    if (entry.window == nullptr || entry.page != state->page || !is_own_page(entry.committed_uri)) return;
    const Json outcome = result ? Json{{"value", std::move(*result)}} : Json{{"error", result.error().message}};
    const std::string script = "window.__velmarBridgeSettle&&window.__velmarBridgeSettle(" +
                               std::to_string(state->ticket) + "," +
                               outcome.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void run_call(WindowEntry& entry, Json message, const std::shared_ptr<CallState>& state) {
    const std::string uri = entry.committed_uri;
    auto call = parse_command_call(message);
    // The automation-only command is no table or framework command, so no
    // capability grants it; only our own page may call it.
    const bool automation_call = call && options_.automation && call->name == kAutomationAnswerLater;
    if (automation_call && !is_own_page(uri)) call = fail(refusal_message(call->name));
    if (call && !automation_call) {
      const Invoker invoker{entry.config.label, entry.config.label, is_own_page(uri)};
      if (!command_allowed(context_.permissions, call->name, invoker)) call = fail(refusal_message(call->name));
    }
    if (!call) {
      state->name = "(invalid)";
      settle_call(state, std::unexpected(call.error()));
      return;
    }
    state->name = call->name;
    if (automation_call) {
      answer_later(call->args, make_reply(state));
      return;
    }
    if (call->name.find(':') != std::string::npos) {
      settle_call(state, framework_command(entry, call->name, call->args));
      return;
    }
    CommandReply answer = make_reply(state);
    bool handled = false;
    try {
      if (handler_) handled = handler_(call->name, std::move(call->args), answer);
    } catch (const std::exception& error) {
      settle_call(state, fail("Command " + call->name + " failed: " + error.what()));
      return;
    } catch (...) {
      settle_call(state, fail("Command " + call->name + " failed"));
      return;
    }
    if (!handled) settle_call(state, fail("Command " + call->name + " is not known"));
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Under automation only: after `ms` milliseconds answers `value`, or fails
  // with `error` where given, from a worker thread that then drops the
  // reply, the way a slow asynchronous command does.
  static void answer_later(const Json& args, CommandReply reply) {
    const auto ms = args.contains("ms") && args["ms"].is_number_unsigned() ? args["ms"].get<std::uint64_t>() : 0;
    if (ms > 60000) {
      reply(fail("Invalid delay"));
      return;
    }
    Json value = args.contains("value") ? args["value"] : Json(nullptr);
    std::optional<std::string> error;
    if (args.contains("error") && args["error"].is_string()) error = args["error"].get<std::string>();
    std::thread([ms, value = std::move(value), error = std::move(error), reply = std::move(reply)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (error) {
        reply(fail(*error));
      } else {
        reply(std::move(value));
      }
    }).detach();
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->runtime->handle_message(*entry, value, reply);
    return TRUE;
  }

  // The user's input, passed on untouched: once it has stopped for a while,
  // the pages the work mapped again go back (window/quiet_release.h).
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Runtime*>(data);
    const auto now = velmar::window::QuietRelease::Clock::now();
    if (self->quiet_release_.input(now)) self->check_quiet_after(self->quiet_release_.delay(now));
    return FALSE;
  }

  void check_quiet_after(std::chrono::milliseconds delay) {
    quiet_check_ =
        g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(delay.count()), &Runtime::on_quiet_check, this, nullptr);
  }

  static gboolean on_quiet_check(gpointer data) {
    auto* self = static_cast<Runtime*>(data);
    self->quiet_check_ = 0;
    const auto now = velmar::window::QuietRelease::Clock::now();
    if (self->quiet_release_.due(now)) {
      // Off the loop: reading the process's mappings takes a few ms.
      (void)start_detached_thread("giving back the work's pages", [] { platform::release_start_pages(); });
    } else if (self->quiet_release_.pending()) {
      self->check_quiet_after(self->quiet_release_.delay(now));
    }
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      entry->committed_uri = uri != nullptr ? uri : "";
      ++entry->page;
      entry->listeners.clear();
    }
  }

  // The window shows only our own pages: every navigation elsewhere, in any
  // frame, by link, script, form or redirect, is refused before a request
  // leaves. A web link the user clicked opens in the system browser instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // only our own loads get this far
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = raw != nullptr ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && entry->runtime->is_own_page(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action) &&
                         !webkit_navigation_action_is_redirect(action);
    webkit_policy_decision_ignore(decision);
    if (clicked && platform::is_openable_web_address(uri)) (void)platform::open_web_address(uri);
    return TRUE;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    const bool was_main = entry->config.label == "main";
    entry->window = nullptr;
    entry->listeners.clear();
    bool any_left = false;
    for (auto& other : entry->runtime->windows_) any_left = any_left || other->window != nullptr;
    if (was_main || !any_left) gtk_main_quit();
  }

  static gboolean on_loop_ready(gpointer data) {
    auto* self = static_cast<Runtime*>(data);
    // The pages were requested when their views were made; the web process
    // starts and loads while the setup runs. Their commands wait for this
    // function, since both run on the main loop, so none of them comes
    // before the setup is done.
    for (auto& entry : self->windows_) {
      if (entry->window != nullptr) gtk_widget_show_all(entry->window);
    }
    if (self->setup_) {
      Result<void> result = self->setup_(*self);
      if (!result) {
        std::fprintf(stderr, "Velmar could not start: %s\n", result.error().message.c_str());
        std::fflush(nullptr);
        platform::end_child_process_groups();
        std::_Exit(101);
      }
    }
    return G_SOURCE_REMOVE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Runtime*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::optional<std::string> origin = origin_of_url(uri != nullptr ? uri : "");
    std::optional<ServedAsset> served;
    if (origin == std::string(kAppOrigin)) {
      GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
      const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "/";
      if (parsed != nullptr) g_uri_unref(parsed);
      if (path.starts_with(kAdmittedFilePrefix)) {
        // A library video may be tens of megabytes: it is streamed from the
        // checked descriptor, never held whole.
        if (std::optional<AdmittedFile> file = serve_admitted_file(path)) {
          GInputStream* stream = g_unix_input_stream_new(file->release_fd(), TRUE);
          finish_scheme_request(request, stream, file->size(), file->content_type(), nullptr);
          g_object_unref(stream);
          return;
        }
      } else {
        served = serve_asset(self->context_.assets, path, self->context_.config.security.release_policy);
      }
    }
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_scheme_request(request, stream, g_bytes_get_size(bytes), served->content_type,
                          served->content_security_policy ? served->content_security_policy->c_str() : nullptr);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void finish_scheme_request(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t length,
                                    const std::string& content_type, const char* content_security_policy) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (content_security_policy != nullptr)
      soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Runtime*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.package_info.name.c_str());
    const SemanticVersion& v = self->context_.package_info.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Runtime::on_automation_create_web_view), self);
  }

  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Runtime*>(data);
    WindowEntry* entry = self->window_by_label("main");
    return entry != nullptr ? entry->view : nullptr;
  }

  ApplicationContext context_;
  std::shared_ptr<ManagedState> state_;
  SetupStep setup_;
  CommandHandler handler_;
  RuntimeOptions options_;
  std::thread::id main_thread_;
  std::string development_origin_;
  WebKitWebContext* web_context_ = nullptr;
  app::window::WebProcessSettings web_settings_;
  velmar::window::QuietRelease quiet_release_{std::chrono::milliseconds(0)};
  guint quiet_check_ = 0;  // the pending check's source
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::unique_ptr<WindowEntry>> windows_;
  std::uint64_t next_listener_id_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> waiting_tickets_;  // calls answered with a ticket, not yet settled
};

void settle_call(const std::shared_ptr<CallState>& call, Result<Json> result) {
  if (call->answered.exchange(true)) return;
  Runtime* runtime = call->runtime;
  if (runtime->on_main_thread()) {
    runtime->settle(call, std::move(result));
    return;
  }
  invoke_on_main([call, result = std::move(result)]() mutable { call->runtime->settle(call, std::move(result)); });
}

}  // namespace

Result<std::unique_ptr<Application>> build_application(ApplicationBuilder&& builder, ApplicationContext context) {
  ApplicationBuilder::Parts parts = std::move(builder).take();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  const WindowIcon icon = context.default_window_icon;
  const Json plugin_config = context.config.plugins;
  auto runtime = std::make_unique<Runtime>(std::move(context), parts.state, std::move(parts.setup),
                                           std::move(parts.handler), parts.options);
  runtime->set_icon(icon);
  VELMAR_TRY_VOID(runtime->start_web_context());
  // The windows first: each asks for its page as soon as its view exists.
  VELMAR_TRY_VOID(runtime->create_windows());
  for (auto& plugin : parts.plugins) {
    const std::string name = plugin->name();
    const Json config = plugin_config.contains(name) ? plugin_config[name] : Json(nullptr);
    if (auto ready = plugin->initialize(*runtime, config); !ready) {
      return fail("the " + name + " plug-in failed: " + ready.error().message);
    }
  }
  return std::unique_ptr<Application>(std::move(runtime));
}

}  // namespace velmar::gtk
