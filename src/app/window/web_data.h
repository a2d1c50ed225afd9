#pragma once
// The window's page keeps nothing in web storage: its WebKit profile is
// ephemeral. Older versions kept a stored profile (<app data>/webview and
// <app cache>/webview) holding one thing, the dashboard's name-day country.
// A start that still finds that folder opens it one last time so the page
// can move the choice into the preferences store; then the page says so
// (command retire_web_data), both folders go, and every later start is
// ephemeral. A removal that fails is tried again at the next start.
#include <filesystem>

#include "base/error.h"

namespace velmar::app::window {

struct WebDataFolders {
  std::filesystem::path data;    // <app data>/webview
  std::filesystem::path cache;   // <app cache>/webview
  std::filesystem::path retired; // <app data>/webview.retired: the page has moved what it kept
};

// The folders under the app's own data and cache folders; both must be
// absolute (an empty path is refused by everything below).
WebDataFolders web_data_folders(const std::filesystem::path& app_data_dir,
                                const std::filesystem::path& app_cache_dir);

enum class WebDataProfile { stored, ephemeral };

// Called once before the web context exists. Stored only while the old data
// folder is a real folder and the page has not yet moved its choice; after
// that, removes what is left (quietly, a failure waits for the next start).
WebDataProfile open_web_data_profile(const WebDataFolders& folders);

// Whether this run opened the stored profile (set by open_web_data_profile).
bool stored_web_data_open();

// The page has moved what it kept: marks it and removes exactly the two
// folders (a link in their place is removed, never followed). Does nothing
// when this run did not open the stored profile, so an ephemeral run never
// throws away a choice it could not read.
Result<void> retire_web_data(const WebDataFolders& folders);

}  // namespace velmar::app::window
