#include "promotion/service_addresses.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace velmar::promotion {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::string https_443_host(const std::string& address) {
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  std::string host = url_part(url.get(), CURLUPART_HOST);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  if (url_part(url.get(), CURLUPART_SCHEME) != "https" || (!port.empty() && port != "443") ||
      !url_part(url.get(), CURLUPART_USER).empty() || !url_part(url.get(), CURLUPART_PASSWORD).empty())
    return {};
  return host;
}

std::string normalized_address(const std::string& address) {
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  std::string host = url_part(url.get(), CURLUPART_HOST);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return {};
  if (url_part(url.get(), CURLUPART_SCHEME) == "https" && url_part(url.get(), CURLUPART_PORT) == "443")
    curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0);
  return url_part(url.get(), CURLUPART_URL);
}

bool is_absolute_address(const std::string& address) {
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  return url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
         !url_part(url.get(), CURLUPART_HOST).empty();
}

Result<std::string> check_service_upload_address(const std::string& address, const std::vector<std::string_view>& hosts) {
  const std::string normal = normalized_address(address);
  if (normal.empty() || !is_absolute_address(address)) return fail("Service upload address is invalid");
  const std::string host = https_443_host(address);
  if (host.empty() || std::find(hosts.begin(), hosts.end(), host) == hosts.end())
    return fail("Service returned an unexpected upload host");
  return normal;
}

}  // namespace velmar::promotion
