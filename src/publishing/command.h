#pragma once
// `publish_action`, the window's one publishing command: posts and
// channels listed, posts edited and approved, a post's media shown,
// channels saved, checked and deleted, and a send pass on demand.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/driver.h"

namespace velmar::publishing {

struct PublishingServices {
  std::shared_ptr<SendDriver> driver;
  // Lets the window load a local file (a post's picture or video).
  std::function<Result<void>(const std::filesystem::path&)> admit_media;
  // Checks a channel's settings against its account (tests give their own).
  std::function<Result<std::string>(const nlohmann::json& channel)> check = {};
};

Result<nlohmann::json> publish_action(PublishingServices& services, const std::string& action,
                                      const nlohmann::json& payload);

}  // namespace velmar::publishing
