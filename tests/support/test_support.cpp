#include "support/test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace velmar::testing {

TempDir::TempDir(const std::string& prefix) {
  std::random_device rd;
  auto base = std::filesystem::path(VELMAR_BUILD_DIR) / "test-tmp";
  std::filesystem::create_directories(base);
  for (;;) {
    auto candidate = base / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path velmar_binary() { return VELMAR_BINARY; }
std::filesystem::path fixtures_dir() { return VELMAR_FIXTURES_DIR; }
std::filesystem::path build_dir() { return VELMAR_BUILD_DIR; }
std::filesystem::path source_dir() { return VELMAR_SOURCE_DIR; }

bool process_running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmar::testing
