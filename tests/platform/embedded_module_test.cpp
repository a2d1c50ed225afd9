// Modules opened from bytes the program carries.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "platform/embedded_module.h"

namespace velmar::platform {
namespace {

// Bytes that are no shared object give dlopen's reason, never a handle.
TEST(EmbeddedModule, BytesThatAreNoModuleAreRefused) {
  const std::string not_elf = "\x7f" "ELF but nothing after it";
  const std::string text = "plain text";
  for (const std::string* bytes : {&not_elf, &text}) {
    auto handle = open_embedded_module(
        "velmar-test", {reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()}, RTLD_LOCAL);
    ASSERT_FALSE(handle) << *bytes;
    EXPECT_FALSE(handle.error().message.empty());
  }
  auto empty = open_embedded_module("velmar-test", {}, RTLD_LOCAL);
  EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace velmar::platform
