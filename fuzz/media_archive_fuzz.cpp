// A media engine release archive unpacked into a fresh folder, with a test
// release whose digests are injected.
#include <stdlib.h>

#include "fuzz_input.h"
#include "media/engine_install.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile archive(data, "zip");
  char pattern[] = "/tmp/velmar-fuzz-engine-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "downloads");
  const media::MediaEngineRelease release{{std::string(64, 'a')}, std::string(64, 'a'), "fuzz"};
  (void)media::unpack_media_engine(archive.path(), root / "downloads", root / "workspace", release);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
