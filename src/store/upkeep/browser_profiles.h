#pragma once
// Whether a browser profile in the workspace is in use by a running browser.
// Its caches and its data are left alone while it is.
#include <filesystem>
#include <optional>

namespace velmar::store {

// The DevTools port that the profile's `DevToolsActivePort` file names (a
// port line, then a "/devtools/browser/…" line of 18 to 200 characters);
// nothing when the file is missing or malformed.
std::optional<unsigned> devtools_active_port(const std::filesystem::path& profile);

// True when 127.0.0.1 accepts a TCP connection on `port` within 300 ms (the
// connection is closed at once).
bool loopback_port_accepts(unsigned port);

// True when the profile names a DevTools port and 127.0.0.1 accepts a
// connection on it within 300 ms.
bool browser_profile_in_use(const std::filesystem::path& profile);

}  // namespace velmar::store
