#include "platform/gtk/asset_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "base/text.h"

namespace velmar::gtk {
namespace {


bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string percent_decode(std::string_view text) { return velmar::percent_decode(text); }

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".txt", "text/plain"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (ends_with_ci(path, suffix)) return type;
  }
  return "text/plain";
}

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = trim(policy.substr(start, end - start));
    if (!directive.empty()) {
      if (!out.empty()) out += "; ";
      out += directive;
      const std::string_view name = directive.substr(0, directive.find(' '));
      if (name == "script-src") {
        for (const std::string& hash : hashes) {
          out += ' ';
          out += hash;
        }
      }
    }
    start = end + 1;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view release_policy) {
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/index.html";
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& candidate : candidates) {
    auto body = assets.get(candidate);
    if (!body) continue;
    ServedAsset served{candidate, std::move(*body), std::string(content_type_for(candidate)),
                       std::nullopt};
    if (served.content_type == "text/html") {
      served.content_security_policy =
          policy_with_script_hashes(release_policy, assets.hashes_for_page(candidate));
    }
    return served;
  }
  return std::nullopt;
}

namespace {
std::mutex admitted_mutex;
std::set<std::filesystem::path>& admitted_folders() {
  static std::set<std::filesystem::path> folders;
  return folders;
}
}  // namespace

void admit_file_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) return;
  std::lock_guard lock(admitted_mutex);
  admitted_folders().insert(canonical);
}

AdmittedFile::~AdmittedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<AdmittedFile> serve_admitted_file(std::string_view request_path) {
  if (!request_path.starts_with(kAdmittedFilePrefix)) return std::nullopt;
  const std::string decoded = percent_decode(request_path.substr(kAdmittedFilePrefix.size()));
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(decoded, ec);
  if (ec || !std::filesystem::is_regular_file(canonical, ec)) return std::nullopt;
  {
    std::lock_guard lock(admitted_mutex);
    if (!admitted_folders().contains(canonical.parent_path())) return std::nullopt;
  }
  // Pictures and videos only: a page or script there must never run with the window's origin.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPictureTypes{{
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}}};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kVideoTypes{{
      {".mp4", "video/mp4"}, {".mov", "video/quicktime"}, {".webm", "video/webm"}}};
  std::string_view type;
  std::uintmax_t limit = 16'777'216;
  for (const auto& [suffix, picture_type] : kPictureTypes)
    if (ends_with_ci(canonical.native(), suffix)) type = picture_type;
  for (const auto& [suffix, video_type] : kVideoTypes)
    if (ends_with_ci(canonical.native(), suffix)) {
      type = video_type;
      limit = 67'108'864;
    }
  if (type.empty()) return std::nullopt;
  // The checks above named a path; what is served is the descriptor, judged
  // again once open: a file swapped for a link, a pipe or a larger file
  // since is refused. Non-blocking, so a pipe put in its place cannot hold
  // the open.
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uintmax_t>(status.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  return AdmittedFile(fd, static_cast<std::uint64_t>(status.st_size), std::string(type), canonical.string());
}

}  // namespace velmar::gtk
