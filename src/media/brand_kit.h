#pragma once
// A project's brand kit ("promo-brand-<projectId>": colours, font,
// language, tone, hashtags, a logo from its library and where the logo
// goes) and its customer references ("promo-reference-<uuid>", each with a
// record of the customer's consent to be quoted), kept as settings records.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::media {

inline constexpr std::string_view kBrandPrefix = "promo-brand-";
inline constexpr std::string_view kReferenceKind = "promo-reference";
inline constexpr std::string_view kBadLogo = "The logo must be a picture from this project's library";

std::string brand_kit_id(std::string_view project);
// The saved kit, or nothing. The caller holds the lock.
Result<std::optional<nlohmann::json>> read_brand_kit(store::WorkspaceStore& store, std::string_view project);
// The saved kit with the given members (present and not null) replaced;
// a `logoAsset` must be a picture of the project. Limits: at most 6
// colours "#rrggbb", font 60, language 40, tone 300 characters, 15
// hashtags of 40, and one of the five logo positions.
Result<nlohmann::json> save_brand_kit(store::WorkspaceStore& store, std::string_view project,
                                      const nlohmann::json& changes);

// A new reference: the quote (1..600 characters), author and source (80),
// consent and how it was given (200, required with consent), a photo.
Result<nlohmann::json> save_promo_reference(store::WorkspaceStore& store, std::string_view project,
                                            const nlohmann::json& arguments);
// The project's references in stored order; those without consent only when asked.
Result<nlohmann::json> list_promo_references(store::WorkspaceStore& store, std::string_view project,
                                             bool include_without_consent);

}  // namespace velmar::media
