#pragma once
// The record's id and kind as the window's record gate reads them.
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::imports {

// The record's text `id` / `kind`, empty when missing or not text.
std::string_view record_id(const nlohmann::json& record);
std::string_view record_kind(const nlohmann::json& record);

}  // namespace velmar::imports
