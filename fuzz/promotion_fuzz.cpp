// What reaches a sign-in from outside: the browser's request to the loopback
// listener (its request line, then the callback judged against a state), the
// token endpoint's answer with its lifetime and scope, and a service's
// identity answer.
#include "fuzz_input.h"
#include "promotion/oauth_readers.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  using namespace velmar::promotion;
  if (auto line = read_request_line(data)) {
    const std::string state = line->target.size() > 70 ? line->target.substr(line->target.size() - 64) : "s";
    (void)judge_callback(line->method, line->target, state);
  }
  (void)judge_callback("GET", data, std::string(64, 'a'));
  (void)scope_grants(data, "gmail.compose", false);
  (void)scope_grants(data, "files.content.read", true);
  std::string problem;
  if (auto answer = read_token_answer(data, &problem)) {
    (void)token_lifetime(answer->is_object() ? answer->value("expires_in", nlohmann::json()) : *answer);
    (void)read_identity(*answer);
  }
}
