#include "base/json_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(OutsideJson, DepthIsBounded) {
  EXPECT_TRUE(parse_outside_json(nested(kMaxJsonDepth)).is_array());
  EXPECT_TRUE(parse_outside_json(nested(kMaxJsonDepth + 1)).is_discarded());
  // A line deep enough to overflow the stack of a recursive walk.
  EXPECT_TRUE(parse_outside_json(nested(100'000)).is_discarded());
  EXPECT_TRUE(parse_outside_json("{\"a\":" + std::string(60'000, '[')).is_discarded());
  // Brackets inside strings, escaped quotes included, are text.
  std::string deep_text = "{\"t\":\"\\\"" + std::string(1000, '[') + "\"}";
  auto v = parse_outside_json(deep_text);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v["t"].get<std::string>().size(), 1001u);
  EXPECT_TRUE(parse_outside_json("{\"a\":").is_discarded());
  EXPECT_TRUE(parse_outside_json("").is_discarded());
}

}  // namespace
}  // namespace velmar
