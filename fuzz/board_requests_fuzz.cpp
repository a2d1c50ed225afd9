// What a run can write into its board request folder: the same input as
// boards.json and requests.jsonl, read by the board tools, and as the board
// tool server's standard input.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "boards/board_tools.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("velmar-fuzz-boards-" + std::to_string(::getpid()));
  const fs::path folder = base / "agent-requests" / "vision-f";
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const char* name : {"boards.json", "requests.jsonl"})
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
  (void)velmar::boards::read_board_requests(folder);
  for (const char* tool : {"list_boards", "read_board", "view_images", "set_style"})
    (void)velmar::boards::run_board_tool(folder, tool, nlohmann::json{{"board", "a"}, {"style", "s"}});
  int in = ::memfd_create("vision-input", 0);
  int out = ::open("/dev/null", O_WRONLY);
  if (in >= 0 && out >= 0 && ::write(in, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
      ::lseek(in, 0, SEEK_SET) == 0)
    (void)velmar::boards::run_vision_mcp_server(folder, in, out);
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  fs::remove_all(base, ec);
}
