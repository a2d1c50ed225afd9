#include "import/store_neighbours.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "store/data_key.h"
#include "store/sqlite.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

Result<json> list_backups(store::WorkspaceStore& store) {
  if (!store.path.has_parent_path()) return fail("No data directory");
  const fs::path folder = store.root() / "backups";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return json::array();
  std::vector<json> found;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("Cannot list backups");
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("workspace-") || !(name.ends_with(".sqlite3") || name.ends_with(".zip"))) continue;
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    const auto bytes = entry.file_size(e);
    if (e) return fail("Cannot inspect backup");
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) != 0) return fail("Cannot inspect backup");
    const int64_t secs = static_cast<int64_t>(st.st_mtime);
    found.push_back(json{{"filename", name}, {"bytes", bytes}, {"createdAt", secs}});
  }
  std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
    return a["createdAt"].get<int64_t>() > b["createdAt"].get<int64_t>();
  });
  return json(found);
}

}  // namespace velmar::imports
