// Velmar's entry: a tool server when argument 1 names one, else the window.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/command_line_mode.h"
#include "app/window_startup.h"
#include "files/reader_module.h"
#include "runs/run_confinement.h"
#include "speech/sound_decoder.h"

// The modules' bytes, put into the executable at build time
// (src/CMakeLists.txt).
extern "C" const unsigned char velmar_window_module_begin[];
extern "C" const unsigned char velmar_window_module_end[];
extern "C" const unsigned char velmar_readers_module_begin[];
extern "C" const unsigned char velmar_readers_module_end[];
extern "C" const unsigned char velmar_sound_module_begin[];
extern "C" const unsigned char velmar_sound_module_end[];

namespace {

int stopped(const char* reason) {
  std::fprintf(stderr, "Velmar stopped: %s\n", reason);
  std::fflush(nullptr);
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  // Modes and the window catch their own failures; this is the last stop for
  // anything that escapes them, so it never ends as std::terminate.
  try {
    velmar::app::mark_process_start();
    velmar::files::carry_reader_module(
        std::span<const unsigned char>(velmar_readers_module_begin, velmar_readers_module_end));
    velmar::speech::carry_sound_decoder_module(
        std::span<const unsigned char>(velmar_sound_module_begin, velmar_sound_module_end));
    std::vector<std::string> args(argv, argv + argc);
    velmar::app::run_command_line_mode(args);
    // Confined runs reach the network through this program's relay mode.
    std::error_code ec;
    if (auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) velmar::engine::set_network_relay_program(self);
    return velmar::app::run_window_application(
        argc, argv, std::span<const unsigned char>(velmar_window_module_begin, velmar_window_module_end));
  } catch (const std::exception& e) {
    return stopped(e.what());
  } catch (...) {
    return stopped("an unknown exception");
  }
}
