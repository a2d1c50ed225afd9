#pragma once
// Disposable policy folders of sandboxed programs (`<data>/work-programs/<uuid>`
// and `<data>/media-policies/<uuid>`): the path form they are compared in,
// their markers, holding one while it is used, and their retirement once no
// process holds them any more.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::platform {

inline constexpr std::string_view kPolicyOwnerMarker = "velmar-policy-owner";
inline constexpr std::string_view kPolicyOwnerText = "Velmar disposable policy v1";
inline constexpr std::string_view kPolicyRetiredMarker = "velmar-policy-retired";
inline constexpr std::string_view kPolicyLockFile = "lifetime.lock";
inline constexpr std::string_view kTempOwnerMarker = "velmar-temp-owner";
inline constexpr std::string_view kProgramTempFolder = ".velmar-program-tmp";
// The work folder whose private temporary folders a policy's programs use.
inline constexpr std::string_view kPolicyWorkRootFile = "work-root.json";

// The absolute path with every link and "."/".." resolved; "The program or
// work folder is unavailable" when it does not exist or cannot be resolved.
Result<std::filesystem::path> canonical_program_path(const std::filesystem::path& path);

// True for exactly "work-programs" and "media-policies".
bool is_program_policy_folder_name(std::string_view name);
// A UUID in its hyphenated 8-4-4-4-12 hexadecimal text form.
bool is_uuid_text(std::string_view text);

// Create or truncate the marker file and write its fixed text.
Result<void> write_policy_owner_marker(const std::filesystem::path& file);
Result<void> write_policy_retired_marker(const std::filesystem::path& file);

// Records the work folder of a policy's programs in the policy folder, where
// its retirement finds their temporary folders. Written by the engine as it
// prepares the policy: a confined run sees the folder read-only.
Result<void> write_policy_work_root(const std::filesystem::path& policy, const std::filesystem::path& work_root);

// A policy folder in use: the canonical folder and its `lifetime.lock`,
// held with a shared lock. Letting go closes the lock and retires the folder
// when nobody else holds it.
class PolicyLifetime {
 public:
  PolicyLifetime() = default;
  PolicyLifetime(std::filesystem::path folder, int lock_fd) : folder_(std::move(folder)), lock_fd_(lock_fd) {}
  PolicyLifetime(const PolicyLifetime&) = delete;
  PolicyLifetime& operator=(const PolicyLifetime&) = delete;
  PolicyLifetime(PolicyLifetime&& other) noexcept;
  PolicyLifetime& operator=(PolicyLifetime&& other) noexcept;
  ~PolicyLifetime() { release(); }

  const std::filesystem::path& folder() const { return folder_; }
  void release();

 private:
  std::filesystem::path folder_;
  int lock_fd_ = -1;
};

// Starts using a policy folder: it must resolve, be named by a UUID inside a
// policy folder name, take a shared lock, not be retired, and gets the owner
// marker.
Result<PolicyLifetime> hold_program_policy(const std::filesystem::path& home);

// Removes the private temporary folders that the policy's programs left in
// its recorded work folder (those whose owner marker names this policy);
// false when one of them could not be removed.
bool clean_program_temp_folders(const std::filesystem::path& policy);

// Retires the policy folder when nobody owns it any more: not a link, named
// by a UUID inside "work-programs" or "media-policies", with the owner
// marker, and its `lifetime.lock` free. Marks it retired, removes its
// programs' temporary folders in its work folder, then removes it. Every
// failure leaves the folder and is not reported.
void retire_abandoned_program_policy(const std::filesystem::path& policy);

}  // namespace velmar::platform
