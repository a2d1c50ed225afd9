#pragma once
// Installing a missing local tool from the system packages in two reviewed
// steps: a preview asks apt for one exact package version and stores a plan
// that expires after 900 seconds; the install runs exactly that plan once,
// through pkexec (the system asks for the user's password). Only one install
// runs at a time; plans and their outcomes are `tool-install:<uuid>` records.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::localtools {

inline constexpr size_t kPackageOutputLimit = 131'072;
inline constexpr std::chrono::seconds kPackageQueryDeadline{45};
inline constexpr std::chrono::seconds kInstallerDeadline{900};
inline constexpr uint64_t kPlanLifetimeSeconds = 900;

// Debian package names: a lower-case letter or digit, then lower-case
// letters, digits and "+.-"; at most 100 bytes.
bool is_safe_package_name(std::string_view name);
// A version apt prints: 1 to 79 bytes, a digit first, only letters, digits
// and ".+-~:". Nothing here can become an option or a shell word.
bool is_safe_package_version(std::string_view version);

// The candidate version from `apt-cache policy <package>` output: the
// "Candidate:" line of the first package block, when it names a safe
// version ("(none)" does not).
std::optional<std::string> candidate_version(std::string_view policy_output);

// Runs apt-cache with the arguments (argv only) within 45 seconds and
// 131,072 bytes of output; answers the output as text.
Result<std::string> query_package(const std::filesystem::path& apt_cache, const std::vector<std::string>& args);

// The install arguments after `apt-get`: install -y <package>=<version>.
std::vector<std::string> apt_install_arguments(std::string_view package, std::string_view version);

// A tool-install record: kind "tool-install", or an id beginning with "tool-install:".
bool is_tool_install_record(const nlohmann::json& record);
bool tool_install_running(const std::vector<nlohmann::json>& settings);
// Whether `record` is a fresh, unused preview of `tool_id`, confirmed.
Result<void> check_install_preview(const nlohmann::json& record, std::string_view tool_id, bool confirmed,
                                   uint64_t now);

// The window command `local_tools_action`: inspect, preview-install, install.
Result<nlohmann::json> run_local_tools_action(const store::WorkspaceStoreHandle& handle, std::string_view action,
                                              const nlohmann::json& payload);

// The media studio's video engine: FFmpeg from the system packages. Answers
// {path} when it is installed; otherwise points to the reviewed plan in
// Settings, downloading nothing itself.
Result<nlohmann::json> install_media_components();

}  // namespace velmar::localtools
