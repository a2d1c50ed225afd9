#pragma once
// A real workspace file with the data key in a key file of a fresh folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/store_test_support.h"

namespace velmar::organiser::testing {

using Json = nlohmann::json;

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class OrganiserTest : public store::testing::OpenStoreTest {
 protected:
  void put_memory(const Json& item) { put("memory", item); }
  void put_setting(const Json& record) { put("settings", record); }
};

}  // namespace velmar::organiser::testing
