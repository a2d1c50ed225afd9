// The entry of every fuzz target: each file named on the command line, or
// else standard input, is one input. A crash (a sanitizer report, an
// uncaught exception) is the finding.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>

#include "fuzz_input.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    velmar::fuzz::fuzz_one(data);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    velmar::fuzz::fuzz_one(bytes.str());
  }
  return 0;
}
