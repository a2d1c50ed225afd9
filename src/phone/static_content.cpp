/*
 * Answers requests for static paths from the embedded asset table and two constant texts, with no
 * disk access. static_answer matches the path, looks the asset up by the path without its leading
 * slash, and wraps the outcome with found or not_found. An answer with status 404 means the path
 * belongs here but its asset is absent, while an empty optional leaves the path to the caller.
 * Bodies are views, not copies. The Content-Security-Policy is computed from the same page bytes
 * that "/" serves, so its script hashes fit that page.
 */
#include "phone/static_content.h"

#include "base/base64.h"
#include "base/digest.h"

namespace velmar::phone {
namespace {

// Relative addresses: the relay serves the same manifest under /p/<pair>/.
constexpr std::string_view kManifest =
    R"({"name":"Velmar","short_name":"Velmar","start_url":"./","display":"standalone","background_color":"#dcecfb",)"
    R"("theme_color":"#dcecfb","icons":[{"src":"icon-180.png?v=20261111-s","sizes":"180x180","type":"image/png"},)"
    R"({"src":"icon-512.png?v=20261111-s","sizes":"512x512","type":"image/png"}]})";

constexpr std::string_view kNoticePage =
    "<!doctype html><meta charset=utf-8><meta name=viewport content='width=device-width,initial-scale=1'>"
    "<title>Velmar</title><body style='font-family:system-ui;max-width:32rem;margin:3rem auto;padding:0 1rem;"
    "line-height:1.5'><h1>Velmar</h1><p>Telefon se teď připojuje jen přes šifrované spojení Velmar. Na počítači "
    "otevřete <b>Nastavení › Telefon</b> a naskenujte nový QR kód.</p><p>Phone access now runs only through "
    "Velmar's encrypted connection. On the computer open <b>Settings › Phone</b> and scan the new QR code.</p>";

// The cursor starts at zero on each call, so the scan covers the whole table and the first of any
// duplicate names wins.
const PhoneAsset* asset_named(std::string_view name) {
  size_t cursor = 0;
  return find_equal_string(embedded_phone_assets(), cursor, name);
}

StaticAnswer not_found() { return {404, "text/plain", {}, std::string(kNoStore)}; }

// The body keeps pointing at the given bytes, so they must outlive the answer; the table and the
// constants do.
StaticAnswer found(std::string_view bytes, std::string content_type, std::string_view cache) {
  return {200, std::move(content_type), bytes, std::string(cache)};
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Browsers turn CRLF and lone CR into LF while parsing HTML and hash the script after that, so a
// hash of the raw bytes would not match. For example, "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_line_breaks(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\r') {
      out += '\n';
      if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
    } else {
      out += script[i];
    }
  }
  return out;
}

// A policy hash is the base64 of the raw digest, not of its hex text, so each pair of digits is
// folded back into one byte: "ff" gives the byte 255.
std::string sha256_bytes(std::string_view text) {
  std::string hex = sha256_hex(text);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

const PhoneAsset* find_equal_string(std::span<const PhoneAsset> table, size_t& cursor, std::string_view name) {
  while (cursor < table.size()) {
    // The cursor moves on before the comparison, so a later call with the same cursor resumes
    // after the match; after a miss it equals the table size.
    const PhoneAsset& entry = table[cursor++];
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string_view phone_notice_page() { return kNoticePage; }

std::string_view phone_page() {
  const PhoneAsset* page = asset_named("index.html");
  return page ? page->bytes : std::string_view{};
}

// Only the exact text "<script>" opens a hashed block; a tag with attributes adds no hash. With no
// blocks the script-src list stays empty, which permits no script at all.
std::string content_security_policy_for(std::string_view page) {
  std::string sources;
  constexpr std::string_view open = "<script>";
  constexpr std::string_view close = "</script>";
  size_t pos = page.find(open);
  while (pos != std::string_view::npos) {
    size_t start = pos + open.size();
    size_t next = page.find(open, start);
    // The part stops at the next opening tag, so a block without a closing tag cannot borrow the
    // one of a later block; it is left out instead.
    std::string_view part = page.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    size_t end = part.find(close);
    if (end != std::string_view::npos) {
      if (!sources.empty()) sources += ' ';
      sources += "'sha256-" + base64_encode(sha256_bytes(normalise_line_breaks(part.substr(0, end)))) + "'";
    }
    pos = next;
  }
  return "default-src 'self'; script-src " + sources +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; manifest-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

const std::string& phone_content_security_policy() {
  // A function-local static is initialised once even when threads race here, and the returned
  // reference stays valid afterwards.
  static const std::string policy = content_security_policy_for(phone_page());
  return policy;
}

std::optional<StaticAnswer> static_answer(std::string_view path) {
  if (path == "/") {
    // The phone web app joins with its own issue; until then the page is
    // not there.
    std::string_view page = phone_page();
    if (page.empty()) return not_found();
    return found(page, "text/html; charset=utf-8", kNoStore);
  }
  // The names are listed one by one, so other root entries such as index.html are not reachable
  // under their own names.
  if (path == "/icon.svg" || path == "/icon-180.png" || path == "/icon-512.png") {
    const PhoneAsset* icon = asset_named(path.substr(1));
    if (!icon) return not_found();
    return found(icon->bytes, ends_with(path, ".svg") ? "image/svg+xml" : "image/png", kLongCache);
  }
  if (path == "/manifest.webmanifest") return found(kManifest, "application/manifest+json", kNoStore);
  if (path == "/page-signatures.json") {
    const PhoneAsset* list = asset_named("page-signatures.json");
    if (!list) return not_found();
    return found(list->bytes, "application/json", kNoStore);
  }
  auto prefixed = [&](std::string_view prefix, std::string content_type) -> std::optional<StaticAnswer> {
    // substr clamps its length, so a path shorter than the prefix simply compares unequal.
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string name(path.substr(1));  // "font/<file>" and so on
    const PhoneAsset* asset = asset_named(name);
    // A 404 is still a filled optional, so a missing font ends the chain below instead of falling
    // through to the caller as a non-static path.
    if (!asset) return not_found();
    return found(asset->bytes, std::move(content_type), kLongCache);
  };
  if (auto font = prefixed("/font/", "font/woff2")) return font;
  if (auto icon = prefixed("/project-icons/", "image/svg+xml")) return icon;
  std::string avatar_type = ends_with(path, ".svg") ? "image/svg+xml" : ends_with(path, ".webp") ? "image/webp" : "image/jpeg";
  if (auto avatar = prefixed("/avatars/", avatar_type)) return avatar;
  return std::nullopt;
}

}  // namespace velmar::phone
