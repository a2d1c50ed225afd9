#pragma once
// Absolute URL parsing for service addresses, with the pieces that the
// account checks look at.
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::accounts {

struct ParsedUrl {
  std::string text;    // the address as written, without a fragment
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets ("[::1]")
  std::string port;    // empty when absent
  std::string user;
  bool has_password = false;
  bool has_query = false;  // also true for a bare "?"

  // scheme://host[:port]
  std::string origin() const;
  // The text with a relative path appended to a base that ends in "/".
  std::string join(std::string_view relative) const;
};

// Parses an absolute URL. Fails (with an empty message) when the text is not
// one, including an http(s) address without a host.
Result<ParsedUrl> parse_absolute_url(std::string_view text);

// "127.0.0.1", "localhost", "[::1]" or "::1".
bool is_loopback_host(std::string_view host);

}  // namespace velmar::accounts
