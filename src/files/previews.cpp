/*
 * Turns local files and pasted data into what the window can use: Base64 text, size cards or the
 * path of a stored file. svg_preview filters by extension and size, then passes the bytes to
 * sanitize_svg, which writes a new document from the XML reader's events, with kept_elements and
 * kept_attribute deciding what gets in. image_preview and image_to_convert complement each other:
 * a picture the decoder reads has a preview from the first and null from the second. The calls
 * need no order and share no changing state in memory; save_pasted_image alone writes to disk, and
 * also tidies its folder.
 */
#include "files/previews.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <set>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"
#include "files/attachment_text.h"
#include "files/file_bytes.h"
#include "files/xml_reader.h"

namespace velmar::files {
namespace fs = std::filesystem;
namespace {

// Drawing elements only; anything else (script, foreignObject, style,
// iframe, animation that can set href, ...) is dropped with its content.
const std::set<std::string, std::less<>>& kept_elements() {
  // Names are compared exactly, capitals included, as XML does: linearGradient is kept,
  // lineargradient is dropped.
  static const std::set<std::string, std::less<>> names = {
      "svg", "g", "defs", "symbol", "use", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon",
      "text", "tspan", "textPath", "title", "desc", "linearGradient", "radialGradient", "stop", "clipPath", "mask",
      "pattern", "marker", "filter", "image", "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite",
      "feConvolveMatrix", "feDiffuseLighting", "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood",
      "feFuncA", "feFuncB", "feFuncG", "feFuncR", "feGaussianBlur", "feMerge", "feMergeNode", "feMorphology",
      "feOffset", "fePointLight", "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence", "switch"};
  return names;
}

// sanitize_svg escapes attribute values but writes names as they are, so a name may hold no
// character that could end it or open a tag. Empty names and names over 64 characters are refused
// too.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// Every url( in the value must point inside the document (url(#id)).
bool urls_stay_inside(std::string_view value) {
  // The search runs on a lowercase copy, so URL( and JavaScript: are found as well.
  const std::string lower = ascii_lower(value);
  if (lower.find("javascript:") != std::string::npos || lower.find("@import") != std::string::npos ||
      lower.find("expression(") != std::string::npos)
    return false;
  for (size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
    // Blanks and quotes may stand before the target: url( '#a') passes, while url(data:...) and a
    // value that ends right after the bracket are refused.
    size_t i = at + 4;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\'' || lower[i] == '"')) ++i;
    if (i >= lower.size() || lower[i] != '#') return false;
  }
  return true;
}

bool is_inline_picture(std::string_view href) {
  // The longest prefix below has 23 characters, so 32 are enough to decide and a picture of
  // several megabytes is not copied just to look at its start. The Base64 after the prefix is not
  // examined.
  const std::string lower = ascii_lower(href.substr(0, 32));
  for (std::string_view prefix :
       {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/gif;base64,", "data:image/webp;base64,"})
    if (lower.starts_with(prefix)) return true;
  return false;
}

// The attribute as it may stand in the cleaned drawing, or nothing.
std::optional<std::pair<std::string, std::string>> kept_attribute(std::string_view element, std::string_view name,
                                                                  std::string_view value) {
  std::string_view local = name;
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    const std::string_view prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    // Namespace declarations are written afresh; only xlink:href and
    // xml:space keep a prefix.
    if (prefix == "xlink" && local == "href") {
    } else if (prefix == "xml" && local == "space") {
      return std::make_pair(std::string(name), std::string(value));
    } else {
      return std::nullopt;
    }
  }
  if (!is_plain_name(local) || local == "xmlns") return std::nullopt;
  // Event handlers such as onload or onClick, in any mix of capitals.
  if (ascii_lower(local).starts_with("on")) return std::nullopt;
  if (local == "href") {
    const bool internal = !value.empty() && value.front() == '#';
    // A reference is either to an id in the same drawing (#shape) or, on an image element only, a
    // picture carried inline. An empty href is dropped.
    if (!internal && !(element == "image" && is_inline_picture(value))) return std::nullopt;
    return std::make_pair(std::string("href"), std::string(value));
  }
  if (!urls_stay_inside(value)) return std::nullopt;
  return std::make_pair(std::string(local), std::string(value));
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  // stat follows links, so a link to a regular file counts with its target's size; folders, pipes
  // and devices give nothing.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Walks the events once, with two pieces of state: the stack of kept elements still open, and the
// depth inside a dropped one. The first start event must be an svg element, whatever its prefix,
// or the text is refused.
std::optional<std::string> sanitize_svg(std::string_view document) {
  if (document.size() > kMaxSvgPreviewBytes) return std::nullopt;
  XmlReader reader(document);
  std::string out;
  std::vector<std::string> open;  // kept elements still open
  size_t skipping = 0;            // depth inside a dropped element
  size_t elements = 0;
  bool root_seen = false;
  for (;;) {
    XmlEvent event = reader.next();
    if (event.type == XmlEvent::eof) break;
    if (event.type == XmlEvent::start) {
      const std::string local(event.local_name());
      if (!root_seen) {
        if (local != "svg") return std::nullopt;
        root_seen = true;
      }
      if (skipping > 0 || !kept_elements().contains(local)) {
        // Inside a dropped element each start adds one and each end takes one away, so a script
        // holding a g goes 1, 2, 1, 0 and output resumes after the script's own end. Kept names
        // nested in it are dropped too.
        ++skipping;
        continue;
      }
      if (++elements > kMaxSvgElements) return std::nullopt;
      out += '<';
      out += local;
      // Prefixes and the source's own namespace declarations are gone by now, so the outermost
      // element declares the SVG namespace for everything inside it.
      if (open.empty()) out += " xmlns=\"http://www.w3.org/2000/svg\"";
      std::set<std::string> written;
      for (const auto& [name, value] : event.attributes) {
        auto kept = kept_attribute(local, name, value);
        // href and xlink:href both come out as href, and a repeated attribute would make the XML
        // malformed, so the first accepted one wins. A refused one is not recorded, so a later
        // acceptable href can still be written.
        if (!kept || !written.insert(kept->first).second) continue;
        out += ' ';
        out += kept->first;
        out += "=\"";
        append_html_escaped(out, kept->second);
        out += '"';
      }
      out += '>';
      open.push_back(local);
    } else if (event.type == XmlEvent::end) {
      if (skipping > 0) {
        --skipping;
        continue;
      }
      if (open.empty()) continue;
      out += "</";
      // The closing name comes from the stack, not from the event, so the tags written are paired.
      out += open.back();
      out += '>';
      open.pop_back();
    } else if (event.type == XmlEvent::text) {
      if (skipping == 0 && !open.empty()) append_html_escaped(out, event.content);
    }
    // Escaping makes text longer, so the output has its own bound of 16 MiB, twice the input's.
    if (out.size() > 2 * kMaxSvgPreviewBytes) return std::nullopt;
  }
  if (!root_seen) return std::nullopt;
  // Elements still open at the end of the input are closed from the innermost outwards, which
  // keeps the result well formed.
  while (!open.empty()) {
    out += "</" + open.back() + ">";
    open.pop_back();
  }
  return out;
}

std::optional<std::string> svg_preview(const fs::path& path) {
  if (lower_extension(path) != "svg") return std::nullopt;
  auto size = regular_file_size(path);
  if (!size || *size > kMaxSvgPreviewBytes) return std::nullopt;
  // One byte more than the limit is asked for: a file that grew after the size check then shows
  // itself as too large instead of being cut short.
  auto bytes = read_file_prefix(path, kMaxSvgPreviewBytes + 1);
  if (!bytes || bytes->size() > kMaxSvgPreviewBytes) return std::nullopt;
  auto clean = sanitize_svg(*bytes);
  if (!clean) return std::nullopt;
  return base64_encode(*clean);
}

std::optional<std::string> image_preview(const fs::path& path) {
  auto jpeg = load_image_as_jpeg(path);
  if (!jpeg) return std::nullopt;
  return base64_encode(*jpeg);
}

// Three outcomes: null when the window has nothing to do, Base64 when the decoder fails on a
// picture, an error when the file is gone, unreadable or too large. The extension comes first, so
// another kind of file gives null even if it no longer exists.
Result<std::optional<std::string>> image_to_convert(const fs::path& path) {
  static constexpr std::array<std::string_view, 8> kPictures = {"png",  "jpg",  "gif",  "jpeg",
                                                               "webp", "avif", "heic", "heif"};
  const std::string ext = lower_extension(path);
  if (std::find(kPictures.begin(), kPictures.end(), ext) == kPictures.end()) return std::optional<std::string>();
  // Size first: a huge file is refused before the decoder touches it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("An attached image no longer exists");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxConvertBytes)
    return fail("This image is too large to convert (at most 50 MB)");
  if (load_image_as_jpeg(path)) return std::optional<std::string>();
  auto bytes = read_file_prefix(path, kMaxConvertBytes + 1);
  if (!bytes) return fail("Cannot read an attached image");
  if (bytes->size() > kMaxConvertBytes) return fail("This image is too large to convert (at most 50 MB)");
  return std::optional<std::string>(base64_encode(*bytes));
}

nlohmann::json file_cards(const std::vector<std::string>& paths) {
  nlohmann::json cards = nlohmann::json::array();
  // The limit counts paths looked at, not cards made: 40 missing files followed by a good one give
  // an empty list.
  const size_t looked = std::min(paths.size(), kMaxFileCards);
  for (size_t i = 0; i < looked; ++i) {
    // The system call would stop at the zero byte and measure another file: "a.txt", a zero byte
    // and "b" would report the size of a.txt.
    if (paths[i].find('\0') != std::string::npos) continue;
    if (auto size = regular_file_size(paths[i])) cards.push_back({{"path", paths[i]}, {"bytes", *size}});
  }
  return cards;
}

Result<std::string> save_pasted_image(const fs::path& workspace_root, std::string_view media_type,
                                      std::string_view data) {
  std::string_view ext;
  if (media_type == "image/png") ext = "png";
  else if (media_type == "image/jpeg") ext = "jpg";
  else if (media_type == "image/webp") ext = "webp";
  else if (media_type == "image/gif") ext = "gif";
  else return fail("Paste a PNG, JPEG, WebP or GIF image");
  // Checked on the text first so that a huge paste is never decoded.
  if (data.size() > (kMaxPastedBytes + 2) / 3 * 4) return fail("Each image must be 10 MB or smaller");
  auto bytes = base64_decode(data);
  if (!bytes) return fail("The pasted image could not be read");
  if (bytes->empty() || bytes->size() > kMaxPastedBytes) return fail("Each image must be 10 MB or smaller");
  const fs::path folder = workspace_root / "attachments" / "pasted";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot store attachments");
  auto listing = fs::directory_iterator(folder, ec);
  if (ec) return fail("Cannot store attachments");
  const auto now = std::chrono::system_clock::now();
  // Tidying is a side job: a listing error ends it, a file that cannot be examined or removed is
  // passed over, and the paste is still stored.
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // lstat judges a link by its own age, and the removal below takes the link, not its target.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
                         now - std::chrono::system_clock::from_time_t(st.st_mtime))
                         .count();
    // Age is in whole seconds, so an entry of exactly 86,400 seconds stays and one of 86,401 goes.
    if (age >= kPastedKeepSecs) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  const fs::path target = folder / ("pasted-" + new_uuid() + "." + std::string(ext));
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail("Cannot store the pasted image");
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // Closed before the test because buffered bytes may fail only when flushed, on a full disk for
    // instance. The partial file is then removed.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(target, ignored);
      return fail("Cannot store the pasted image");
    }
  }
  return utf8_lossy(target.native());
}

}  // namespace velmar::files
