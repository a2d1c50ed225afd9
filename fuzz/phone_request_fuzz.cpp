// A phone's request as the phone server reads it (head and body limits),
// then the router's checks of it: peer, Host, path and query, token, and
// the static content it may name.
#include "fuzz_input.h"
#include "phone/router.h"
#include "phone/server.h"
#include "phone/static_content.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  auto request = phone::parse_phone_request_bytes(data);
  if (!request) return;
  (void)phone::host_allowed(phone::request_header_text(request->headers, "Host"));
  (void)phone::bearer_token(request->headers);
  auto [path, query] = phone::split_target(request->target);
  (void)phone::static_answer(path);
  (void)phone::query_value(query, "path");
  (void)phone::query_value(query, "agent");
}
