/*
 * Reads the relay's frames and keeps a key and the unfinished messages for each channel. "hello"
 * sets up both, "close" removes both, and "msg" needs both: a completed message is opened with the
 * channel's key, parsed and put through the acceptance rules. keys_mutex_ guards the keys, but
 * message() uses partials_ without it, so calls to read() must not overlap.
 */
#include "relay/phone_frames.h"

#include "base/json_limits.h"
#include "base/json_members.h"
#include "relay/forwarding.h"

namespace velmar::relay {

using Json = nlohmann::json;

RelayPhones::RelayPhones(std::string pair, const RelaySecretKey& secret) : pair_(std::move(pair)), secret_(secret) {}

RelayPhones::~RelayPhones() {
  secret_.fill(0);
  for (auto& [channel, key] : keys_) key.fill(0);
}

FrameOutcome RelayPhones::read(std::string_view text, int64_t now_secs, RecentRequests& recent) {
  FrameOutcome outcome;
  // Frames are flat objects: a shallow bound is plenty.
  const Json frame = parse_outside_json(text, 8);
  if (!frame.is_object()) return outcome;
  const std::string type = json_text(frame, "t");
  const std::string channel = json_text(frame, "c");
  if (type == "hello") {
    auto key = derive_phone_key(secret_, pair_, json_text(frame, "pub"));
    if (!key) return outcome;
    std::lock_guard lock(keys_mutex_);
    // A repeated hello replaces the key and drops chunks collected under the old one. A hello
    // whose key cannot be derived returned above and leaves the channel as it was.
    keys_[channel] = *key;
    partials_[channel] = PartialMessages{};
  } else if (type == "close") {
    std::lock_guard lock(keys_mutex_);
    if (auto found = keys_.find(channel); found != keys_.end()) {
      // Wiped first, because erasing frees the memory without clearing it.
      found->second.fill(0);
      keys_.erase(found);
    }
    partials_.erase(channel);
  } else if (type == "bundle-need") {
    outcome.bundle_needed = true;
  } else if (type == "msg") {
    outcome.accepted = message(channel, json_text(frame, "d"), now_secs, recent);
  }
  return outcome;
}

std::optional<AcceptedRequest> RelayPhones::message(const std::string& channel, const std::string& d, int64_t now_secs,
                                                    RecentRequests& recent) {
  auto phone = partials_.find(channel);
  if (phone == partials_.end()) return std::nullopt;
  auto line = parse_chunk_line(d);
  if (!line) return std::nullopt;
  auto sealed = phone->second.add(*line);
  if (!sealed) return std::nullopt;
  AcceptedRequest accepted;
  {
    std::lock_guard lock(keys_mutex_);
    auto found = keys_.find(channel);
    if (found == keys_.end()) return std::nullopt;
    // Taking a copy lets the lock go before the message is opened and parsed.
    accepted.key = found->second;
  }
  auto plain = open_phone_message(accepted.key, *sealed);
  if (!plain) return std::nullopt;
  accepted.request = parse_outside_json(*plain);
  // Acceptance comes last because it remembers the id: a message that does not open or parse uses
  // none up.
  if (accepted.request.is_discarded() || !accept_relay_request(accepted.request, now_secs, recent)) return std::nullopt;
  accepted.channel = channel;
  return accepted;
}

}  // namespace velmar::relay
