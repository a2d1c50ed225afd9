/*
 * Serves the Media screen's picture actions and holds the photo cleaning that the agent's tool
 * shares. picture_window_action picks the branch by action name; the photo branches fetch record
 * and file through library_picture, which takes the workspace lock and lets it go before the pixel
 * work. Cleaning writes into a temporary folder, copies the result into the library and then
 * stores its record under a fresh lock. There are no run grants here: the brand actions check that
 * the project exists, the photo actions that the copy does.
 */
#include "media/picture_window_actions.h"

#include <stdlib.h>

#include "base/base64.h"
#include "base/json_members.h"
#include "media/brand_kit.h"
#include "media/library.h"
#include "media/post_preview.h"
#include "media/product_photo.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

// A copy of the library with its file.
Result<std::pair<Json, fs::path>> library_picture(const health::WorkspaceServices& services, const std::string& id) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments, id));
  // Attachments can hold records of other kinds, so an id of the wrong kind gets the same answer
  // as an unknown one.
  if (!*record || json_text(**record, "kind") != kAssetKind) return fail("Media not found");
  if (json_text(**record, "type") != "image") return fail("Choose a picture");
  VELMAR_TRY(path, resolve_media_asset_path(services.root, **record));
  return std::pair{std::move(**record), std::move(*path)};
}

}  // namespace

Result<Json> clean_library_photo(const health::WorkspaceServices& services, const Json& source, const fs::path& file,
                                 Rgb background, double tolerance, const std::optional<std::string>& run_id) {
  const fs::path jobs = services.root / "promotion-media" / "jobs";
  std::error_code ec;
  fs::create_directories(jobs, ec);
  std::string pattern = (jobs / "clean-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return fail("Cannot prepare the picture");
  // Created only after mkdtemp has succeeded, so the path is never empty when the destructor
  // removes it.
  struct Scratch {
    fs::path path;
    ~Scratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } scratch{pattern};
  const fs::path cleaned = scratch.path / "clean.jpg";
  VELMAR_TRY(info, clean_product_photo_file(file, cleaned, background, tolerance));
  VELMAR_TRY(asset, copy_media_into_library(services, json_text(source, "projectId"), cleaned, run_id));
  const std::string* name = json_string(source, "name");
  // "mug.png" becomes "mug · clean.jpg"; a missing or empty name becomes "photo · clean.jpg".
  std::string stem = name != nullptr ? fs::path(*name).stem().string() : std::string();
  if (stem.empty()) stem = "photo";
  (*asset)["name"] = stem + " · clean.jpg";
  (*asset)["cleanedFrom"] = json_member_or_null(source, "id");
  {
    // Locked for the record write alone, so the cleaning above does not hold up other users of the
    // workspace.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, *asset));
  }
  return Json{{"asset", std::move(*asset)},
              {"info", std::move(*info)},
              {"notice", "Look at it with view_media: only plain backgrounds clean well."}};
}

// An empty optional means the action belongs to someone else; a failed action is a filled optional
// holding the error.
std::optional<Result<Json>> picture_window_action(const health::WorkspaceServices& services, const std::string& action,
                                                  const Json& payload) {
  const std::string project = json_text(payload, "projectId");
  if (action == "brand" || action == "setBrand") {
    // The lambda runs at once. It gives VELMAR_TRY a function returning Result<Json> to leave
    // from, and that result then fills the optional.
    return [&]() -> Result<Json> {
      VELMAR_TRY(guard, store::lock_workspace(services.store));
      VELMAR_TRY_VOID(check_existing_project(guard->store(), project));
      if (action == "setBrand") return save_brand_kit(guard->store(), project, json_member_or_null(payload, "brand"));
      VELMAR_TRY(kit, read_brand_kit(guard->store(), project));
      return *kit ? std::move(**kit) : Json(nullptr);
    }();
  }
  if (action == "cleanPhoto") {
    return [&]() -> Result<Json> {
      VELMAR_TRY(found, library_picture(services, json_text(payload, "id")));
      Rgb background{255, 255, 255};
      if (const std::string* colour = json_string(payload, "background")) {
        VELMAR_TRY(parsed, parse_hex_colour(*colour));
        background = *parsed;
      }
      // No run stands behind a click on the screen, hence no run id.
      return clean_library_photo(services, found->first, found->second, background,
                                 cleaning_tolerance(json_member_or_null(payload, "tolerance")), std::nullopt);
    }();
  }
  if (action == "preview") {
    return [&]() -> Result<Json> {
      VELMAR_TRY(found, library_picture(services, json_text(payload, "id")));
      const std::string* placement = json_string(payload, "placement");
      VELMAR_TRY(jpeg, render_post_preview(found->second, placement ? *placement : std::string("story")));
      // A data URL lets the screen show the picture without a file being stored.
      return Json("data:image/jpeg;base64," + base64_encode(*jpeg));
    }();
  }
  return std::nullopt;
}

}  // namespace velmar::media
