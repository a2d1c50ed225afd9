/*
 * Cuts sealed text into numbered lines for the relay and puts such lines back together on arrival.
 * An incoming line is split and checked by parse_chunk_line, then stored by PartialMessages::add,
 * which returns the joined text once no slot is empty. On the way out chunk_count comes first,
 * because chunk_line writes the count it is given into the line. RecentRequests separately
 * remembers a bounded number of ids.
 */
#include "relay/chunks.h"

#include <algorithm>

namespace velmar::relay {
namespace {

// An unsigned decimal number with an optional "+" in front; nothing for
// anything else, or for a value past what a chunk count could be.
std::optional<size_t> read_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication, so the value stays far below the end of a 64-bit size_t
    // however many digits follow.
    if (value > 1'000'000'000) return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<ChunkLine> parse_chunk_line(std::string_view line) {
  const size_t a = line.find(':');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = line.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  // The first three colons separate the fields, so the chunk may hold more: "m1:0:2:a:b" gives id
  // m1, index 0, count 2 and chunk "a:b".
  const size_t c = line.find(':', b + 1);
  if (c == std::string_view::npos) return std::nullopt;
  auto index = read_count(line.substr(a + 1, b - a - 1));
  auto count = read_count(line.substr(b + 1, c - b - 1));
  if (!index || !count) return std::nullopt;
  ChunkLine out{std::string(line.substr(0, a)), *index, *count, line.substr(c + 1)};
  if (out.chunk.size() > kMaxChunkBytes || out.count > kMaxChunks || out.id.empty() ||
      out.id.size() > kMaxMessageIdBytes || out.index >= out.count)
    return std::nullopt;
  return out;
}

std::optional<std::string> PartialMessages::add(const ChunkLine& line) {
  auto found = messages_.find(line.id);
  if (found == messages_.end() && messages_.size() >= kMaxOpenMessages) return std::nullopt;
  if (held_ + line.chunk.size() > kMaxHeldBytes) {
    messages_.clear();
    held_ = 0;
    return std::nullopt;
  }
  if (found == messages_.end()) {
    Partial fresh;
    fresh.slots.resize(line.count);
    found = messages_.emplace(line.id, std::move(fresh)).first;
  }
  Partial& message = found->second;
  if (message.slots.size() != line.count) return std::nullopt;
  auto& slot = message.slots[line.index];
  // A repeated chunk replaces the earlier one: the old size leaves held_ and filled stays as it
  // is, so a repeat cannot complete a message.
  if (slot) {
    held_ -= slot->size();
  } else {
    ++message.filled;
  }
  slot.emplace(line.chunk);
  held_ += line.chunk.size();
  if (message.filled < message.slots.size()) return std::nullopt;
  std::string joined = join_relay_chunks(message.slots);
  held_ -= joined.size();
  messages_.erase(found);
  return joined;
}

std::string join_relay_chunks(const std::vector<std::optional<std::string>>& slots) {
  size_t total = 0;
  for (const auto& slot : slots) total += slot ? slot->size() : 0;
  std::string joined;
  joined.reserve(total);
  for (const auto& slot : slots)
    if (slot) joined += *slot;
  return joined;
}

size_t chunk_count(size_t sealed_bytes) {
  // Rounds up: 700,000 bytes make 1 chunk, 700,001 make 2.
  return sealed_bytes == 0 ? 1 : (sealed_bytes + kMaxChunkBytes - 1) / kMaxChunkBytes;
}

std::string chunk_line(std::string_view id, std::string_view sealed, size_t index, size_t count) {
  std::string line(id);
  line += ':' + std::to_string(index) + ':' + std::to_string(count) + ':';
  // The clamp keeps substr from throwing when the index lies past the end; the chunk is then
  // empty.
  line += sealed.substr(std::min(sealed.size(), index * kMaxChunkBytes), kMaxChunkBytes);
  return line;
}

void RecentRequests::remember(const std::string& id) {
  if (!ids_.insert(id).second) return;
  order_.push_back(id);
  while (order_.size() > capacity_) {
    // The set goes first, because front() is gone after the pop.
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace velmar::relay
