// What a confined run sends its network proxy before a tunnel opens.
#include <string>

#include "fuzz_input.h"
#include "runs/run_network.h"
#include "web/public_web.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (auto target = engine::parse_proxy_request(data)) {
    // Only a host and a port get through: never an empty host, a port out of
    // range, or a bracketed host that is no IPv6 address.
    if (target->host.empty() || target->port < 1 || target->port > 65535) __builtin_trap();
    if (target->ipv6_literal && !web::is_ip_address(target->host)) __builtin_trap();
    for (char c : target->host) {
      if (c == '/' || c == '@' || c == ' ' || c == '\r' || c == '\n' || c == '\0') __builtin_trap();
    }
    // What goes on to a server is one head, in origin form.
    if (!target->forward.empty() && (!target->forward.ends_with("\r\n\r\n") || target->forward.find(" /") == std::string::npos ||
                                     target->forward.find("\r\n\r\n") != target->forward.size() - 4)) {
      __builtin_trap();
    }
  }
}
