#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// True for 127.0.0.1, localhost and ::1 (bracketed or not), any letter case.
bool is_loopback_host_name(std::string_view host);

// A test-only setting from the environment (a test server's certificate
// authority, say), honoured only for a connection to a loopback `host`: a
// test trusts its own server in every build type, and the setting cannot
// make a real install trust anything on another machine. Nothing when the
// variable is unset or empty, or the host is not a loopback one.
std::optional<std::string> loopback_test_setting(const char* variable, std::string_view host);

}  // namespace velmar
