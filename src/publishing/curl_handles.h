#pragma once
// Owners of libcurl's handles for publishing's requests.
#include <curl/curl.h>

namespace velmar::publishing {

struct CurlEasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace velmar::publishing
