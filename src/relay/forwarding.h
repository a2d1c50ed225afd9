#pragma once
// A phone's request through the relay, replayed against the phone server on
// the loopback interface: the acceptance rules of an opened request, the
// path and header allow-lists, the answer document with its error answers,
// and the sealed, chunked answer frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "relay/chunks.h"
#include "relay/envelope.h"

namespace velmar::relay {

inline constexpr int64_t kRequestWindowSecs = 300;
inline constexpr size_t kMaxForwardedPathBytes = 1'999;
inline constexpr size_t kMaxForwardedHeaderBytes = 999;
inline constexpr size_t kMaxAnswerBodyBytes = 41'943'040;

// The request's id when the request may be answered: an `id` of 1 to 40
// bytes, a `ts` (milliseconds) within 300 s of now, an id not seen before.
// An accepted id is remembered.
std::optional<std::string> accept_relay_request(const nlohmann::json& request, int64_t now_secs,
                                                RecentRequests& recent);

// True for a path the phone server may be asked for.
bool is_forwarded_path(std::string_view path);

// How forwarded requests reach the phone server: plain HTTP to 127.0.0.1 at
// the port, never through a proxy, within the time limit from connecting
// until the body has been read.
struct PhoneServerTarget {
  uint16_t port = 0;
  std::chrono::milliseconds limit = std::chrono::seconds(600);
};

// The answer object (`id`, `s`, `ty`, `b`) for an accepted request.
nlohmann::json relay_answer_document(const nlohmann::json& request, const PhoneServerTarget& target);

// Queues one frame; false once the connection's outbox is closed.
using FrameSender = std::function<bool(std::string frame)>;

// The frame {"c","d","t":"msg"} of one chunk line, compact, keys in order.
std::string message_frame(std::string_view channel, std::string_view line);

// Answers one accepted request: the answer document, sealed with the
// phone's key and queued chunk by chunk. Nothing is sent when sealing fails.
void handle_relay_request(const nlohmann::json& request, const std::string& channel, const PhoneKey& key,
                          const FrameSender& send, const PhoneServerTarget& target);

}  // namespace velmar::relay
