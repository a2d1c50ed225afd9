// The updater's settings and the program copy it keeps: toolkit-free, so that
// the update code of the executable reads them without the window module.
#include <cctype>
#include <string>

#include "platform/gtk/plugins.h"

namespace velmar::gtk {

// What follows the host decides: it must be a slash, or a port and then a slash. A longer host
// name that merely begins with localhost is refused, and so is a bare host without a path or a
// user part behind the port.
bool is_loopback_http_url(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!url.starts_with(host)) continue;
    std::string_view rest = url.substr(host.size());
    if (rest.starts_with(":")) {
      size_t digits = 1;
      while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
      // The count includes the colon, so 6 stands for a five-digit port: for ":8080/x" it stops at
      // 5 and leaves "/x".
      if (digits == 1 || digits > 6) return false;
      rest = rest.substr(digits);
    }
    return rest.starts_with("/");
  }
  return false;
}

// Overrides come after the configuration, and the address before the key, whose acceptance depends
// on it. A failed check only fills error, the later message replacing the earlier, and the refused
// address is still stored, so callers must read error first.
UpdaterSettings updater_settings(const Json& config, const std::function<const char*(const char*)>& environment) {
  UpdaterSettings settings;
  if (config.is_object()) {
    settings.raw = config;
    if (auto it = config.find("endpoints"); it != config.end() && it->is_array()) {
      for (const Json& endpoint : *it) {
        if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
      }
    }
    if (auto it = config.find("pubkey"); it != config.end() && it->is_string()) {
      settings.public_key = it->get<std::string>();
    }
  }
  const char* url = environment(std::string(kUpdateUrlVariable).c_str());
  const char* key = environment(std::string(kTestUpdateKeyVariable).c_str());
  bool loopback = false;
  if (url != nullptr && *url != '\0') {
    const std::string_view value(url);
    loopback = is_loopback_http_url(value);
    if (!loopback && !value.starts_with("https://")) {
      settings.error = std::string(kUpdateUrlVariable) + " must be an https address or a loopback http address";
    }
    settings.endpoints = {std::string(value)};
  }
  if (key != nullptr && *key != '\0') {
    if (!loopback) {
      settings.error = std::string(kTestUpdateKeyVariable) + " is only accepted with a loopback " +
                       std::string(kUpdateUrlVariable);
    } else {
      settings.public_key = key;
    }
  }
  return settings;
}

std::filesystem::path previous_program_path(const std::filesystem::path& installed) {
  std::filesystem::path previous = installed;
  // += appends plain text where /= would add a path component: /opt/app becomes /opt/app.previous,
  // in the same folder.
  previous += ".previous";
  return previous;
}

}  // namespace velmar::gtk
