#pragma once
// The business block of every run's prompt: the labelled business profile
// from settings and, when the request speaks of people to contact, the
// user's business contacts that may matter. Reads only.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

// Trimmed (inner line breaks kept), cut to `limit` characters, "…" when cut.
std::string clip_text_with_ellipsis(std::string_view text, size_t limit);
// The lower-cased words, split at every character that is not a letter or digit.
std::vector<std::string> text_words(std::string_view text);
// The labels of a contact: its `tags` array of texts, or a text split at
// commas and semicolons; each trimmed, empty ones dropped, order kept.
std::vector<std::string> contact_tags(const nlohmann::json& contact);

// The profile block followed by the contacts block (either may be empty), or the store's message.
Result<std::string> build_business_context(store::WorkspaceStore& store, std::string_view request_text);

}  // namespace velmar::organiser
