#pragma once
// The update information document that the update endpoint serves:
//
//   {"version": "0.2.99", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of the .minisig text>"}},
//    "notesByLanguage": {"en": "…", "cs": "…"}}
//
// and what a check makes of it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/gtk/application.h"

namespace velmar::app::update {

using Json = nlohmann::json;

inline constexpr size_t kMaxInformationBytes = 1u << 20;
inline constexpr int kMaxInformationNesting = 32;

// What the updater needs of an update to download, verify and describe it.
struct UpdateDescription {
  std::string version;
  std::string notes;  // "" when there are none
  Json document;      // the whole update information
  std::string url;    // of the package for this platform
  std::string signature;
};

struct CheckOutcome {
  enum class Kind {
    update,              // a newer version with a package for this platform
    up_to_date,          // the announced version is not newer
    no_platforms,        // the document lists no packages at all
    no_package_for_target,  // ... none for this platform
  };
  Kind kind = Kind::up_to_date;
  UpdateDescription update;  // kind update
};

// This platform's key under "platforms": "linux-" and the machine name.
std::string platform_target();

// True when a is a newer semantic version than b (build metadata ignored).
bool newer_version(const gtk::SemanticVersion& a, const gtk::SemanticVersion& b);

// Reads the document; an error names what is wrong with it.
Result<CheckOutcome> read_update_information(std::string_view body, const gtk::SemanticVersion& current,
                                             std::string_view target);

// The window's description of an update: {version, notes, notesByLanguage}.
Json available_update(const UpdateDescription& update);

}  // namespace velmar::app::update
