#include "support/webdriver_http.h"

#include <curl/curl.h>

namespace velmar::testing {

using nlohmann::json;

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One handle per thread, kept between requests so that they share its open
// connection: WebKitWebDriver keeps a descriptor for every connection it was
// ever given, and a connection per request (a wait polls five times a second)
// runs it out of descriptors within a minute under a 1024-file limit, after
// which every request times out.
struct SharedHandle {
  CURL* curl = curl_easy_init();
  ~SharedHandle() { curl_easy_cleanup(curl); }
};

}  // namespace

WebDriverReply webdriver(const std::string& method, const std::string& url, const json& body, long timeout_seconds) {
  thread_local SharedHandle handle;
  CURL* curl = handle.curl;
  curl_easy_reset(curl);  // its connections stay open for the next request
  std::string received;
  const std::string payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  WebDriverReply reply;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = json::parse(received, nullptr, false);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return reply;
}

}  // namespace velmar::testing
