#pragma once
// What the velmar://localhost/ scheme answers for a request path: the
// lookup fallbacks, the content type of the file's kind and, for pages, the
// release policy carrying the page's script hashes. Pure, so it is tested
// without a web view.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/embedded_assets.h"

namespace velmar::gtk {

inline constexpr std::string_view kAppScheme = "velmar";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "velmar://localhost";

struct ServedAsset {
  std::string path;  // the key that was found
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
};

// "%2F" and friends decoded; a "%" not followed by two hex digits stays as
// it is. A decoded NUL stays in the result (it simply matches no key).
std::string percent_decode(std::string_view text);

std::string_view content_type_for(std::string_view path);

// Appends the hashes to the policy's script-src directive.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Percent-decodes the path, drops one trailing "/", then tries the path,
// path + ".html", path + "/index.html" and finally "/index.html". Nothing
// only when the set lacks even the entry page.
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view release_policy);

// Local folders whose files (not those of their sub-folders) the window may
// load, as /admitted-file/<percent-encoded absolute path>: a board's
// pictures, say. Admitting is for the life of the process.
inline constexpr std::string_view kAdmittedFilePrefix = "/admitted-file/";
void admit_file_folder(const std::filesystem::path& folder);

// An admitted file, open for reading: the descriptor is the very file that
// was checked, so the answer streams it without reading it all first.
class AdmittedFile {
 public:
  AdmittedFile(int fd, std::uint64_t size, std::string content_type, std::string path)
      : fd_(fd), size_(size), content_type_(std::move(content_type)), path_(std::move(path)) {}
  AdmittedFile(AdmittedFile&& other) noexcept
      : fd_(other.release_fd()), size_(other.size_), content_type_(std::move(other.content_type_)),
        path_(std::move(other.path_)) {}
  AdmittedFile& operator=(AdmittedFile&&) = delete;
  AdmittedFile(const AdmittedFile&) = delete;
  AdmittedFile& operator=(const AdmittedFile&) = delete;
  ~AdmittedFile();
  int fd() const { return fd_; }
  // Hands the descriptor over: the caller closes it.
  int release_fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  std::uint64_t size() const { return size_; }
  const std::string& content_type() const { return content_type_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string content_type_;
  std::string path_;
};

// The file named by such a request path when it lies directly in an admitted
// folder (symbolic links resolved first), is a regular file and a picture
// of at most 16 MiB or a video (MP4, MOV, WebM) of at most 64 MiB; nothing
// otherwise.
std::optional<AdmittedFile> serve_admitted_file(std::string_view request_path);

}  // namespace velmar::gtk
