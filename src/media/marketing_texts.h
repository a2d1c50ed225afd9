#pragma once
// The marketing skill pack's texts as the build embedded them from
// src/media/marketing: the manifest, the skill text and the guides in their
// fixed order (the order of the pack's digest and of the playbook's topics).
#include <span>
#include <string_view>

namespace velmar::media {

struct EmbeddedGuide {
  std::string_view topic;
  std::string_view text;
};

std::string_view embedded_manifest_text();
std::string_view embedded_skill_text();
std::span<const EmbeddedGuide> embedded_guides();

}  // namespace velmar::media
