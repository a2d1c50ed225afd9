#pragma once
// The phone server's router: every request passes the peer and Host
// checks, then is answered as static content, as the pairing exchange, or
// (after its bearer token matched a paired device) by an API route.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "phone/text_helpers.h"
#include "requests/services.h"

namespace velmar::phone {

using Json = nlohmann::json;

inline constexpr size_t kBodyLimit = 65'536;
inline constexpr std::string_view kNoticeText =
    "Phone access now runs only through Velmar's encrypted connection. On the computer open Settings › Phone and "
    "scan the new QR code. / Telefon se teď připojuje jen přes šifrované spojení Velmar. Na počítači otevřete "
    "Nastavení › Telefon a naskenujte nový QR kód.";
inline constexpr std::string_view kNotPaired = "Telefon není spárovaný nebo byl zablokován.";
inline constexpr std::string_view kTooLarge = "Požadavek je příliš velký.";
inline constexpr std::string_view kNotFound = "Nenalezeno.";
inline constexpr std::string_view kPhoneUnavailable = "Phone access unavailable";

// What the router needs of the application: the workspace, the request
// services (the run queue; null where none is installed), the folder of
// the speech model, and the two outside services it passes requests on to.
struct PhoneContext {
  health::WorkspaceServices services;
  requests::ServicesHandle requests;
  std::filesystem::path app_data_dir;
  // Empty: the dashboard's name-day feed.
  std::function<Result<Json>(const std::string& country, const std::string& timezone)> name_day;
  // Empty: the speech engine's warm-up.
  std::function<void(const std::filesystem::path& model)> warm_up;
  // Empty: the speech engine's transcription.
  std::function<Result<std::string>(const std::filesystem::path& model, std::vector<float> samples,
                                    const std::string& language)>
      transcribe;
};

// One request as the server read it. The body is read only up to the
// limit: a longer one (by its declared length, before any of it is read,
// or while reading) leaves `body_too_large` set.
struct PhoneRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  bool body_too_large = false;
  std::string peer_ip;   // empty when unknown
  std::string local_ip;  // the connection's own address
};

struct PhoneAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
  std::string cache;
  // A Content-Security-Policy of its own (pictures); empty: none.
  std::string policy;
};

inline constexpr std::string_view kPicturePolicy = "sandbox; default-src 'none'; style-src 'unsafe-inline'";

// The peer filter: loopback peers, and tailnet peers (100.64.0.0/10) that
// reached the computer on its own tailnet address; IPv4-mapped IPv6 forms
// of both. Everything else, and an unknown peer, is refused.
bool peer_allowed(std::string_view peer_ip, std::string_view local_ip);
// The Host check against DNS rebinding: no Host, an address literal (with
// or without port), "localhost" or a Tailscale name (*.ts.net).
bool host_allowed(std::string_view host);

PhoneAnswer handle_phone_request(const PhoneContext& context, const PhoneRequest& request);

// The headers of an answer, in their order (Content-Type when given,
// Cache-Control, nosniff, no-referrer, and the policy on HTML).
std::vector<std::pair<std::string, std::string>> phone_answer_headers(const PhoneAnswer& answer);

// A JSON answer: compact, keys in ascending order, never cached.
PhoneAnswer json_answer(std::uint16_t status, const Json& body);
PhoneAnswer error_answer(std::uint16_t status, std::string_view message);

// The bearer token of an Authorization value ("Bearer " exactly); empty otherwise.
std::string bearer_token(const HeaderList& headers);

}  // namespace velmar::phone
