#include "app/window/application_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/window/command_permissions.h"
#include "platform/gtk/asset_protocol.h"

namespace velmar::app::window {
namespace {

// The framework's own origins as policy sources: the asset protocol for
// local media and the command bridge. WebKitGTK serves custom schemes to the
// page directly, so neither needs a loopback HTTP form.
constexpr std::string_view kAssetProtocolSource = "velmar-asset:";
constexpr std::string_view kCommandBridgeSource = "velmar-ipc:";

// WebKitGTK's media back end reads only web and blob addresses, never the
// window's own scheme: the player fetches a library video from the admitted
// files (the only address the page may fetch besides the bridge) and plays
// it as a blob.
std::string admitted_files_source() {
  return std::string(gtk::kAppOrigin) + std::string(gtk::kAdmittedFilePrefix);
}

// Base64 of the minisign public-key text that update signatures are
// verified with (key identifier comment, then "Ed", key id, Ed25519 key).
// Only the public half of the release key is part of the program; the README
// says how releases are signed.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTc1OEExNTg5ODY4RjU0MgpSV1JDOVdpWVdLRllWNHIrUDhKazNNVUFwSXRBYldqYkN6VTJBWEt3eUFMclRaaHlyVFFhWnhzLwo=";
constexpr std::string_view kUpdateEndpoint = "https://velmar.app/updates/latest.json";

[[noreturn]] void constant_broken(const char* what) {
  std::fprintf(stderr, "The application configuration is broken: %s\n", what);
  std::abort();
}

}  // namespace

std::string release_policy() {
  const std::string asset(kAssetProtocolSource);
  const std::string bridge(kCommandBridgeSource);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' " + asset +
         " data:; media-src 'self' " + asset + " blob:; font-src 'self'; connect-src " + bridge + " " +
         admitted_files_source() + "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

std::string development_policy() {
  const std::string asset(kAssetProtocolSource);
  const std::string bridge(kCommandBridgeSource);
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' " +
         asset + " data:; media-src 'self' " + asset + " blob:; font-src 'self'; connect-src " + bridge + " " +
         admitted_files_source() + " http://127.0.0.1:1420 ws://127.0.0.1:1420; object-src 'none'";
}

gtk::ApplicationConfig application_config() {
  gtk::ApplicationConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  gtk::WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = "index.html";
  main.title = std::string(kMainWindowTitle);
  main.width = 1440;
  main.height = 960;
  main.min_width = 800;
  main.min_height = 600;
  config.windows.push_back(std::move(main));
  config.security.release_policy = release_policy();
  config.security.development_policy = development_policy();
  config.security.capabilities = {std::string(kMainCapability)};
  config.build.development_url = std::string(kDevelopmentUrl);
  config.build.frontend_folder = "../dist";
  config.build.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns"};
  config.plugins = gtk::Json{{"updater",
                              {{"endpoints", {std::string(kUpdateEndpoint)}},
                               {"pubkey", std::string(kUpdaterPublicKey)},
                               {"windows", {{"installMode", "passive"}}}}}};
  return config;
}

gtk::PackageInfo package_info() {
  auto version = gtk::parse_semantic_version(kVersion);
  if (!version) constant_broken("the version is not a semantic version");
  return gtk::PackageInfo{"Velmar", *version, "Velmar", "Velmar chat-first AI workspace", "halyx-ai-workspace"};
}

gtk::WindowIcon default_window_icon() {
  // The symbol drawn at 32 px: a rounded indigo square with a white "V".
  constexpr int kSize = 32;
  gtk::WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  auto segment_distance = [](double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Signed distance to a rounded square of radius 8 inside 1 px margin.
      const double qx = std::abs(px - 16) - 7, qy = std::abs(py - 16) - 7;
      const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - 8;
      const double cover = std::clamp(0.5 - outside, 0.0, 1.0);
      const double t = (px + py) / 64.0;
      double r = 91 + (58 - 91) * t, g = 108 + (63 - 108) * t, b = 249 + (196 - 249) * t;
      const double stroke = std::min(segment_distance(px, py, 9, 10, 16, 23), segment_distance(px, py, 16, 23, 23, 10));
      const double white = std::clamp(2.0 - stroke, 0.0, 1.0);
      r += (255 - r) * white;
      g += (255 - g) * white;
      b += (255 - b) * white;
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>(y * kSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(r);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(b);
      p[3] = static_cast<std::uint8_t>(cover * 255);
    }
  }
  return icon;
}

gtk::ApplicationContext build_application_context(gtk::EmbeddedAssets assets) {
  gtk::ApplicationContext context;
  context.config = application_config();
  if (context.config.build.development_url.rfind("http://127.0.0.1:", 0) != 0) {
    constant_broken("the development address is not a loopback URL");
  }
  context.assets = assets;
  context.default_window_icon = default_window_icon();
  context.package_info = package_info();
  context.permission_sets = application_permission_sets();
  context.capabilities = {main_capability()};
  auto resolved = gtk::resolve_permissions(context.permission_sets, context.capabilities);
  if (!resolved) constant_broken(resolved.error().message.c_str());
  context.permissions = std::move(*resolved);
  return context;
}

}  // namespace velmar::app::window
