#pragma once
// Chunked messages on the relay: the chunk line "<id>:<i>:<n>:<chunk>", the
// reassembly of one phone's unfinished messages within their limits, the
// cutting of a sealed answer into chunks, and the memory of accepted ids.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmar::relay {

inline constexpr size_t kMaxChunkBytes = 700'000;
inline constexpr size_t kMaxChunks = 61;
inline constexpr size_t kMaxMessageIdBytes = 40;
inline constexpr size_t kMaxOpenMessages = 17;
inline constexpr size_t kMaxHeldBytes = 41'943'040;
inline constexpr size_t kRecentRequestIds = 2'000;

struct ChunkLine {
  std::string id;
  size_t index = 0;
  size_t count = 0;
  std::string_view chunk;  // into the line given
};

// The line read and checked (id 1..40 bytes, i < n <= 61, chunk <= 700,000
// bytes); nothing when it breaks a rule.
std::optional<ChunkLine> parse_chunk_line(std::string_view line);

// One phone's unfinished messages.
class PartialMessages {
 public:
  // Adds a checked chunk; gives the joined text when its message is complete.
  // A chunk of a new message while 17 are open is dropped; one that would
  // bring the held text above 40 MiB drops every unfinished message.
  std::optional<std::string> add(const ChunkLine& line);
  size_t open_messages() const { return messages_.size(); }
  size_t held_bytes() const { return held_; }

 private:
  struct Partial {
    std::vector<std::optional<std::string>> slots;
    size_t filled = 0;
  };
  std::map<std::string, Partial, std::less<>> messages_;
  size_t held_ = 0;
};

// The slots of a complete message joined in order.
std::string join_relay_chunks(const std::vector<std::optional<std::string>>& slots);

// A sealed text goes in chunks of at most 700,000 characters (at least one,
// for the empty text too); chunk_line gives line `index` of them, cut when
// it is sent, so the text is never held twice.
size_t chunk_count(size_t sealed_bytes);
std::string chunk_line(std::string_view id, std::string_view sealed, size_t index, size_t count);

// The ids of the last accepted requests, oldest forgotten first.
class RecentRequests {
 public:
  explicit RecentRequests(size_t capacity = kRecentRequestIds) : capacity_(capacity) {}
  bool contains(const std::string& id) const { return ids_.contains(id); }
  void remember(const std::string& id);
  size_t size() const { return order_.size(); }

 private:
  size_t capacity_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> ids_;
};

}  // namespace velmar::relay
