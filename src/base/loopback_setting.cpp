#include "base/loopback_setting.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velmar {

bool is_loopback_host_name(std::string_view host) {
  std::string lower(host);
  // Taken as unsigned char because tolower() is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "127.0.0.1" || lower == "localhost" || lower == "::1" || lower == "[::1]";
}

std::optional<std::string> loopback_test_setting(const char* variable, std::string_view host) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0' || !is_loopback_host_name(host)) return std::nullopt;
  return std::string(value);
}

}  // namespace velmar
