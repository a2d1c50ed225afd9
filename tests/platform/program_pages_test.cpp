// The start's pages given back: only what the program's file holds
// unchanged, never a page the program wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/program_pages.h"

namespace velmar::platform {
namespace {

// Kept in the writable data and the relocated tables (a vtable, a pointer to
// a string): if those pages were dropped, the file's own unrelocated bytes or
// zeros would come back in their place.
int written_global = 0;
const char* const relocated_text = "relocated";

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const = 0;
};
struct Square final : Shape {
  int sides() const override { return 4; }
};

long resident_kib_of_program() {
  std::string program;
  {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return -1;
    program.assign(buffer, static_cast<std::size_t>(n));
  }
  std::ifstream smaps("/proc/self/smaps");
  bool ours = false;
  long kib = 0;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && line.find('-') != std::string::npos && line.find(" kB") == std::string::npos)
      ours = line.size() >= program.size() && line.compare(line.size() - program.size(), program.size(), program) == 0;
    else if (ours && line.rfind("Rss:", 0) == 0)
      kib += std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return kib;
}

TEST(ProgramPages, GivesBackTheProgramsUnchangedPagesAndKeepsWhatItWrote) {
  written_global = 41;
  const std::unique_ptr<Shape> shape = std::make_unique<Square>();
  const long before = resident_kib_of_program();
  ASSERT_GT(before, 0);

  const ReleasedPages released = release_start_pages();
  EXPECT_GT(released.program_kib, 0u);
  // Measured before the program runs much again: what is mapped now is
  // less than before by about what was released.
  EXPECT_LT(resident_kib_of_program(), before);

  // The program runs on: its code comes back from the file, and what it
  // wrote is still there.
  ++written_global;
  EXPECT_EQ(written_global, 42);
  EXPECT_EQ(shape->sides(), 4);
  EXPECT_EQ(std::string(relocated_text), "relocated");
  // Twice is harmless.
  release_start_pages();
  EXPECT_EQ(written_global, 42);
  EXPECT_EQ(shape->sides(), 4);
}

}  // namespace
}  // namespace velmar::platform
