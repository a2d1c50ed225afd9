#pragma once
// Work folder names of projects. They live with the store because the store
// fixes a project's `workSlug` at its first write; the working-folder code
// above uses the same functions.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::store {

// A made slug keeps at most this many characters (code points, not bytes).
inline constexpr size_t kWorkSlugMaxChars = 60;
// A saved `workSlug` is accepted up to this many UTF-8 bytes.
inline constexpr size_t kSavedWorkSlugMaxBytes = 256;
inline constexpr std::string_view kInvalidWorkSlugMessage =
    "The project's saved work folder identifier is invalid; no fallback was used";

// True for the characters a slug keeps: Unicode Alphabetic, or a number of
// general category Nd, Nl or No.
bool is_work_slug_char(char32_t c);

// The folder name made from the record's `name` when that is text (even
// empty), else from `fallback` when it is not empty, else "general": full
// Unicode lower-casing, every other character than a letter or number a
// dash, no empty pieces, at most 60 characters; "general" when nothing is
// left. Never fails.
std::string make_work_slug(const nlohmann::json& project, std::string_view fallback);

// The record's saved `workSlug` unchanged when it is text of 1 to 256 bytes
// of slug characters and "-"; make_work_slug with `project_id` as fallback
// when the record has no `workSlug` key; otherwise (null included) the
// refusal kInvalidWorkSlugMessage.
Result<std::string> project_work_slug(const nlohmann::json& project, std::string_view project_id);

// The same for a record that carries its own id: its `id` text (empty when
// missing or not text) is the fallback.
std::string make_work_slug(const nlohmann::json& project);
Result<std::string> project_work_slug(const nlohmann::json& project);

}  // namespace velmar::store
