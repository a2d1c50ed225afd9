#pragma once
// Velmar's own updater: fetches the update information over libcurl,
// downloads a package whole into memory, checks its minisign signature with
// the configured public key, replaces the running program beside itself and
// restarts it. The package for Linux is the velmar executable itself.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/signature.h"
#include "app/update/update_info.h"
#include "base/error.h"
#include "platform/gtk/plugins.h"

namespace velmar::app::update {

inline constexpr size_t kMaxPackageBytes = 512u << 20;
inline constexpr int kMaxRedirects = 5;

// Told the bytes received so far and the whole size (0 while unknown) as a
// download moves; false stops it, and the download fails with
// kDownloadStopped.
using DownloadProgress = std::function<bool(size_t received, size_t total)>;
inline constexpr std::string_view kDownloadStopped = "the download was stopped";

// One GET, the body whole. Only https, or http on a loopback address, is
// fetched; a redirect is followed only to the same scheme, host and port.
// The error says why nothing came.
Result<std::string> fetch_url(const std::string& url, size_t max_bytes, long timeout_seconds,
                              const DownloadProgress& progress = {});

// Writes the package beside `installed`, reads it back and lets `verify`
// check the bytes on disk, keeps the running program as its previous copy
// (previous_program_path) and renames the new one over it.
Result<void> replace_program(const std::filesystem::path& installed, std::string_view package,
                             const std::function<Result<void>(std::string_view)>& verify);
// Puts the previous copy back (a restart that could not happen).
Result<void> restore_previous_program(const std::filesystem::path& installed);

class Updater {
 public:
  Updater(gtk::UpdaterSettings settings, PublicKey key, gtk::SemanticVersion current, std::string target)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)), target_(std::move(target)) {}

  // The update information of the first endpoint that answers.
  Result<CheckOutcome> check() const;
  Result<std::string> download(const UpdateDescription& update, const DownloadProgress& progress = {}) const;
  Result<void> verify(const UpdateDescription& update, std::string_view package) const;
  // Verifies again and replaces the installed program.
  Result<void> install(const UpdateDescription& update, std::string_view package) const;
  // Starts the installed program in place of this process (same arguments);
  // returns only when it could not, after putting the previous copy back.
  Result<void> restart() const;

  const gtk::UpdaterSettings& settings() const { return settings_; }

 private:
  gtk::UpdaterSettings settings_;
  PublicKey key_;
  gtk::SemanticVersion current_;
  std::string target_;
};

// The updater of the plug-in's settings, for the running version; the error
// says why none can be built.
Result<Updater> make_updater(const gtk::UpdaterSettings& settings, std::string_view current_version,
                             std::string target = platform_target());

}  // namespace velmar::app::update
