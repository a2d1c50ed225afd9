/*
 * Keeps a map of web views by label and carries out requests on them for callers on other threads.
 * The public calls pack their work into a lambda for on_main, which hands it to the default main
 * context, so the two maps need no lock; set_handlers is the exception and uses a mutex. Events
 * travel the other way: WebKit calls the static functions with a ContextData or DownloadData,
 * whose owner pointer leads back to the object and its current handlers. Handlers belong in place
 * before the first page loads, since an event that finds none goes unreported.
 */
#include "window/child_views_gtk.h"

#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include <libsoup/soup.h>

namespace velmar::gtk {
namespace {

// Runs fn on the window thread and waits for its answer (at once when
// already there). A window thread that no longer answers gives `fallback`.
template <typename T>
T on_main(std::function<T()> fn, T fallback) {
  // Waiting below on the very thread that has to run the task would only use up the time limit, so
  // the owner of the context calls fn directly.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> answer = task->get_future();
  // The C callback takes a single pointer, so a shared_ptr on the heap carries the task across. It
  // is the queue's own share: the task stays alive for a late run even after the caller has
  // stopped waiting and dropped its share.
  auto* heap = new std::shared_ptr<std::packaged_task<T()>>(task);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (**static_cast<std::shared_ptr<std::packaged_task<T()>>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::shared_ptr<std::packaged_task<T()>>*>(data); });
  // Giving up does not withdraw the task. It stays queued and can still run later, so a fallback
  // answer means "not known yet", not "not done".
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fallback;
  return answer.get();
}

// Turns a page coordinate into a pixel count: 99.5 gives 100, NaN or infinity gives 0. The clamp
// comes before the rounding so that a huge value such as 1e12 becomes 1000000 and fits an int.
int whole(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6)));
}

class GtkChildViews;

// User data for signal handlers, which are static and have no object of their own. One is attached
// to each view and one to each web context, and it is deleted together with what it is attached
// to.
struct ContextData {
  GtkChildViews* owner = nullptr;
  std::string agent_id;
};

// State of one download, shared by its three signal handlers and deleted with the WebKitDownload
// it is attached to.
struct DownloadData {
  GtkChildViews* owner = nullptr;
  std::string agent_id;
  // Stays empty unless on_decide_destination really set a path, so the finish handler can tell a
  // chosen place from none.
  std::optional<std::filesystem::path> destination;
  bool failed = false;
  bool reported = false;  // the page hears of each download's end once
};

class GtkChildViews final : public platform::ChildViews {
 public:
  GtkChildViews(GtkWidget* layer, WebKitWebView* main_view) : layer_(layer), main_view_(main_view) {
    g_object_ref(layer_);
  }
  ~GtkChildViews() override { g_object_unref(layer_); }

  void set_handlers(platform::ChildViewHandlers handlers) override {
    std::lock_guard lock(handlers_mutex_);
    handlers_ = std::move(handlers);
  }

  // Answers a copy, so the lock is released before a handler is called. A handler may then call
  // set_handlers without blocking on a mutex its own thread holds.
  platform::ChildViewHandlers handlers() {
    std::lock_guard lock(handlers_mutex_);
    return handlers_;
  }

  Result<void> create(const platform::ChildViewSpec& spec) override {
    // The spec is captured by value because the task may run after on_main has given up and the
    // caller's object is gone. The other methods copy their arguments for the same reason.
    return on_main<Result<void>>([this, spec]() -> Result<void> {
      if (views_.contains(spec.label)) return fail("a view with this label exists");
      WebKitWebContext* context = context_for(spec.profile, spec.agent_id);
      if (context == nullptr) return fail("the web context could not be created");
      // A content manager of its own, with no message handler: no page in a
      // pane can reach the command bridge.
      WebKitUserContentManager* content = webkit_user_content_manager_new();
      auto* view = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
      // The view holds its own reference to the content manager; this drops the one from its
      // creation.
      g_object_unref(content);
      if (view == nullptr) return fail("the web view could not be created");
      auto* data = new ContextData{this, spec.agent_id};
      g_object_set_data_full(G_OBJECT(view), "velmar-agent", data,
                             [](gpointer p) { delete static_cast<ContextData*>(p); });
      g_signal_connect(view, "create", G_CALLBACK(&GtkChildViews::on_create), data);
      GtkWidget* widget = GTK_WIDGET(view);
      // A width or height that rounds to 0 or is negative becomes 1, since GTK reads -1 as "no
      // size requested" and refuses smaller values. For example, 0.3 rounds to 0 and is raised to
      // 1.
      gtk_widget_set_size_request(widget, std::max(1, whole(spec.rect.w)), std::max(1, whole(spec.rect.h)));
      gtk_fixed_put(GTK_FIXED(layer_), widget, whole(spec.rect.x), whole(spec.rect.y));
      gtk_widget_show(widget);
      // The map holds a plain pointer; the reference that keeps the view alive belongs to the
      // layer since gtk_fixed_put.
      views_[spec.label] = view;
      // Loading comes last, when the signal is connected and the label is registered.
      webkit_web_view_load_uri(view, spec.url.c_str());
      return {};
    }, fail("the window does not answer"));
  }

  bool exists(const std::string& label) override {
    return on_main<bool>([this, label] { return views_.contains(label); }, false);
  }

  // Moves, resizes and shows the view in one step. An unknown label is ignored, and the caller is
  // not told.
  void place(const std::string& label, const platform::ViewRect& rect) override {
    on_main<bool>([this, label, rect] {
      auto it = views_.find(label);
      if (it == views_.end()) return false;
      GtkWidget* widget = GTK_WIDGET(it->second);
      gtk_widget_set_size_request(widget, std::max(1, whole(rect.w)), std::max(1, whole(rect.h)));
      gtk_fixed_move(GTK_FIXED(layer_), widget, whole(rect.x), whole(rect.y));
      gtk_widget_show(widget);
      return true;
    }, false);
  }

  std::optional<std::string> current_url(const std::string& label) override {
    return on_main<std::optional<std::string>>([this, label]() -> std::optional<std::string> {
      auto it = views_.find(label);
      if (it == views_.end()) return std::nullopt;
      const char* uri = webkit_web_view_get_uri(it->second);
      // An empty string means the view exists but has no address yet; nullopt means there is no
      // such view or the window thread did not answer.
      return uri == nullptr ? std::string() : std::string(uri);
    }, std::nullopt);
  }

  Result<void> navigate(const std::string& label, const std::string& url) override {
    return with_view(label, [url](WebKitWebView* view) { webkit_web_view_load_uri(view, url.c_str()); });
  }

  Result<void> reload(const std::string& label) override {
    return with_view(label, [](WebKitWebView* view) { webkit_web_view_reload(view); });
  }

  Result<void> run_script(const std::string& label, const std::string& script) override {
    return with_view(label, [script](WebKitWebView* view) {
      // The length -1 tells WebKit that the script ends at its null byte. With no callback given,
      // the script's value and its errors are dropped, so success here means only that the script
      // was handed over.
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void close(const std::string& label) override {
    on_main<bool>([this, label] {
      auto it = views_.find(label);
      if (it == views_.end()) return false;
      // Destroying the widget takes it out of the layer, which releases the layer's reference. The
      // map entry goes in the same task, so no later lookup finds the dead pointer.
      gtk_widget_destroy(GTK_WIDGET(it->second));
      views_.erase(it);
      return true;
    }, false);
  }

  void focus_main() override {
    on_main<bool>([this] {
      gtk_widget_grab_focus(GTK_WIDGET(main_view_));
      return true;
    }, false);
  }

 private:
  // Common path of navigate, reload and run_script: looks the label up on the window thread and
  // calls fn there, so fn may use WebKit directly. An unknown label gives an error and fn is not
  // called.
  Result<void> with_view(const std::string& label, std::function<void(WebKitWebView*)> fn) {
    return on_main<Result<void>>([this, label, fn]() -> Result<void> {
      auto it = views_.find(label);
      if (it == views_.end()) return fail("The browser is not open");
      fn(it->second);
      return {};
    }, fail("the window does not answer"));
  }

  // Contexts are cached by profile path alone, and the agent id is stored only when one is first
  // made. A profile folder must therefore belong to one agent, or downloads would be credited to
  // whichever agent opened it first.
  WebKitWebContext* context_for(const std::filesystem::path& profile, const std::string& agent_id) {
    auto it = contexts_.find(profile.string());
    if (it != contexts_.end()) return it->second;
    const std::string data_dir = (profile / "data").string();
    const std::string cache_dir = (profile / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    if (context == nullptr) return nullptr;
    auto* owner = new ContextData{this, agent_id};
    g_object_set_data_full(G_OBJECT(context), "velmar-agent", owner,
                           [](gpointer p) { delete static_cast<ContextData*>(p); });
    // Connected on the context, not on a view, so one connection serves all views that share the
    // profile.
    g_signal_connect(context, "download-started", G_CALLBACK(&GtkChildViews::on_download_started), owner);
    contexts_[profile.string()] = context;
    return context;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer user) {
    auto* data = static_cast<ContextData*>(user);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    auto handler = data->owner->handlers().new_window;
    if (handler && uri != nullptr) handler(data->agent_id, uri);
    return nullptr;  // the new window is refused; the pane opens a tab instead
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user) {
    auto* owner = static_cast<ContextData*>(user);
    auto* data = new DownloadData{owner->owner, owner->agent_id};
    g_object_set_data_full(G_OBJECT(download), "velmar-download", data,
                           [](gpointer p) { delete static_cast<DownloadData*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkChildViews::on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkChildViews::on_download_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkChildViews::on_download_finished), data);
  }

  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer user) {
    auto* data = static_cast<DownloadData*>(user);
    auto decide = data->owner->handlers().download_destination;
    if (!decide) return FALSE;
    auto path = decide(data->agent_id, suggested != nullptr ? suggested : "");
    if (!path) return FALSE;  // left as proposed
    // Answers null for a path that is not absolute; the download then keeps the proposed
    // destination and none is recorded.
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (uri == nullptr) return FALSE;
    // An existing file is not replaced: the download fails instead and is reported as
    // unsuccessful.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    data->destination = *path;
    return TRUE;
  }

  static void on_download_failed(WebKitDownload*, GError*, gpointer user) {
    // Only notes the failure; the report is left to on_download_finished, so that it is sent from
    // one place.
    static_cast<DownloadData*>(user)->failed = true;
  }

  // Whether the body ended before the length its response announced: the
  // engine ends such a download as finished, not failed, when the server
  // closes the connection early.
  static bool cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0) return false;  // not announced
    // The decoded size of an encoded body says nothing against the length
    // of what was sent.
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers != nullptr && soup_message_headers_get_one(headers, "Content-Encoding") != nullptr) return false;
    // With 1000 bytes announced and 600 received the download counts as cut short; with 1000
    // received it does not.
    return webkit_download_get_received_data_length(download) < announced;
  }

  // The engine ends every download with "finished", a failed or cancelled
  // one right after "failed".
  static void on_download_finished(WebKitDownload* download, gpointer user) {
    auto* data = static_cast<DownloadData*>(user);
    if (data->reported) return;
    // Set before the handler is called, so the mark already stands if "finished" comes again.
    data->reported = true;
    const bool success = !data->failed && !cut_short(download);
    auto finished = data->owner->handlers().download_finished;
    if (finished) finished(data->agent_id, data->destination, success);
  }

  GtkWidget* layer_;
  // Borrowed without a reference, unlike layer_, so the main view must still exist whenever
  // focus_main is called.
  WebKitWebView* main_view_;
  std::map<std::string, WebKitWebView*> views_;           // window thread only
  std::map<std::string, WebKitWebContext*> contexts_;    // window thread only, kept for the process
  std::mutex handlers_mutex_;
  platform::ChildViewHandlers handlers_;
};

}  // namespace

std::shared_ptr<platform::ChildViews> make_child_views(GtkWidget* layer, WebKitWebView* main_view) {
  return std::make_shared<GtkChildViews>(layer, main_view);
}

GtkWidget* wrap_with_child_layer(GtkWidget* main_view, GtkWidget** layer) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), main_view);
  GtkWidget* fixed = gtk_fixed_new();
  // Filling the overlay makes the layer's origin the overlay's top left corner, from which child
  // positions are counted.
  gtk_widget_set_halign(fixed, GTK_ALIGN_FILL);
  gtk_widget_set_valign(fixed, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fixed);
  // Lets clicks on empty parts of the layer reach the main view below; otherwise the layer, which
  // covers it all, could take them.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), fixed, TRUE);
  gtk_widget_show(fixed);
  *layer = fixed;
  // Only the layer has been shown; showing the overlay and the main view is left to the caller.
  return overlay;
}

}  // namespace velmar::gtk
