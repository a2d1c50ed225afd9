// The floor the window's memory is measured against: one GTK window with one
// WebKitWebView and nothing else, with the web-process settings the window
// itself takes (VELMAR_WEB_PROCESS, the same defaults, the same GL skip and
// memory-pressure levels, which the bare page stays far below) and the
// window's size. It shows a trivial page, or, given --bundle <folder>,
// the built web interface from that folder on the window's own scheme with
// no backend behind it (the interface's code and styles, without data), or,
// given --chats <file> [--column <px>], a page of plain HTML that shows one
// chat after another in a scrolling column: the file holds one chat a line,
// each a JavaScript string of the chat's HTML, and every SIGUSR1 puts the
// next chat in the column in place of the one before, as a page without a
// framework swaps its content. It writes "ready" once the page has loaded
// and "shown <n>" once chat n is in the page, each a line on its output.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/web_process_settings.h"
#include "window/memory_pressure.h"

namespace {

namespace fs = std::filesystem;
using velmar::app::window::Acceleration;
using velmar::app::window::CacheModel;

constexpr const char* kTrivialPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare page</title></head>"
    "<body><p>A bare WebKitGTK page.</p></body></html>";

// The page the chats are shown in: the column, its styles, and the one
// script that swaps the column's content and shows the chat's end, where a
// chat opens.
std::string chats_page(int column_width) {
  return "<!doctype html><html><head><meta charset=utf-8><title>Bare page</title><style>"
         "html,body{margin:0;height:100%}"
         "body{font:14px/1.5 sans-serif;color:#1d1d1f;background:#fff;display:flex;justify-content:flex-end}"
         "main{width:" +
         std::to_string(column_width) +
         "px;height:100%;overflow-y:auto;box-sizing:border-box;padding:16px 24px}"
         "article{margin:0 0 12px;padding:8px 12px;border-radius:8px}"
         "article.user{background:#eef2f7}"
         "article h2{font-size:12px;margin:0 0 4px;color:#666}"
         "article p{margin:0 0 8px}"
         "pre{background:#f5f5f5;padding:8px;overflow-x:auto}"
         "</style></head><body><main id=chat></main><script>"
         "function show(html){const c=document.getElementById('chat');c.innerHTML=html;"
         "c.scrollTop=c.scrollHeight;return c.childElementCount;}"
         "</script></body></html>";
}

struct Chats {
  WebKitWebView* view = nullptr;
  std::vector<std::string> scripts;  // "show(...)" for each chat
  size_t next = 0;
};

void on_chat_shown(GObject* view, GAsyncResult* result, gpointer data) {
  const auto shown = reinterpret_cast<std::uintptr_t>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::printf("failed %zu: %s\n", static_cast<size_t>(shown), error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
  } else {
    std::printf("shown %zu\n", static_cast<size_t>(shown));
    g_object_unref(value);
  }
  std::fflush(stdout);
}

gboolean on_next_chat(gpointer data) {
  auto& chats = *static_cast<Chats*>(data);
  const std::string& script = chats.scripts[chats.next % chats.scripts.size()];
  ++chats.next;
  webkit_web_view_evaluate_javascript(chats.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_chat_shown, reinterpret_cast<gpointer>(chats.next));
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("ready");
  std::fflush(stdout);
}

// The chats' file, one chat a line; empty when it cannot be read or breaks
// the limits (the bench writes it, but a reader keeps bounds all the same).
std::vector<std::string> read_chats(const fs::path& file) {
  constexpr size_t kMaxChats = 1000;
  constexpr size_t kMaxLine = 4u << 20;
  std::vector<std::string> scripts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.size() > kMaxLine || scripts.size() == kMaxChats) return {};
    scripts.push_back("show(" + line + ");");
  }
  return scripts;
}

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
  fs::path bundle, chats_file;
  int column = 800;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bundle") bundle = argv[i + 1];
    if (arg == "--chats") chats_file = argv[i + 1];
    if (arg == "--column") column = std::clamp(std::atoi(argv[i + 1]), 200, 4000);
  }
  Chats chats;
  if (!chats_file.empty()) {
    chats.scripts = read_chats(chats_file);
    if (chats.scripts.empty()) {
      std::fprintf(stderr, "no chats in %s\n", chats_file.c_str());
      return 1;
    }
  }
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
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (!chats.scripts.empty()) {
    chats.view = view;
    g_unix_signal_add(SIGUSR1, on_next_chat, &chats);
    webkit_web_view_load_html(view, chats_page(column).c_str(), "about:blank");
  } else if (bundle.empty()) {
    webkit_web_view_load_html(view, kTrivialPage, "about:blank");
  } else {
    webkit_web_view_load_uri(view, "velmar://localhost/index.html");
  }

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
