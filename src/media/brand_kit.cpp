/*
 * Checks and stores two kinds of settings records: one brand kit per project, found by its fixed
 * id, and any number of customer references, found by scanning the settings for kind and project.
 * Both save paths validate everything first and write once at the end, so refused input leaves the
 * store as it was. Pictures named by either must pass `project_picture`. The functions take an
 * open store and do no locking themselves.
 */
#include "media/brand_kit.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "media/library.h"
#include "media/picture_ops.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

constexpr std::string_view kPositions[] = {"top-left", "top-right", "bottom-left", "bottom-right", "center"};

// UTF-8 validity is tested before the length, which is counted in characters, not bytes. An empty
// text passes, so callers that need words check for blanks themselves.
bool short_text(const nlohmann::json& value, size_t most) {
  return value.is_string() && is_valid_utf8(value.get_ref<const std::string&>()) &&
         char_count(value.get_ref<const std::string&>()) <= most;
}

// A member as given, or the reason it cannot be kept.
std::optional<std::string> brand_member_fault(std::string_view key, const nlohmann::json& value) {
  // Gives the message for the first rule broken, or nothing when the value may be stored. An empty
  // colour or hashtag list passes, which is how a caller empties one.
  if (key == "colors") {
    if (!value.is_array() || value.size() > 6 ||
        !std::all_of(value.begin(), value.end(),
                     [](const nlohmann::json& c) { return c.is_string() && parse_hex_colour(c.get<std::string>()); }))
      return "Give at most 6 colours like #ffffff";
  } else if (key == "hashtags") {
    if (!value.is_array() || value.size() > 15 ||
        !std::all_of(value.begin(), value.end(), [](const nlohmann::json& h) { return short_text(h, 40); }))
      return "Give at most 15 hashtags of at most 40 characters";
  } else if (key == "logoPosition") {
    if (!value.is_string() ||
        std::find(std::begin(kPositions), std::end(kPositions), value.get<std::string>()) == std::end(kPositions))
      return "Choose the logo position top-left, top-right, bottom-left, bottom-right or center";
  } else if (key == "logoAsset") {
    // Only the type is checked here; `save_brand_kit` looks the picture up, because that needs the
    // store.
    if (!value.is_string()) return std::string(kBadLogo);
  } else {
    // Font, language and tone share this branch; tone gets the 300. A new member without a branch
    // of its own would also be held to 300 characters of text.
    const size_t most = key == "font" ? 60 : key == "language" ? 40 : 300;
    if (!short_text(value, most))
      return "The brand's " + std::string(key) + " is a text of at most " + std::to_string(most) + " characters";
  }
  return std::nullopt;
}

// A picture of this project's library, or nothing.
Result<bool> project_picture(store::WorkspaceStore& store, std::string_view project, const std::string& id) {
  // A missing record, another kind of attachment, another project's asset and a non-image all give
  // false, so the caller can answer each with the same message.
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments, id));
  return *record && json_text(**record, "kind") == kAssetKind && json_text(**record, "projectId") == project &&
         json_text(**record, "type") == "image";
}

}  // namespace

// The id depends on the project alone, so saving again replaces the same record.
std::string brand_kit_id(std::string_view project) { return std::string(kBrandPrefix) + std::string(project); }

Result<std::optional<nlohmann::json>> read_brand_kit(store::WorkspaceStore& store, std::string_view project) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, brand_kit_id(project)));
  // A stored value that is not an object reads as no kit, and the next save starts a fresh one.
  if (*record && !(*record)->is_object()) return std::optional<nlohmann::json>();
  return std::move(*record);
}

// Merges the changes into the saved kit and returns the result. Members outside `kMembers` are
// ignored, and a null leaves the saved value alone rather than clearing it.
Result<nlohmann::json> save_brand_kit(store::WorkspaceStore& store, std::string_view project,
                                      const nlohmann::json& changes) {
  static constexpr std::string_view kMembers[] = {"colors",   "font",      "language",    "tone",
                                                  "hashtags", "logoAsset", "logoPosition"};
  // All members are checked before the store is read or written, so one bad value refuses the
  // whole change.
  for (std::string_view key : kMembers) {
    const nlohmann::json* value = json_member(changes, key);
    if (value == nullptr || value->is_null()) continue;
    if (auto fault = brand_member_fault(key, *value)) return fail(*fault);
  }
  if (const std::string* logo = json_string(changes, "logoAsset")) {
    VELMAR_TRY(picture, project_picture(store, project, *logo));
    if (!*picture) return fail(std::string(kBadLogo));
  }
  // The first save starts from a kit holding just its id and project; later saves keep the members
  // not named in the changes.
  VELMAR_TRY(saved, read_brand_kit(store, project));
  nlohmann::json kit = *saved ? std::move(**saved)
                              : nlohmann::json{{"id", brand_kit_id(project)}, {"projectId", std::string(project)}};
  for (std::string_view key : kMembers) {
    const nlohmann::json* value = json_member(changes, key);
    if (value != nullptr && !value->is_null()) kit[std::string(key)] = *value;
  }
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, kit));
  return kit;
}

// Each call creates a new record under a fresh uuid, so the same quote saved twice gives two
// references.
Result<nlohmann::json> save_promo_reference(store::WorkspaceStore& store, std::string_view project,
                                            const nlohmann::json& arguments) {
  const nlohmann::json& quote = json_member_or_null(arguments, "quote");
  // Type and blankness come first, so a missing quote gets this message and not the one about
  // length.
  if (!quote.is_string() || is_blank(quote.get<std::string>())) return fail("A reference needs the customer's words");
  if (!short_text(quote, 600)) return fail("A reference quote holds at most 600 characters");
  const bool consent = json_true(arguments, "consent");
  const std::string note = json_text(arguments, "consentNote");
  // The note is demanded only with consent; a reference without consent can still be stored, and
  // `list_promo_references` leaves it out by default.
  if (consent && is_blank(note)) return fail("Say in consentNote how the customer agreed to be quoted");
  // Absent and null members pass. A number or list fails here as not being text, before the record
  // is built from these fields.
  for (auto [key, most] : {std::pair{"author", 80}, {"source", 80}, {"consentNote", 200}}) {
    const nlohmann::json* value = json_member(arguments, key);
    if (value != nullptr && !value->is_null() && !short_text(*value, static_cast<size_t>(most)))
      return fail("The reference's " + std::string(key) + " is a text of at most " + std::to_string(most) +
                  " characters");
  }
  // Stays null without a photo, so the stored record has the member either way.
  nlohmann::json photo = nullptr;
  if (const nlohmann::json* given = json_member(arguments, "photoAsset"); given != nullptr && !given->is_null()) {
    if (!given->is_string()) return fail("The reference photo must be a picture from this project's library");
    VELMAR_TRY(picture, project_picture(store, project, given->get<std::string>()));
    if (!*picture) return fail("The reference photo must be a picture from this project's library");
    photo = *given;
  }
  nlohmann::json reference = {{"id", "promo-reference-" + store::new_uuid()},
                              {"kind", kReferenceKind},
                              {"projectId", std::string(project)},
                              {"quote", quote},
                              {"author", json_text(arguments, "author")},
                              {"source", json_text(arguments, "source")},
                              {"consent", consent},
                              {"consentNote", note},
                              {"photoAsset", photo},
                              {"createdAt", store::unix_now_secs()}};
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, reference));
  return reference;
}

Result<nlohmann::json> list_promo_references(store::WorkspaceStore& store, std::string_view project,
                                             bool include_without_consent) {
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::settings));
  nlohmann::json kept = nlohmann::json::array();
  for (nlohmann::json& record : *records) {
    // Settings hold other records too, such as the brand kits, so kind and project must both
    // match.
    if (json_text(record, "kind") != kReferenceKind || json_text(record, "projectId") != project) continue;
    if (!include_without_consent && !json_true(record, "consent")) continue;
    kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace velmar::media
