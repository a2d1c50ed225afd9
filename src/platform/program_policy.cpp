#include "platform/program_policy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velmar::platform {
namespace fs = std::filesystem;
namespace {

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(65'536, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

bool is_own_canonical(const fs::path& path) {
  auto resolved = canonical_program_path(path);
  return resolved && *resolved == path;
}

// Removes the private temporary folders that the policy's programs
// registered in work folders; false when one of them could not be removed.
bool clean_program_temp_folders(const fs::path& policy) {
  std::error_code ec;
  fs::directory_iterator it(policy, ec);
  if (ec) return false;
  bool all = true;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("temporary-") || !name.ends_with(".json")) continue;
    const std::string_view id = std::string_view(name).substr(10, name.size() - 15);
    if (!is_uuid(id)) continue;
    auto text = read_small_file(entry.path());
    if (!text) continue;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string()) continue;
    const fs::path work = parsed.get<std::string>();
    const fs::path temp = work / ".velmar-program-tmp";
    const fs::path mine = temp / std::string(id);
    if (!is_own_canonical(work) || !is_own_canonical(temp) || !is_own_canonical(mine)) continue;
    auto owner = read_small_file(mine / "velmar-temp-owner");
    if (!owner || *owner != policy.string()) continue;
    fs::remove_all(mine, ec);
    if (ec) {
      all = false;
      continue;
    }
    fs::remove(entry.path(), ec);
    fs::remove(temp, ec);  // only when empty
  }
  return all;
}

}  // namespace

Result<fs::path> canonical_program_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail("The program or work folder is unavailable");
  return resolved;
}

void retire_abandoned_program_policy(const fs::path& policy) {
  struct stat st {};
  if (::lstat(policy.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  auto folder = canonical_program_path(policy);
  if (!folder || !is_uuid(folder->filename().string())) return;
  const std::string parent = folder->parent_path().filename().string();
  if (parent != "work-programs" && parent != "media-policies") return;
  auto owner = read_small_file(*folder / std::string(kPolicyOwnerMarker));
  if (!owner || *owner != kPolicyOwnerText) return;
  const int lock = ::open((*folder / "lifetime.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return;
  }
  std::ofstream(*folder / std::string(kPolicyRetiredMarker), std::ios::binary | std::ios::trunc) << "retired";
  const bool cleaned = clean_program_temp_folders(*folder);
  ::close(lock);
  if (!cleaned) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

}  // namespace velmar::platform
