/*
 * Turns what a user types into a web address, checks addresses before they are opened, and places
 * an agent's browser profile under a base folder. The address side runs in two steps:
 * typed_address only decides between address and search, and check_web_address then parses with
 * libcurl and returns the normalised form. The folder side builds the path first, and creating it
 * checks for links both before and after.
 */
#include "browser/addresses.h"

#include <curl/curl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"

namespace velmar::browser {
namespace {

// lstat looks at the link itself where stat would follow it. A path that does not exist gives
// false, so a profile not created yet passes.
bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

// Empty text stands for both a missing part and a failed read. The return value copies the text
// before `owned` frees curl's buffer.
std::string part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, TextFree> owned(raw);
  return raw;
}

}  // namespace

Result<fs::path> agent_profile_folder(const fs::path& base, std::string_view agent_id) {
  if (!is_plain_id(agent_id, 80)) return fail(std::string(kChooseAgent));
  return base / "browser" / std::string(agent_id);
}

Result<void> check_profile_not_linked(const fs::path& profile) {
  if (is_link(profile) || is_link(profile.parent_path())) {
    return fail("The agent's browser profile is a link; Velmar uses only a real folder");
  }
  return {};
}

Result<void> create_profile_folder(const fs::path& profile) {
  VELMAR_TRY_VOID(check_profile_not_linked(profile));
  std::error_code ec;
  fs::create_directories(profile, ec);
  if (ec || !fs::is_directory(profile, ec)) return fail("Cannot create the agent's browser profile");
  // A link put in place while we created the folder is refused as well.
  VELMAR_TRY_VOID(check_profile_not_linked(profile));
  return {};
}

Result<std::string> check_web_address(std::string_view text) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return fail("Enter a web address like https://example.com");
  // curl needs a terminated C string, which a string_view does not promise.
  const std::string owned(text);
  // No scheme guessing: a bare host is not an address here.
  if (owned.find("://") == std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail("Enter a web address like https://example.com");
  }
  const std::string scheme = ascii_lower(part(url.get(), CURLUPART_SCHEME));
  const std::string host = part(url.get(), CURLUPART_HOST);
  if ((scheme != "http" && scheme != "https") || host.empty()) return fail("Only http(s) web addresses can be opened");
  std::string normal = part(url.get(), CURLUPART_URL);
  if (normal.empty()) return fail("Enter a web address like https://example.com");
  return normal;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // Works byte by byte: "é" in UTF-8 is C3 A9 and becomes "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string search_address(std::string_view query) { return std::string(kStartPage) + "?q=" + form_encode(query); }

std::string typed_address(std::string_view typed) {
  const std::string text(trim_unicode(typed));
  if (text.find("://") != std::string::npos) return text;
  if (text.find('.') != std::string::npos && text.find(' ') == std::string::npos) return "https://" + text;
  return search_address(text);
}

}  // namespace velmar::browser
