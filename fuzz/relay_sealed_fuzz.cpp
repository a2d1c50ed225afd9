// A sealed message, a phone's public key text and an opened request, each
// as the relay's peers could send them.
#include "fuzz_input.h"
#include "base/json_limits.h"
#include "relay/envelope.h"
#include "relay/forwarding.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  using namespace velmar::relay;
  PhoneKey key{};
  key[0] = 1;
  (void)open_phone_message(key, data);
  RelaySecretKey computer{};
  computer[31] = 7;
  (void)derive_phone_key(computer, "pair", data);
  RecentRequests recent;
  (void)accept_relay_request(parse_outside_json(data), 1'767'225'600, recent);
  (void)is_forwarded_path(data);
}
