/*
 * Builds the marketing pack from the embedded texts and answers questions about it. The first use
 * parses the manifest and adds a digest over all the texts; later calls share that one value, so a
 * stored pack is compared with the same content that callers receive.
 */
#include "media/marketing_pack.h"

#include <cstdio>
#include <cstdlib>

#include "base/digest.h"
#include "base/json_members.h"
#include "media/marketing_texts.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

Json build_marketing_skill_pack() {
  Json pack = Json::parse(embedded_manifest_text(), nullptr, false);
  if (!pack.is_object()) {
    // The manifest is part of the build; a broken one must never reach a task.
    std::fputs("valid marketing skill manifest\n", stderr);
    std::abort();
  }
  // Covers the manifest, the skill and each guide in order, so an edited guide changes the digest
  // even under an unchanged version.
  Sha256 digest;
  digest.add(embedded_manifest_text());
  digest.add(embedded_skill_text());
  for (const EmbeddedGuide& guide : embedded_guides()) {
    digest.add(guide.topic);
    digest.add(guide.text);
  }
  pack["digest"] = digest.hex();
  return pack;
}

const Json& built_pack() {
  static const Json pack = build_marketing_skill_pack();
  return pack;
}

}  // namespace

Json builtin_marketing_skill_pack() { return built_pack(); }

bool is_current_marketing_skill_pack(const Json& stored) {
  // The built pack always has a digest, so a stored value without one is never current.
  for (const char* key : {"id", "version", "digest"})
    if (json_member_or_null(stored, key) != json_member_or_null(built_pack(), key)) return false;
  return true;
}

std::string_view marketing_skill_text() { return embedded_skill_text(); }

std::optional<std::string_view> marketing_guide(std::string_view topic) {
  for (const EmbeddedGuide& guide : embedded_guides())
    if (guide.topic == topic) return guide.text;
  return std::nullopt;
}

std::vector<std::string> marketing_guide_topics() {
  std::vector<std::string> topics;
  for (const EmbeddedGuide& guide : embedded_guides()) topics.emplace_back(guide.topic);
  return topics;
}

}  // namespace velmar::media
