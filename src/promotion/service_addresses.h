#pragma once
// The addresses the promotion services name in their answers (upload
// sessions, download redirects, draft links): parsed once, and used only as
// https on port 443 without user information on a host the caller allows.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar::promotion {

// The lower-cased host of an https address on port 443 with no user name or
// password; empty when the address is anything else.
std::string https_443_host(const std::string& address);
// The address as the parser writes it back, its host lower-cased and the
// default https port left out; empty when it does not parse.
std::string normalized_address(const std::string& address);
// True when the text parses as an absolute address with a scheme and a host.
bool is_absolute_address(const std::string& address);
// The address in its normalised form when it is https on port 443 without
// user information on one of `hosts`.
Result<std::string> check_service_upload_address(const std::string& address,
                                                 const std::vector<std::string_view>& hosts);

}  // namespace velmar::promotion
