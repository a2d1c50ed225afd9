// Frames from the relay, one per line: hello, msg chunks, close, anything.
// A phone with a fixed key has said hello first, so chunks reach the
// reassembly and the opening.
#include "fuzz_input.h"
#include "relay/p256.h"
#include "relay/phone_frames.h"
#include "relay/relay_base64.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  using namespace velmar::relay;
  RelaySecretKey computer{};
  computer[31] = 7;
  RelaySecretKey phone{};
  phone[31] = 11;
  RelayPhones phones("pair", computer);
  RecentRequests recent;
  const std::string hello = R"({"t":"hello","c":"p","pub":")" + relay_base64_encode(*p256_public_point(phone)) + "\"}";
  (void)phones.read(hello, 1'767'225'600, recent);
  while (!data.empty()) {
    const size_t end = data.find('\n');
    (void)phones.read(data.substr(0, end), 1'767'225'600, recent);
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
}
