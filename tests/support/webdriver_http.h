// The plain HTTP side of WebDriver, without the test framework, so the window
// benchmarks drive the window with the same calls as the window tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/loopback.h"

namespace velmar::testing {

struct WebDriverReply {
  long status = 0;  // 0 when no answer came
  nlohmann::json body;
};

// One WebDriver request over plain HTTP.
WebDriverReply webdriver(const std::string& method, const std::string& url,
                         const nlohmann::json& body = nullptr, long timeout_seconds = 60);

}  // namespace velmar::testing
