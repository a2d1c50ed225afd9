#pragma once
// What the relay says on behalf of the phones, without the network: the
// frames read one by one, each phone's key (after its "hello") and its
// unfinished messages, and the requests that open and pass the acceptance
// rules. The connection owns one per connection and acts on the outcome.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "relay/chunks.h"
#include "relay/envelope.h"
#include "relay/relay_pairing.h"

namespace velmar::relay {

struct AcceptedRequest {
  nlohmann::json request;
  std::string channel;
  PhoneKey key{};  // a copy: a later hello or close does not touch it
};

struct FrameOutcome {
  bool bundle_needed = false;
  std::optional<AcceptedRequest> accepted;
};

class RelayPhones {
 public:
  RelayPhones(std::string pair, const RelaySecretKey& secret);
  ~RelayPhones();
  RelayPhones(const RelayPhones&) = delete;
  RelayPhones& operator=(const RelayPhones&) = delete;

  // One text frame from the relay. Anything the rules refuse is dropped
  // without a word.
  FrameOutcome read(std::string_view text, int64_t now_secs, RecentRequests& recent);

 private:
  std::optional<AcceptedRequest> message(const std::string& channel, const std::string& d, int64_t now_secs,
                                         RecentRequests& recent);
  std::string pair_;
  RelaySecretKey secret_;
  std::mutex keys_mutex_;
  std::map<std::string, PhoneKey> keys_;
  std::map<std::string, PartialMessages> partials_;
};

}  // namespace velmar::relay
