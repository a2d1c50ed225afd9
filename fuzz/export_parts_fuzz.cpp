// The project and memory parts of an export, and role-pack requests, from
// outside: the input read as an export ZIP and as a part file, previewed
// and imported into a fresh workspace, then applied as a role pack request
// (twice, so the repeated answer is read back too).
#include <cstdlib>
#include <filesystem>

#include "base/json_limits.h"
#include "fuzz_input.h"
#include "import/export_parts.h"
#include "workspace/role_packs.h"
#include "platform/keystore.h"
#include "store/entities.h"
#include "store/workspace_store.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velmar-fuzz-parts-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  auto store = store::open_workspace_store(dir / "workspace.sqlite3");
  if (store) {
    (void)store::write_entity(*store, store::EntityKind::agents, nlohmann::json{{"id", "ag"}, {"name", "A"}});
    const InputFile zip(data, "zip");
    (void)imports::preview_export_parts(*store, zip.path());
    (void)imports::import_export_parts(*store, zip.path());
    const InputFile part(data, "json");
    (void)imports::preview_export_parts(*store, part.path());
    (void)imports::import_export_parts(*store, part.path());
    const nlohmann::json request = parse_outside_json(data);
    if (!request.is_discarded()) {
      (void)imports::run_role_pack_operation(*store, request);
      (void)imports::run_role_pack_operation(*store, request);
    }
  }
  fs::remove_all(dir, ec);
}
