#pragma once
// What the window's record gate and workspace calls need of subsystems that
// are not built yet, in their least form and in this one place: record
// tests of settings records (project cards, publish channels, promotion
// accounts). Each keeps the interface its owner gives, so the owner's version
// can replace it.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>


namespace velmar::imports {

// ---- Record tests on a settings record (by its `kind` and `id`) ------------
bool is_project_card_record(const nlohmann::json& record);
bool is_publish_channel_record(const nlohmann::json& record);
bool is_promotion_account_record(const nlohmann::json& record);

// The record's text `id` / `kind`, empty when missing or not text.
std::string_view record_id(const nlohmann::json& record);
std::string_view record_kind(const nlohmann::json& record);

}  // namespace velmar::imports
