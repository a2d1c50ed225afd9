/*
 * Measures a project's pictures one by one, then works on the measures alone. The listing is
 * copied out under the store lock. Each image that can be resolved and measured leaves a hash
 * entry in `prints` and, if a threshold trips, an entry in `weak`. Grouping runs last, since it
 * compares each hash with the later ones. The answer is a JSON report of suggestions.
 */
#include "media/audit.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "base/json_members.h"
#include "files/reader_module.h"
#include "media/library.h"

namespace velmar::media {

Result<Json> audit_picture_library(const health::WorkspaceServices& services, std::string_view project_id) {
  std::vector<Json> assets;
  {
    // The guard lives only in this block; `assets` sits outside it so the list outlasts the lock.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(listed, list_project_media_assets(guard->store(), project_id));
    assets = std::move(*listed);
  }
  struct Print {
    std::string id;
    Json name;
    uint64_t hash;
  };
  std::vector<Print> prints;
  Json weak = Json::array();
  size_t considered = 0;
  size_t skipped = 0;
  for (const Json& asset : assets) {
    if (json_text(asset, "type") != "image") continue;
    // Skipped pictures use up the limit too, so `checked` plus `skipped` is at most 200.
    if (considered++ >= kMaxAuditPictures) break;
    const std::string* id = json_string(asset, "id");
    auto path = resolve_media_asset_path(services.root, asset);
    if (id == nullptr || !path) {
      ++skipped;
      continue;
    }
    VELMAR_TRY(measured, files::read_picture_measures(*path));
    // A picture without measures is counted, not treated as an error.
    if (!*measured) {
      ++skipped;
      continue;
    }
    const VelmarPictureMeasures& m = **measured;
    Json name = json_member_or_null(asset, "name");
    prints.push_back({*id, name, m.dhash});
    Json reasons = Json::array();
    if (std::min(m.width, m.height) < 800) reasons.push_back("low resolution (short side under 800 px)");
    if (m.sharpness < 25) reasons.push_back("looks blurry");
    if (m.brightness < 45) reasons.push_back("very dark");
    if (m.brightness > 225) reasons.push_back("washed out / overexposed");
    if (!reasons.empty()) weak.push_back({{"id", *id}, {"name", name}, {"reasons", std::move(reasons)}});
  }
  Json groups = Json::array();
  std::vector<bool> placed(prints.size(), false);
  for (size_t first = 0; first < prints.size(); ++first) {
    if (placed[first]) continue;
    Json group = Json::array({{{"id", prints[first].id}, {"name", prints[first].name}}});
    for (size_t later = first + 1; later < prints.size(); ++later) {
      // Compares with the group's first picture only. If A-B and B-C differ by 5 bits but A-C by
      // 10, the group is A and B, and C starts its own.
      if (placed[later] || std::popcount(prints[first].hash ^ prints[later].hash) >= 6) continue;
      placed[later] = true;
      group.push_back({{"id", prints[later].id}, {"name", prints[later].name}});
    }
    // A picture without a near-copy is no group.
    if (group.size() >= 2) groups.push_back(std::move(group));
  }
  return Json{{"checked", prints.size()},
              {"duplicateGroups", std::move(groups)},
              {"note",
               "Near-copies and weak pictures are suggestions: look at them with view_media before telling the user "
               "to drop anything. Nothing was deleted or changed."},
              {"skipped", skipped},
              {"weak", std::move(weak)}};
}

}  // namespace velmar::media
