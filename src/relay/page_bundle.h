#pragma once
// The phone web app as the relay serves it: the page, its manifest, icons and
// fonts with their content types, under a content security policy that lets
// the page reach the relay's websocket. The files themselves belong to phone
// access, which hands them in (install_relay_page_source).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::relay {

struct RelayBundleFile {
  std::string key;   // "app.html", "font/<file name>", ...
  std::string type;  // its content type
  std::string bytes;
};

// What the bundle is made of: the phone app's files and the phone page's
// own policy, which holds "connect-src 'self'".
struct RelayPageFiles {
  std::vector<RelayBundleFile> files;
  std::string phone_csp;
};

struct PhoneAppFont {
  std::string file_name;
  std::string bytes;
};
// The bundle's file table from the phone app's files: the page, the
// manifest, the SVG icon, the 180 and 512 pixel icons and the fonts.
std::vector<RelayBundleFile> relay_bundle_files(std::string page, std::string manifest, std::string icon_svg,
                                                std::string icon_180_png, std::string icon_512_png,
                                                std::vector<PhoneAppFont> fonts);

struct RelayPageBundle {
  nlohmann::json files = nlohmann::json::object();  // key -> {type, b64}
  std::string hash;                                  // 64 lower-case hex digits
  std::string csp;
};

// The bundle for a relay at `relay_address`. The order of `files` does not
// matter: the hash runs over the sorted keys.
RelayPageBundle build_relay_page_bundle(const RelayPageFiles& source, std::string_view relay_address);

// The phone page's policy with "connect-src 'self'" widened to the relay's
// websocket host (always wss).
std::string relay_page_csp(std::string_view phone_csp, std::string_view relay_address);

std::string bundle_have_frame(const RelayPageBundle& bundle);
std::string bundle_frame(const RelayPageBundle& bundle);

// Phone access installs where the files come from, once at start-up; until
// then the bundle is empty.
void install_relay_page_source(std::function<RelayPageFiles()> source);
RelayPageFiles relay_page_files();

}  // namespace velmar::relay
