#include "platform/fresh_folder.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace velmar::platform {

FreshFolder::FreshFolder(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

FreshFolder::~FreshFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace velmar::platform
