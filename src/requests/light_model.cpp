/*
 * Picks a model name for side jobs from an account's method. Two methods have a fixed name; a
 * codex account's own list is filtered by name parts and sorted by the numbers in each id,
 * greatest first, and the front entry is taken. An empty result means no choice, and
 * write_draft_with_cli then passes no model option.
 */
#include "requests/light_model.h"

#include <algorithm>
#include <charconv>

#include "requests/json_fields.h"

namespace velmar::requests {
namespace {

// Steps through the digit runs of an id one number at a time.
class VersionNumberWalker {
 public:
  explicit VersionNumberWalker(std::string_view id) : id_(id) {}
  std::optional<uint32_t> next_model_version_number() {
    while (pos_ < id_.size()) {
      while (pos_ < id_.size() && !(id_[pos_] >= '0' && id_[pos_] <= '9')) ++pos_;
      size_t start = pos_;
      while (pos_ < id_.size() && id_[pos_] >= '0' && id_[pos_] <= '9') ++pos_;
      if (start == pos_) return std::nullopt;
      uint32_t value = 0;
      auto [ptr, ec] = std::from_chars(id_.data() + start, id_.data() + pos_, value);
      // A run of digits too large for 32 bits is skipped and the walk goes on to the next one.
      if (ec == std::errc() && ptr == id_.data() + pos_) return value;
    }
    return std::nullopt;
  }

 private:
  std::string_view id_;
  size_t pos_ = 0;
};

// True when key a sorts before key b (greater first; longer first on a common prefix).
bool version_key_before(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Numbers are compared from the left: {5, 10} comes before {5, 9}, and {5, 1} before {5}.
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return a.size() > b.size();
}

}  // namespace

std::vector<uint32_t> model_version_numbers(std::string_view model_id) {
  std::vector<uint32_t> numbers;
  VersionNumberWalker walker(model_id);
  while (auto number = walker.next_model_version_number()) numbers.push_back(*number);
  return numbers;
}

std::string light_model_for_account(const Json& account) {
  auto method = text_field(account, "method");
  if (!method) return "";
  if (*method == "gemini-cli") return "flash";
  if (*method == "claude-code") return "haiku";
  if (*method != "codex") return "";
  std::vector<std::string> small;
  if (const Json* models = field(account, "models"); models != nullptr && models->is_array()) {
    for (const Json& model : *models) {
      if (!model.is_string()) continue;
      const std::string& id = model.get_ref<const std::string&>();
      if (id.find("luna") != std::string::npos || id.find("mini") != std::string::npos ||
          id.find("nano") != std::string::npos) {
        small.push_back(id);
      }
    }
  }
  if (small.empty()) return "";
  // Ids with equal numbers keep the account's order; "x-5.1-mini" gives {5, 1} and beats
  // "x-5-nano" with {5}.
  std::stable_sort(small.begin(), small.end(), [](const std::string& a, const std::string& b) {
    return version_key_before(model_version_numbers(a), model_version_numbers(b));
  });
  return small.front();
}

}  // namespace velmar::requests
