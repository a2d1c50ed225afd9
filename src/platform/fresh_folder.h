#pragma once
// A folder made fresh for one job (mkdtemp: a new name, owner-only) and
// removed with all it holds when the job ends, so nobody else can have
// prepared or can reach it.
#include <filesystem>
#include <string_view>

namespace velmar::platform {

class FreshFolder {
 public:
  // <parent>/<prefix>XXXXXX; an empty path when it cannot be made.
  FreshFolder(const std::filesystem::path& parent, std::string_view prefix);
  ~FreshFolder();
  FreshFolder(const FreshFolder&) = delete;
  FreshFolder& operator=(const FreshFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmar::platform
