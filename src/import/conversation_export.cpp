/*
 * Saves one conversation as an indented JSON file: the document is built under the workspace lock,
 * the path is asked for once that lock is gone, and the bytes go out in one atomic write.
 */
#include "import/conversation_export.h"

#include "base/text.h"
#include "files/file_bytes.h"
#include "store/export_document.h"
#include "store/workspace_lock.h"

namespace velmar::imports {

using nlohmann::json;

Result<json> export_conversation_file(health::WorkspaceServices& services, std::string_view conversation_id,
                                      const SavePathQuestion& ask) {
  json document;
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    VELMAR_TRY(built, store::export_conversation_document(locked->store(), conversation_id));
    document = std::move(*built);
  }
  VELMAR_TRY(chosen, ask());
  if (!*chosen) return json(nullptr);
  const std::filesystem::path& path = **chosen;
  if (path.empty() || !path.is_absolute() || !path.has_filename()) return fail("Invalid export path");
  std::string bytes;
  try {
    // dump throws on a string that is not valid UTF-8, which becomes an ordinary error here.
    bytes = document.dump(2);
  } catch (...) {
    return fail("Cannot encode export");
  }
  if (!files::write_file_atomic(path, bytes)) return fail("Cannot write export");
  return json(utf8_lossy(path.native()));
}

}  // namespace velmar::imports
