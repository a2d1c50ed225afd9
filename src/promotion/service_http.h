#pragma once
// The one HTTP client of the promotion services: https on port 443 of the
// services' own hosts only, redirects never followed (a token never reaches
// another host), User-Agent "Velmar/Promotion", a whole-request time limit
// and a cap on the answer kept in memory.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "promotion/service_addresses.h"
#include "publishing/post_media.h"

namespace velmar::promotion {

inline constexpr size_t kMaxServiceAnswer = 4u << 20;
inline constexpr std::chrono::seconds kServiceTimeout{90};
// A cloud download may take longer as long as it keeps moving.
inline constexpr std::chrono::seconds kDownloadTimeout{3600};
// So may a video or picture upload.
inline constexpr std::chrono::seconds kUploadTimeout{3600};

// A PUT body streamed from a range of an approved file's open handle (never
// read by path); the caller keeps the range alive for the request.
struct UploadBody {
  publishing::MediaRange* range = nullptr;
};

struct ServiceRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::optional<UploadBody> upload;
};

// The answer's headers with lower-cased names (at most 100, values of at
// most 8 KiB; the rest are dropped).
using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

struct ServiceAnswer {
  int status = 0;
  std::string body;
  bool over_limit = false;   // more than the cap arrived; the rest was not read
  bool interrupted = false;  // the body broke off after the status line
  AnswerHeaders headers;
};
// The value of the first header of that (lower-case) name.
std::optional<std::string> answer_header(const AnswerHeaders& headers, std::string_view name);

enum class SendFailure { no_client, not_sent };

// Sends one request; `cap` bytes of the body are kept.
std::expected<ServiceAnswer, SendFailure> send_service_request(const ServiceRequest& request, size_t cap,
                                                               std::chrono::seconds timeout = kServiceTimeout);
// A streamed answer: the status, its Location header and how the body ended.
struct StreamedAnswer {
  int status = 0;
  std::string location;
  bool stopped = false;      // the receiver refused a piece
  bool interrupted = false;  // the body broke off
  AnswerHeaders headers;
};
// Receives each piece of the body with the answer's status; false stops the
// transfer. `host_allowed` judges the lower-cased host of an https address
// on port 443 without user information; the services' own hosts when empty.
using BodyPiece = std::function<bool(int status, std::string_view piece)>;
using HostRule = std::function<bool(const std::string& host)>;
std::expected<StreamedAnswer, SendFailure> stream_service_request(const ServiceRequest& request,
                                                                  const BodyPiece& receive,
                                                                  const HostRule& host_allowed = {},
                                                                  std::chrono::seconds timeout = kServiceTimeout);
// The JSON of a 2xx answer, or the message that says what went wrong.
Result<nlohmann::json> read_service_json(const ServiceAnswer& answer);
// "name=value&..." with every byte outside the unreserved set escaped.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace velmar::promotion
