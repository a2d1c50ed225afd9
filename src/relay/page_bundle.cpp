/*
 * Packs the phone app's files into one JSON object with a hash and a policy, and writes the two
 * frames made from it. The files come from a function installed for the whole process;
 * relay_page_files() calls it, and build_relay_page_bundle() turns the result into a bundle.
 * bundle_have_frame() carries only the hash, bundle_frame() the contents under that same hash.
 */
#include "relay/page_bundle.h"

#include <algorithm>
#include <mutex>

#include "base/base64.h"
#include "base/digest.h"

namespace velmar::relay {

using Json = nlohmann::json;

std::vector<RelayBundleFile> relay_bundle_files(std::string page, std::string manifest, std::string icon_svg,
                                                std::string icon_180_png, std::string icon_512_png,
                                                std::vector<PhoneAppFont> fonts) {
  std::vector<RelayBundleFile> files;
  files.push_back({"app.html", "text/html; charset=utf-8", std::move(page)});
  files.push_back({"manifest.webmanifest", "application/manifest+json", std::move(manifest)});
  files.push_back({"icon.svg", "image/svg+xml", std::move(icon_svg)});
  files.push_back({"icon-180.png", "image/png", std::move(icon_180_png)});
  files.push_back({"icon-512.png", "image/png", std::move(icon_512_png)});
  for (PhoneAppFont& font : fonts) files.push_back({"font/" + font.file_name, "font/woff2", std::move(font.bytes)});
  return files;
}

std::string relay_page_csp(std::string_view phone_csp, std::string_view relay_address) {
  std::string host;
  if (size_t scheme = relay_address.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = relay_address.substr(scheme + 3);
    // Keeps what stands between "://" and the next slash, so a port stays part of the host.
    host = std::string(rest.substr(0, rest.find('/')));
  }
  const std::string from = "connect-src 'self'";
  const std::string to = "connect-src 'self' wss://" + host;
  std::string csp;
  size_t at = 0;
  // The search runs over the original policy and continues behind each match. The replacement
  // itself contains the searched text, so searching the result would never end.
  for (size_t found; (found = phone_csp.find(from, at)) != std::string_view::npos; at = found + from.size()) {
    csp.append(phone_csp.substr(at, found - at));
    csp += to;
  }
  csp.append(phone_csp.substr(at));
  return csp;
}

RelayPageBundle build_relay_page_bundle(const RelayPageFiles& source, std::string_view relay_address) {
  RelayPageBundle bundle;
  for (const RelayBundleFile& file : source.files)
    bundle.files[file.key] = Json{{"type", file.type}, {"b64", base64_encode(file.bytes)}};
  // The object's keys are in ascending byte order already.
  Sha256 digest;
  // The hash runs over key, type and Base64 text joined by single newlines, with none at the end.
  // Both the separators and the order are part of the value, so changing either changes the hash
  // of unchanged files.
  bool first = true;
  for (const auto& [key, value] : bundle.files.items()) {
    if (!first) digest.add("\n");
    first = false;
    digest.add(key);
    digest.add("\n");
    digest.add(value["type"].get_ref<const std::string&>());
    digest.add("\n");
    digest.add(value["b64"].get_ref<const std::string&>());
  }
  bundle.hash = digest.hex();
  bundle.csp = relay_page_csp(source.phone_csp, relay_address);
  return bundle;
}

std::string bundle_have_frame(const RelayPageBundle& bundle) {
  // Invalid UTF-8 is written as the replacement character; the default handler would throw.
  return Json{{"hash", bundle.hash}, {"t", "bundle-have"}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string bundle_frame(const RelayPageBundle& bundle) {
  return Json{{"csp", bundle.csp}, {"files", bundle.files}, {"hash", bundle.hash}, {"t", "bundle"}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
std::mutex source_mutex;
// Built on first use, so it also exists for a caller that runs during static initialisation.
// Callers hold source_mutex while they use the reference.
std::function<RelayPageFiles()>& page_source() {
  static std::function<RelayPageFiles()> source;
  return source;
}
}  // namespace

void install_relay_page_source(std::function<RelayPageFiles()> source) {
  std::lock_guard lock(source_mutex);
  page_source() = std::move(source);
}

RelayPageFiles relay_page_files() {
  std::function<RelayPageFiles()> source;
  {
    std::lock_guard lock(source_mutex);
    // Copied under the lock and called outside it, so a slow source does not hold up an
    // installation.
    source = page_source();
  }
  return source ? source() : RelayPageFiles{};
}

}  // namespace velmar::relay
