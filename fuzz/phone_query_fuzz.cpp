// The phone's small text readers: query values, peer and Host texts, the
// Tailscale status document, and the shared text helpers. The input is
// split at its first line break: a name, then the text.
#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "phone/router.h"
#include "phone/static_content.h"
#include "phone/tailscale.h"
#include "phone/text_helpers.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  std::string_view name = data.substr(0, data.find('\n'));
  std::string_view text = name.size() < data.size() ? data.substr(name.size() + 1) : std::string_view{};
  (void)phone::query_value(text, name);
  (void)phone::percent_decode_lossy(text);
  (void)phone::peer_allowed(name, text);
  (void)phone::host_allowed(text);
  (void)phone::tailscale_https_name(std::string(text));
  (void)phone::compact_text(nlohmann::json(phone::percent_decode_lossy(text)), name.size());
  (void)phone::percent_encode_component(text);
  (void)phone::is_image_file_name(text);
  (void)phone::content_security_policy_for(text);
}
