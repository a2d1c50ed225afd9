/*
 * Turns one JSON event from an agent program's output stream into short activity entries for
 * display. The program kind picks one of three describers, each of which reads its own event
 * format and appends to a shared output list. Entries carry the given time, a category such as
 * "terminal", "file" or "web", and a text cut to a length limit in most cases. Events that no
 * describer recognises yield an empty list. Nothing is remembered between events, so a command's
 * start and its failure are reported independently.
 */
#include "prompts/stream_events.h"

#include <chrono>

#include "prompts/text_util.h"

namespace velmar::prompts {
namespace {

using text::Json;
using text::member_text;
using text::shorten_to_one_line;

constexpr std::string_view kDot = " \u00B7 ";

std::string search_text(const std::string& query) { return "Search: " + shorten_to_one_line(query, 160); }
std::string two_part(std::string_view first, const std::string& second) {
  return std::string(first) + " " + second;
}

// Trims before cutting, so leading blanks do not use up the 600 characters and a text of only
// white space adds no entry.
void add_say(std::vector<ActivityEntry>& out, uint64_t at, const Json& holder) {
  std::string said = text::first_chars(text::trim(member_text(holder, "text")), 600);
  if (!said.empty()) out.push_back({at, "say", std::move(said)});
}

// Gives callers an object to read from even when the key is missing or holds another type. The
// result refers into holder or to the shared static, so holder must outlive it.
const Json& object_member(const Json& holder, std::string_view key) {
  static const Json empty = Json::object();
  const Json* value = text::member(holder, key);
  return value && value->is_object() ? *value : empty;
}

void describe_codex(std::vector<ActivityEntry>& out, uint64_t at, const Json& event) {
  std::string type = member_text(event, "type");
  const Json& item = object_member(event, "item");
  std::string item_type = member_text(item, "type");
  if (type == "error") {
    // Codex's notices while it works, such as "Reconnecting… 2/5".
    std::string message = shorten_to_one_line(member_text(event, "message"), 300);
    if (!message.empty()) out.push_back({at, "notice", std::move(message)});
    return;
  }
  // Searches, tool calls and commands are announced when they start, so the user sees them while
  // they run; spoken text and file changes are taken from the completed item, and a command
  // appears again there only if it failed.
  if (type == "item.started") {
    if (item_type == "web_search") {
      out.push_back({at, "web", search_text(member_text(item, "query"))});
    } else if (item_type == "mcp_tool_call") {
      out.push_back({at, "tool", member_text(item, "server") + std::string(kDot) + member_text(item, "tool")});
    } else if (item_type == "command_execution") {
      out.push_back({at, "terminal", shorten_to_one_line(member_text(item, "command"), 200)});
    }
  } else if (type == "item.completed") {
    if (item_type == "agent_message" || item_type == "reasoning") {
      add_say(out, at, item);
    } else if (item_type == "command_execution") {
      // A command that failed is kept apart, so the run is not shown as plainly done.
      const Json* code = text::member(item, "exit_code");
      // The type test guards the get: a null or missing exit code counts as not nonzero, and the
      // status then decides alone.
      const bool nonzero = code && code->is_number_integer() && code->get<int64_t>() != 0;
      if (nonzero || member_text(item, "status") == "failed") {
        std::string line = shorten_to_one_line(member_text(item, "command"), 200);
        // "make test" with code 2 reads "make test (exit 2)"; a failed status with no code, or
        // with code 0, gets no suffix.
        if (nonzero) line += " (exit " + std::to_string(code->get<int64_t>()) + ")";
        out.push_back({at, "failed", std::move(line)});
      }
    } else if (item_type == "file_change") {
      const Json* changes = text::member(item, "changes");
      if (!changes || !changes->is_array()) return;
      size_t n = 0;
      for (const Json& change : *changes) {
        // Compares before counting up, so changes 0 to 19 are listed and the 21st ends the loop;
        // one huge change cannot flood the list.
        if (n++ == 20) break;
        const std::string* kind = text::member_string(change, "kind");
        out.push_back({at, "file", two_part(kind ? *kind : "edit", shorten_to_one_line(member_text(change, "path"), 160))});
      }
    }
  }
}

void describe_gemini(std::vector<ActivityEntry>& out, uint64_t at, const Json& event) {
  if (member_text(event, "type") != "tool_use") return;
  const std::string* name_ptr = text::member_string(event, "tool_name");
  std::string name = name_ptr ? *name_ptr : "tool";
  const Json& args = object_member(event, "parameters");
  auto arg = [&](std::string_view key) { return member_text(args, key); };
  if (name == "glob" || name == "grep" || name == "list_directory" || name == "search_file_content") {
    std::string what;
    // The pattern wins over the path when both are given; with neither, the entry shows just the
    // tool name and a space.
    if (const std::string* pattern = text::member_string(args, "pattern")) {
      what = *pattern;
    } else if (const std::string* path = text::member_string(args, "path")) {
      what = *path;
    }
    out.push_back({at, "read", two_part(name, shorten_to_one_line(what, 120))});
  } else if (name == "replace" || name == "write_file") {
    out.push_back({at, "file", two_part(name, shorten_to_one_line(arg("file_path"), 160))});
  } else if (name == "read_file" || name == "read_many_files") {
    std::string path;
    // Accepts either parameter name, absolute_path first.
    if (const std::string* absolute = text::member_string(args, "absolute_path")) {
      path = *absolute;
    } else if (const std::string* file = text::member_string(args, "file_path")) {
      path = *file;
    }
    out.push_back({at, "read", shorten_to_one_line(path, 160)});
  } else if (name == "web_fetch") {
    out.push_back({at, "web", shorten_to_one_line(arg("prompt"), 200)});
  } else if (name == "run_shell_command") {
    out.push_back({at, "terminal", shorten_to_one_line(arg("command"), 200)});
  } else if (name == "google_web_search") {
    out.push_back({at, "web", search_text(arg("query"))});
  } else {
    // Unlisted tools still leave a trace, by name only, without their parameters.
    out.push_back({at, "tool", name});
  }
}

// The result has at least one piece, so callers may use back() without a check: "mcp__files__read"
// gives "mcp", "files", "read", and a name without "__" comes back whole.
std::vector<std::string> split_double_underscore(const std::string& name) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = name.find("__"); at != std::string::npos; at = name.find("__", start)) {
    pieces.push_back(name.substr(start, at - start));
    start = at + 2;
  }
  pieces.push_back(name.substr(start));
  return pieces;
}

// The last two "__"-separated pieces of a tool-server tool name.
std::string short_tool_name(const std::string& name) {
  auto pieces = split_double_underscore(name);
  if (pieces.size() < 2) return name;
  // "mcp__files__read" becomes "files · read"; the leading pieces are dropped.
  return pieces[pieces.size() - 2] + std::string(kDot) + pieces.back();
}

void describe_claude_tool(std::vector<ActivityEntry>& out, uint64_t at, const Json& element) {
  const std::string* name_ptr = text::member_string(element, "name");
  std::string name = name_ptr ? *name_ptr : "tool";
  const Json& input = object_member(element, "input");
  auto arg = [&](std::string_view key) { return member_text(input, key); };
  if (name == "Bash" || name == "PowerShell") {
    out.push_back({at, "terminal", shorten_to_one_line(arg("command"), 200)});
  } else if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit") {
    out.push_back({at, "file", two_part(name, shorten_to_one_line(arg("file_path"), 160))});
  } else if (name == "Read") {
    out.push_back({at, "read", shorten_to_one_line(arg("file_path"), 160)});
  } else if (name == "Glob" || name == "Grep") {
    out.push_back({at, "read", two_part(name, shorten_to_one_line(arg("pattern"), 120))});
  } else if (name == "Task" || name == "Agent") {
    out.push_back({at, "agent", shorten_to_one_line(arg("description"), 160)});
  } else if (name == "Skill") {
    out.push_back({at, "skill", shorten_to_one_line(arg("skill"), 120)});
  } else if (name == "WebFetch") {
    out.push_back({at, "web", shorten_to_one_line(arg("url"), 200)});
  } else if (name == "WebSearch") {
    // Reached only after the exact names above have failed. The match is case-sensitive and covers
    // the whole name, so a server name is enough: "mcp__playwright__navigate" counts as a browser
    // action and shows "navigate" with the url.
    out.push_back({at, "web", search_text(arg("query"))});
  } else if (name.find("chrome") != std::string::npos || name.find("browser") != std::string::npos ||
             name.find("playwright") != std::string::npos) {
    std::string tool = split_double_underscore(name).back();
    out.push_back({at, "browser", two_part(tool, shorten_to_one_line(arg("url"), 160))});
  } else {
    out.push_back({at, "tool", short_tool_name(name)});
  }
}

void describe_claude(std::vector<ActivityEntry>& out, uint64_t at, const Json& event) {
  if (member_text(event, "type") != "assistant") return;
  const Json* content = text::member(object_member(event, "message"), "content");
  if (!content || !content->is_array()) return;
  // Two passes put what the agent says ahead of its tool calls: content in the order tool, text,
  // tool gives say, tool, tool. Within each group the message's order is kept.
  for (const Json& element : *content) {
    if (member_text(element, "type") == "text") add_say(out, at, element);
  }
  for (const Json& element : *content) {
    if (member_text(element, "type") == "tool_use") describe_claude_tool(out, at, element);
  }
}

uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0; a plain cast would turn the negative count into a huge time.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace

std::vector<ActivityEntry> describe_stream_event(std::string_view program_kind, const nlohmann::json& event,
                                                 uint64_t at) {
  std::vector<ActivityEntry> out;
  // The describers look up members by key, so arrays, strings and null stop here with no entries.
  if (!event.is_object()) return out;
  if (program_kind == "codex") {
    describe_codex(out, at, event);
  } else if (program_kind == "claude-code") {
    describe_claude(out, at, event);
  } else if (program_kind == "gemini-cli") {
    describe_gemini(out, at, event);
  }
  return out;
}

// Stamps the event with the moment of the call, in whole seconds since 1970; the overload with a
// time suits callers that have their own.
std::vector<ActivityEntry> describe_stream_event(std::string_view program_kind, const nlohmann::json& event) {
  return describe_stream_event(program_kind, event, now_secs());
}

}  // namespace velmar::prompts
