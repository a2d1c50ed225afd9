#pragma once
// The images Codex made during a run: copied from its profile's
// generated_images/<thread id> into the task's attachment folder, so the
// chat can show them and later requests can attach them.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::engine {

inline constexpr size_t kMaxGeneratedImages = 8;
inline constexpr std::uintmax_t kMaxGeneratedImageBytes = 50u << 20;

// [{name, path}] of the copies in <data>/attachments/<task id>; empty when the
// thread id holds other characters than ASCII letters, digits and "-", or
// the folder is missing. Only plain files are taken: a link or a hard link
// planted in the agent-writable profile is skipped.
Result<nlohmann::json> collect_codex_generated_images(const std::filesystem::path& data_dir, const nlohmann::json& account,
                                                      std::string_view thread_id, std::string_view task_id);

}  // namespace velmar::engine
