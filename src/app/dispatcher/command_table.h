#pragma once
// The window's command table: every command name the web interface may call,
// how the dispatcher runs it, and the area that owns its body.
#include <span>
#include <string_view>

namespace velmar::app {

enum class CommandKind {
  main_thread,  // runs at once on the delivering (main) thread
  async,        // runs as a task on the shared asynchronous runtime
};

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;  // the area that owns the body; shown while it is not built
};

// The 90 commands, grouped by owner.
std::span<const CommandInfo> command_table();

// Byte-for-byte, case-sensitive lookup; nullptr for a name outside the table.
const CommandInfo* find_command(std::string_view name);

}  // namespace velmar::app
