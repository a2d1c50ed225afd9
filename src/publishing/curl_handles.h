#pragma once
// Owners of libcurl's handles for publishing's requests, and the parts of
// a parsed address.
#include <curl/curl.h>

#include <string>

namespace velmar::publishing {

struct CurlEasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlOwner {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address; empty when it has none.
inline std::string curl_url_text(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace velmar::publishing
