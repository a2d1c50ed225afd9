#pragma once
// What the window's record gate needs of the promotion accounts, which are
// not built yet: their record test, in its least form, with the interface
// the accounts' own version will keep. And the record's id and kind as the
// gate reads them.
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::imports {

bool is_promotion_account_record(const nlohmann::json& record);

// The record's text `id` / `kind`, empty when missing or not text.
std::string_view record_id(const nlohmann::json& record);
std::string_view record_kind(const nlohmann::json& record);

}  // namespace velmar::imports
