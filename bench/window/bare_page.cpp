// The floor the window's memory is measured against: one GTK window with one
// WebKitWebView and nothing else, with the web-process settings the window
// itself takes (VELMAR_WEB_PROCESS, the same defaults, the same GL skip and
// memory-pressure levels, which the bare page stays far below) and the
// window's size. It shows a trivial page, or, given --bundle <folder>,
// the built web interface from that folder on the window's own scheme with
// no backend behind it (the interface's code and styles, without data).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/window/web_process_settings.h"
#include "window/memory_pressure.h"

namespace {

namespace fs = std::filesystem;
using velmar::app::window::Acceleration;
using velmar::app::window::CacheModel;

constexpr const char* kTrivialPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare page</title></head>"
    "<body><p>A bare WebKitGTK page.</p></body></html>";

const char* mime_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const fs::path& root = *static_cast<const fs::path*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // Only files below the bundle folder.
  const fs::path file = fs::weakly_canonical(root / path.substr(1));
  const std::string root_text = fs::weakly_canonical(root).string() + "/";
  gchar* contents = nullptr;
  gsize length = 0;
  if (!file.string().starts_with(root_text) || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_type(file));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path bundle;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--bundle") bundle = argv[i + 1];
  const auto settings = velmar::app::window::chosen_web_process_settings(false);
  velmar::app::window::skip_unused_gl(settings);
  gtk_init(&argc, &argv);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = velmar::window::memory_pressure_settings(settings);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  if (pressure != nullptr) webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, settings.cache == CacheModel::web_browser ? WEBKIT_CACHE_MODEL_WEB_BROWSER
                                              : settings.cache == CacheModel::document_browser
                                                  ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                  : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!bundle.empty()) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velmar");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmar");
    webkit_web_context_register_uri_scheme(context, "velmar", on_scheme_request, &bundle, nullptr);
  }

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   settings.acceleration == Acceleration::always
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (bundle.empty())
    webkit_web_view_load_html(view, kTrivialPage, "about:blank");
  else
    webkit_web_view_load_uri(view, "velmar://localhost/index.html");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare page");
  // The window's own default size, so both paint as many pixels.
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
