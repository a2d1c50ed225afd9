#pragma once
// The built-in marketing skill pack that a marketing agent's run receives:
// the manifest (id, version, topics with English and Czech titles), the
// skill text and one guide per topic, all part of the program. The pack's
// digest pins its exact content, so a task that stored an older pack is
// recognised and refused before it runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::media {

inline constexpr std::string_view kMarketingPackId = "velmar-social-marketing";
inline constexpr std::string_view kMarketingKitChanged =
    "The marketing kit changed after this request was prepared. Prepare the request again.";

// The parsed manifest with its `digest`; built once per process.
nlohmann::json builtin_marketing_skill_pack();

// A task's stored `promotionKit` is the current pack: same id, version and digest.
bool is_current_marketing_skill_pack(const nlohmann::json& stored);

// The skill text, front matter included.
std::string_view marketing_skill_text();

// The guide of exactly this topic id, or nothing.
std::optional<std::string_view> marketing_guide(std::string_view topic);

// The topic ids in guide order.
std::vector<std::string> marketing_guide_topics();

}  // namespace velmar::media
