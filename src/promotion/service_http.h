#pragma once
// The one HTTP client of the promotion services: https on port 443 of the
// services' own hosts only, redirects never followed (a token never reaches
// another host), User-Agent "Velmar/Promotion", a whole-request time limit
// and a cap on the answer kept in memory.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::promotion {

inline constexpr size_t kMaxServiceAnswer = 4u << 20;
inline constexpr std::chrono::seconds kServiceTimeout{90};

struct ServiceRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct ServiceAnswer {
  int status = 0;
  std::string body;
  bool over_limit = false;   // more than the cap arrived; the rest was not read
  bool interrupted = false;  // the body broke off after the status line
};

enum class SendFailure { no_client, not_sent };

// Sends one request; `cap` bytes of the body are kept.
std::expected<ServiceAnswer, SendFailure> send_service_request(const ServiceRequest& request, size_t cap,
                                                               std::chrono::seconds timeout = kServiceTimeout);
// The JSON of a 2xx answer, or the message that says what went wrong.
Result<nlohmann::json> read_service_json(const ServiceAnswer& answer);
// "name=value&..." with every byte outside the unreserved set escaped.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace velmar::promotion
