/*
 * Pure checks and conversions for the names, paths, links, sizes and listed items that the cloud
 * drives exchange with the program, with no I/O. The functions keep no state, so their order is
 * free, except that dropbox_path_within expects both arguments to have gone through
 * normalize_dropbox_path. A listed item passes through cloud_entry_of_item, which asks
 * cloud_item_is_folder first and applies the media extension test to files alone. Any service
 * other than "dropbox" and "drive" is read in the OneDrive shape.
 */
#include "promotion/cloud_readers.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/json_members.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;

// ASCII only and independent of the locale: the bytes of a multi-byte UTF-8 character pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns "%24skiptoken" into "$skiptoken". A "%" without two hex digits after it, as in "%2" or
// "%zz", stays as it is, and "+" is not turned into a space.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The last component of a slash-separated name.
std::string_view last_component(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

Result<std::string> check_cloud_identifier(std::string_view text) {
  const bool ok = !text.empty() && text.size() <= kMaxCloudIdentifier &&
                  std::all_of(text.begin(), text.end(), [](char c) {
                    // std::isalnum is undefined for negative values, hence the cast; the 0x80
                    // limit keeps out bytes that some locales count as letters.
                    const auto u = static_cast<unsigned char>(c);
                    return u < 0x80 && (std::isalnum(u) || c == '-' || c == '_' || c == '!' || c == '.');
                  });
  if (!ok) return fail("Invalid cloud file identifier");
  return std::string(text);
}

Result<std::string> normalize_dropbox_path(std::string_view text) {
  // The root has to be taken here: the loop below would strip "/" to nothing, and an empty path is
  // refused, as "" and "//" are.
  if (text == "/") return std::string();
  std::string_view path = text;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto refused = [] { return fail("Use an absolute Dropbox folder path"); };
  if (path.empty() || path.front() != '/' || path.size() > kMaxDropboxPath) return refused();
  if (path.find_first_of("\n\r\\") != std::string_view::npos) return refused();
  // Looks at each component after the leading slash, so "/a/../b" is refused at its second part
  // while "/a/..b" passes.
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "." || part == "..") return refused();
    at = end + 1;
  }
  return lowered(path);
}

bool dropbox_path_within(std::string_view root, std::string_view path) {
  if (path == root) return true;
  // The slash test stops a sibling with the same beginning: "/photos" holds "/photos/a" but not
  // "/photos2". With the root "" the tested character is the path's own leading slash.
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

bool is_cloud_media_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name that is nothing but an extension, such as ".jpg", is not media; "trip.old.JPG" is, by
  // its last dot.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = lowered(name.substr(dot + 1));
  for (std::string_view accepted : {"jpg", "jpeg", "png", "webp", "mp4", "mov", "webm"})
    if (extension == accepted) return true;
  return false;
}

bool cloud_item_is_folder(std::string_view service, const Json& item) {
  if (!item.is_object()) return false;
  if (service == "dropbox") return json_text(item, ".tag") == "folder";
  if (service == "drive") return json_text(item, "mimeType") == "application/vnd.google-apps.folder";
  // Graph marks a folder by the presence of a "folder" object, whatever that object contains.
  const Json* folder = json_member(item, "folder");
  return folder != nullptr && folder->is_object();
}

std::optional<Json> cloud_entry_of_item(std::string_view service, const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const bool folder = cloud_item_is_folder(service, item);
  const std::string* name = json_string(item, "name");
  if (name == nullptr) return std::nullopt;
  // The tests look at the last component alone, so "trip/.." is refused just as ".." is; the entry
  // carries the name as sent.
  const std::string_view last = last_component(*name);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  if (!folder && !is_cloud_media_name(last)) return std::nullopt;
  // These members mark an item that points to one stored elsewhere, so it is left out even when
  // its name fits. An explicit null counts as absent.
  for (const char* key : {"shortcutDetails", "remoteItem"})
    if (const Json* linked = json_member(item, key); linked != nullptr && !linked->is_null()) return std::nullopt;
  Json entry = Json::object();
  // Dropbox items are named by their lower-case path, the others by an id. The size is copied as
  // sent; cloud_size_of reads both its number and its text form.
  entry["id"] = json_member_or_null(item, service == "dropbox" ? "path_lower" : "id");
  entry["name"] = *name;
  entry["folder"] = folder;
  entry["bytes"] = json_member_or_null(item, "size");
  return entry;
}

std::optional<std::string> graph_next_cursor(std::string_view link) {
  constexpr std::string_view scheme = "https://";
  if (link.size() < scheme.size() || lowered(link.substr(0, scheme.size())) != scheme) return std::nullopt;
  std::string_view rest = link.substr(scheme.size());
  const size_t authority_end = rest.find_first_of("/?#");
  const std::string authority = lowered(rest.substr(0, authority_end));
  // The whole authority must be equal, so "graph.microsoft.com.example.org" or a user name before
  // "@" yields no cursor.
  if (authority != kGraphHost && authority != std::string(kGraphHost) + ":443") return std::nullopt;
  if (authority_end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(authority_end);
  // The fragment goes first, so that a "?" inside it can't be taken for the start of the query.
  const size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view query = rest.substr(question + 1);
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(at, end - at);
    const size_t equals = pair.find('=');
    // The key is decoded before comparing because the "$" may arrive as "%24". From
    // "a=1&%24skiptoken=x%2Fy" the result is "x/y"; the first match wins, and an empty value gives
    // an empty cursor, not none.
    if (equals != std::string_view::npos && percent_decoded(pair.substr(0, equals)) == "$skiptoken")
      return percent_decoded(pair.substr(equals + 1));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> cloud_size_of(const Json& size) {
  // Unsigned has to be tested first: is_number_integer is true for unsigned values too, and one
  // above the int64_t maximum would turn negative there.
  if (size.is_number_unsigned()) return size.get<uint64_t>();
  if (size.is_number_integer()) {
    const int64_t value = size.get<int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<uint64_t>(value);
  }
  if (!size.is_string()) return std::nullopt;
  std::string_view text = size.get_ref<const std::string&>();
  // One plus sign is dropped: "+12" reads as 12, while "+" and "++1" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t value = 0;
  // Digits alone can still overflow: "18446744073709551616" is one more than uint64_t holds and
  // gives none. The limit kMaxCloudFileBytes is not applied here.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_plain_cloud_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The NUL needs its own search, because the character list is a C string that would end at it.
  return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string dropbox_api_arg(std::string_view path) {
  // The escaping of the JSON library, then every byte outside ASCII as UTF-16 units.
  const std::string text = Json{{"path", std::string(path)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  static const char* digits = "0123456789abcdef";
  const auto unit = [&](uint32_t value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t point = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      unit(0xD800 + (point >> 10));
      unit(0xDC00 + (point & 0x3FF));
    } else {
      unit(point);
    }
  }
  return out;
}

}  // namespace velmar::promotion
