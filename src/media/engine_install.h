#pragma once
// The media engine's place on disk: the release folders under
// <workspace>/media-engine, the guarded unpacking of a release archive into
// a staging folder with its receipt, the check that the installed files are
// still the ones recorded (before every engine run), placement with
// rollback, and the status the media window shows. On Linux no release is
// downloaded: the system's FFmpeg, found by the local tools' detection, is
// the engine whenever no verified installation is in place.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::media {

inline constexpr std::string_view kEngineFolder = "media-engine";
inline constexpr std::string_view kCurrentRelease = "ffmpeg-8.1-20261130";
inline constexpr std::string_view kPreviousRelease = "ffmpeg-8.1-20261108";
inline constexpr uint64_t kReleaseBytes = 81'589'449;
inline constexpr uint64_t kRuntimeIncludedBytes = 288'067'193;
inline constexpr std::string_view kEngineLicence =
    "LGPL-2.1-or-later; bundled notices retained; isolation runtime Apache-2.0";
inline constexpr std::string_view kEngineProjectPage = "https://ffmpeg.org/download.html";
inline constexpr std::string_view kEngineExecutable = "ffmpeg.exe";
inline constexpr size_t kMaxArchiveEntries = 1'500;
inline constexpr uint64_t kMaxEntryBytes = 167'772'160;
inline constexpr uint64_t kMaxArchiveBytes = 629'145'600;
inline constexpr std::string_view kEngineNotOffered =
    "The optional video engine download is not offered on Linux. Velmar uses the system's FFmpeg: install the "
    "ffmpeg package in Settings, Local tools.";

// The archive digests a receipt may name, the one the unpacker writes, and
// the address it records. No release archive is shipped for Linux, so the
// built-in list is empty and only an injected release verifies.
struct MediaEngineRelease {
  std::vector<std::string> accepted_digests;
  std::string current_digest;
  std::string source;
};
const MediaEngineRelease& builtin_media_engine_release();

// The five files of the isolation runtime the status looks for.
const std::array<std::string_view, 5>& isolation_runtime_files();

std::filesystem::path media_engine_dir(const std::filesystem::path& root);
Result<std::string> hash_media_engine_file(const std::filesystem::path& path);
// The engine executable recorded by the folder's receipt, every recorded
// file's digest checked.
Result<std::filesystem::path> verify_media_engine_install(
    const std::filesystem::path& folder, const MediaEngineRelease& release = builtin_media_engine_release());
nlohmann::json media_engine_status(const std::filesystem::path& root);
Result<nlohmann::json> unpack_media_engine(const std::filesystem::path& archive,
                                           const std::filesystem::path& download_folder,
                                           const std::filesystem::path& root,
                                           const MediaEngineRelease& release = builtin_media_engine_release());
Result<void> place_media_engine(const std::filesystem::path& root, const std::filesystem::path& staging,
                                const MediaEngineRelease& release = builtin_media_engine_release());

// The engine a video job runs: a verified installation, else the system's
// FFmpeg. `origin` is "installed" or "system".
struct MediaEngine {
  std::filesystem::path program;
  std::string origin;
};
Result<MediaEngine> find_media_engine(const std::filesystem::path& root,
                                      const MediaEngineRelease& release = builtin_media_engine_release());
// The status with the engine in use: `engine` {origin, path, version} or
// null with `message`.
nlohmann::json media_engine_report(const std::filesystem::path& root);

}  // namespace velmar::media
