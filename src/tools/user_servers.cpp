/*
 * Turns the MCP servers a user has defined into entries for an agent's configuration, and tries
 * one out by starting it and asking for its tools. Both paths check the definition first and then
 * resolve its command to a program, and the later steps read the command without checking it
 * again. The configuration path also picks the servers enabled for the agent and gives each a
 * distinct key. The trial path starts the child, runs the handshake through an exchange object
 * that owns the buffers and the deadline, ends the child's process group, and only then collects
 * its standard error to explain a failure.
 */
#include "tools/user_servers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/cli_dirs.h"
#include "platform/process.h"
#include "platform/system_open.h"

namespace velmar::tools {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr size_t kMaxCommandBytes = 399;
constexpr size_t kLineLimit = 1'048'576;
constexpr size_t kStderrTail = 8'192;
constexpr size_t kToolSummaryLimit = 100;
constexpr size_t kKeyChars = 30;

// Applied to the command, each argument and each environment value, so a line break or a single
// quote in one of them refuses the whole definition.
bool has_banned(std::string_view text) { return text.find_first_of("\n\r'") != std::string_view::npos; }

// Compares ASCII ranges directly, so the locale has no say. "_A1" passes; "1A", "A-B" and an empty
// name do not.
bool is_env_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Callers rely on a true answer to read "command" as a string without looking again. The length is
// measured in bytes before trimming, so surrounding blanks count towards the 399.
bool is_valid_user_mcp_server(const Json& definition) {
  const Json* command = json_member(definition, "command");
  if (command == nullptr || !command->is_string()) return false;
  const std::string& text = command->get_ref<const std::string&>();
  if (text.size() > kMaxCommandBytes || trim_unicode(text).empty() || has_banned(text)) return false;
  // An "args" or "env" of another type does not fail the check; the code that uses the definition
  // then treats it as absent. Inside a real list or object, a single bad item fails everything.
  if (const Json* args = json_member(definition, "args"); args != nullptr && args->is_array()) {
    for (const Json& item : *args) {
      if (!item.is_string() || has_banned(item.get_ref<const std::string&>())) return false;
    }
  }
  if (const Json* env = json_member(definition, "env"); env != nullptr && env->is_object()) {
    for (const auto& [name, value] : env->items()) {
      if (!is_env_name(name) || !value.is_string() || has_banned(value.get_ref<const std::string&>())) return false;
    }
  }
  return true;
}

// A command holding a slash is taken as a path and returned trimmed, without a search. Otherwise
// the first folder with a regular file of that name wins, so folder order matters. When nothing
// matches the bare name comes back, which leaves it to the start of the program to report the
// failure.
std::string resolve_server_program(std::string_view command, std::string_view path_list,
                                   const std::optional<fs::path>& home) {
  std::string name(trim_unicode(command));
  if (name.empty() || name.find('/') != std::string::npos) return name;
  for (const fs::path& folder : platform::cli_search_folders(path_list, home)) {
    const fs::path candidate = folder / name;
    // stat follows symbolic links, so a link to a program counts as a regular file, while a folder
    // of the same name is passed over.
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return utf8_lossy(candidate.string());
  }
  return name;
}

std::string resolve_server_program(std::string_view command) {
  const char* path = std::getenv("PATH");
  return resolve_server_program(command, path != nullptr ? path : "", platform::home_dir());
}

// Lowercases ASCII letters, keeps digits, and folds each run of other bytes into one underscore
// between kept characters. " My  Server!" gives "user_my_server": the leading blank adds nothing
// because the output is still empty, and the final "!" only sets a gap that no later character
// writes out. A name with nothing to keep, or one that is not a string, gives "user_server".
std::string user_server_key(const Json& name) {
  std::string text = name.is_string() ? name.get<std::string>() : std::string();
  std::string out;
  bool gap = false;
  for (char c : text) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back('_');
    gap = false;
    out.push_back(lower);
  }
  // The text is pure ASCII here, so the cut cannot split a character. It can leave an underscore
  // at the end, which the next line removes.
  if (out.size() > kKeyChars) out.resize(kKeyChars);
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty()) out = "server";
  return "user_" + out;
}

std::vector<UserServerEntry> user_servers_for_agent(const Json& record, std::string_view agent_id,
                                                    const std::vector<std::string>& reserved) {
  std::vector<UserServerEntry> out;
  const Json* servers = json_member(record, "servers");
  if (servers == nullptr || !servers->is_array()) return out;
  // Starting from the reserved keys keeps a user's server from taking one of them; it gets a
  // numbered key instead.
  std::set<std::string> taken(reserved.begin(), reserved.end());
  for (const Json& server : *servers) {
    const Json* enabled = json_member(server, "enabled");
    if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) continue;
    // Must come before the command is read below, since the const lookup there requires the member
    // to exist. An invalid server is skipped and the others still go through.
    if (!is_valid_user_mcp_server(server)) continue;
    const Json* agents = json_member(server, "agents");
    bool chosen = false;
    // "agents" is either the string "all" or a list of agent ids; anything else, a missing member
    // included, leaves the server out.
    if (agents != nullptr && agents->is_string()) chosen = agents->get_ref<const std::string&>() == "all";
    if (agents != nullptr && agents->is_array()) {
      chosen = std::any_of(agents->begin(), agents->end(), [&](const Json& id) {
        return id.is_string() && id.get_ref<const std::string&>() == agent_id;
      });
    }
    if (!chosen) continue;
    const Json* name = json_member(server, "name");
    std::string key = user_server_key(name != nullptr ? *name : Json());
    // Two names that read alike would otherwise share one key, and one of
    // the servers the user chose would silently be dropped.
    for (int n = 2; taken.contains(key); ++n) {
      // The suffix goes on a fresh base each time, so a third server named "Files" becomes
      // "user_files_3" and not "user_files_2_3". It is added after the 30-character cut and so is
      // never cut off.
      const std::string base = user_server_key(name != nullptr ? *name : Json());
      key = base + "_" + std::to_string(n);
    }
    taken.insert(key);
    Json config = Json::object();
    const Json* args = json_member(server, "args");
    // An array always: a missing list is written as none rather than null,
    // which the agent programs' own readers refuse.
    config["args"] = args != nullptr && args->is_array() ? *args : Json::array();
    config["command"] = resolve_server_program(server["command"].get_ref<const std::string&>());
    if (const Json* env = json_member(server, "env"); env != nullptr && env->is_object() && !env->empty())
      config["env"] = *env;
    out.push_back({std::move(key), std::move(config)});
  }
  return out;
}

// Takes tools in the server's order until the limit is reached. A missing name becomes null and a
// description that is not a string becomes empty, so each entry has both members.
Json summarise_tool_list(const Json& tools, size_t limit) {
  Json out = Json::array();
  if (!tools.is_array()) return out;
  for (const Json& tool : tools) {
    if (out.size() >= limit) break;
    const Json* name = json_member(tool, "name");
    const Json* description = json_member(tool, "description");
    std::string text = description != nullptr && description->is_string() ? description->get<std::string>() : "";
    text = first_chars(text, 200);  // characters, not bytes
    out.push_back({{"name", name != nullptr ? *name : Json(nullptr)}, {"description", utf8_lossy(text)}});
  }
  return out;
}

namespace {

// The exchange with a started server: lines of its standard output parsed as
// JSON, its standard error kept as an 8 KiB tail, one deadline for all.
class ServerExchange {
 public:
  // Keeps a reference to the child, which must outlive this object. The deadline is a fixed
  // moment, so time spent on the first answer is taken from the second.
  ServerExchange(platform::ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                 std::function<bool()> stop)
      : child_(child), deadline_(deadline), stop_(std::move(stop)) {}

  // Tells a stop from a passed deadline or closed output, which answer() reports alike as no
  // value.
  bool stopped() const { return stopped_; }

  bool send(const Json& message) {
    // Without an indent the JSON takes one line, with line breaks inside strings escaped, so the
    // added newline marks the end of the message. Invalid UTF-8 is replaced, where the default
    // handler would throw.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
      // A pipe may accept only part of the line, so the loop continues from what was sent.
      ssize_t n = ::write(child_.stdin_fd(), line.data() + sent, line.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The first answer whose id is the integer `id`; none when the output
  // ends or the deadline passes first.
  std::optional<Json> answer(int64_t id) {
    for (;;) {
      // Lines already buffered are used up before waiting for more, since one read can bring
      // several. Notifications, log text and answers with another id are dropped.
      while (auto line = take_line()) {
        Json value = parse_outside_json(*line);
        if (!value.is_object()) continue;
        const Json* got = json_member(value, "id");
        if (got != nullptr && got->is_number_integer() && got->get<int64_t>() == id) return value;
      }
      // The closed flag is looked at only after the buffer was drained, so an answer that arrived
      // just before the output ended is still found.
      if (out_closed_ || !pump()) return std::nullopt;
    }
  }

  // What the server wrote to its standard error, read until it closes (or a
  // short while after the child was stopped).
  std::string error_tail() {
    // A process that still holds the pipe open could keep it from closing, so the wait is bounded.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!err_closed_ && std::chrono::steady_clock::now() < until) {
      pollfd fd{child_.stderr_fd(), POLLIN, 0};
      int ready = ::poll(&fd, 1, 100);
      if (ready > 0) read_err();
      if (ready < 0 && errno != EINTR) break;
    }
    return utf8_lossy(err_);
  }

 private:
  std::optional<std::string> take_line() {
    for (;;) {
      size_t end = buffer_.find('\n', scanned_);
      if (end == std::string::npos) {
        // Remembers how far the search got, so a long line arriving in pieces is not searched from
        // its start each time.
        scanned_ = buffer_.size();
        if (buffer_.size() > kLineLimit) out_closed_ = true;  // a line past the limit ends the reading
        return std::nullopt;
      }
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      // The chunk that brings the newline can also carry the line past the limit: 1,048,570
      // buffered bytes pass the check above, and 8,191 more before the newline make 1,056,761.
      if (line.size() > kLineLimit) {
        out_closed_ = true;
        return std::nullopt;
      }
      return line;
    }
  }

  void read_err() {
    char chunk[4096];
    ssize_t n = ::read(child_.stderr_fd(), chunk, sizeof chunk);
    if (n > 0) {
      err_.append(chunk, static_cast<size_t>(n));
      // Drops the oldest bytes, since the last words before a failure are the ones shown.
      if (err_.size() > kStderrTail) err_.erase(0, err_.size() - kStderrTail);
    } else if (n == 0 || errno != EINTR) {
      err_closed_ = true;
    }
  }

  // Waits for output until the deadline or a stop; false when either came.
  bool pump() {
    for (;;) {
      if (stop_ && stop_()) {
        stopped_ = true;
        return false;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // poll ignores a negative descriptor. Leaving a closed standard error in the set would make
      // each call return at once and the loop spin.
      pollfd fds[2] = {{child_.stdout_fd(), POLLIN, 0}, {err_closed_ ? -1 : child_.stderr_fd(), POLLIN, 0}};
      // Waits at most 200 ms at a time, so a stop is noticed even while the server is silent.
      int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 200)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      // Standard error is drained during the wait too; otherwise a server that logs a lot could
      // fill the pipe and block before it answers.
      if (fds[1].revents != 0) read_err();
      if (fds[0].revents != 0) {
        char chunk[8192];
        ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Still returns true, so that answer() goes through the buffered lines once more before
          // giving up.
          out_closed_ = true;
        } else {
          buffer_.append(chunk, static_cast<size_t>(n));
        }
        return true;
      }
    }
  }

  platform::ChildProcess& child_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<bool()> stop_;
  bool stopped_ = false;
  std::string buffer_;
  size_t scanned_ = 0;
  bool out_closed_ = false;
  std::string err_;
  bool err_closed_ = false;
};

std::string refusal_text(const Json& answer) {
  const Json* error = json_member(answer, "error");
  const Json* message = error != nullptr ? json_member(*error, "message") : nullptr;
  return message != nullptr && message->is_string() ? message->get<std::string>() : "unknown error";
}

// "<message>. The server said: <last three lines, last first>".
std::string with_server_words(std::string message, const std::string& tail) {
  std::vector<std::string> lines;
  size_t start = 0;
  // An empty tail still yields one empty line, which makes the excerpt empty and leaves the
  // message unchanged.
  while (start <= tail.size()) {
    size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // Text ending in a newline leaves an empty piece after it, which would use up one of the three
  // places. "a\nb\nc\nd\n" thus gives d, c, b.
  if (!tail.empty() && tail.back() == '\n') lines.pop_back();
  std::string excerpt;
  for (size_t i = 0; i < 3 && i < lines.size(); ++i) {
    if (i > 0) excerpt += " \xC2\xB7 ";
    excerpt += lines[lines.size() - 1 - i];
  }
  // With the newest line first, the cut to 300 characters loses the older words.
  excerpt = first_chars(excerpt, 300);
  if (excerpt.empty()) return message;
  return message + ". The server said: " + excerpt;
}

// Looks at the full list, including tools past the summary limit, and one bad name refuses it all.
// Length is counted in bytes, from 1 to 200.
bool invalid_tool_names(const Json& tools) {
  return std::any_of(tools.begin(), tools.end(), [](const Json& tool) {
    const Json* name = json_member(tool, "name");
    if (!tool.is_object() || name == nullptr || !name->is_string()) return true;
    size_t size = name->get_ref<const std::string&>().size();
    return size < 1 || size > 200;
  });
}

// The order is the protocol's: initialize, its answer, the initialized notification, then the tool
// list. Each failure has its own message, so the user can see how far the server got.
Result<Json> run_exchange(ServerExchange& exchange) {
  const Json initialize = {{"id", 1},
                           {"jsonrpc", "2.0"},
                           {"method", "initialize"},
                           {"params",
                            {{"capabilities", Json::object()},
                             {"clientInfo", {{"name", "Velmar"}, {"version", "0.2.98"}}},
                             {"protocolVersion", "2025-06-18"}}}};
  if (!exchange.send(initialize)) return fail("The server closed the connection");
  auto first = exchange.answer(1);
  if (!first) return fail("The server did not answer; it may need setting up first");
  if (json_member(*first, "error") != nullptr) return fail("The server refused to start: " + refusal_text(*first));
  // Points into `first`, which has to stay alive until serverInfo is read at the end.
  const Json* result = json_member(*first, "result");
  if (result == nullptr || !result->is_object()) return fail("The server returned an invalid initialization answer");
  // The notification carries no id and gets no answer, so the list request follows at once.
  if (!exchange.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) ||
      !exchange.send({{"id", 2}, {"jsonrpc", "2.0"}, {"method", "tools/list"}})) {
    return fail("The server closed the connection");
  }
  auto second = exchange.answer(2);
  if (!second) return fail("The server started but did not list its tools");
  if (json_member(*second, "error") != nullptr) return fail("The server could not list its tools: " + refusal_text(*second));
  const Json* listed = json_member(*second, "result");
  const Json* tools = listed != nullptr ? json_member(*listed, "tools") : nullptr;
  if (tools == nullptr || !tools->is_array()) return fail("The server returned an invalid tool list");
  if (invalid_tool_names(*tools)) return fail("The server returned an invalid tool name");
  const Json* info = json_member(*result, "serverInfo");
  return Json{{"ok", true},
              {"server", info != nullptr ? *info : Json(nullptr)},
              {"tools", summarise_tool_list(*tools, kToolSummaryLimit)}};
}

}  // namespace

Result<Json> test_user_mcp_server(const Json& definition, const ServerTestLimits& limits) {
  if (!is_valid_user_mcp_server(definition)) return fail("Enter the program that starts the server");
  const std::string program = resolve_server_program(definition["command"].get_ref<const std::string&>());
  platform::ProcessSpec spec;
  spec.program = program;
  if (const Json* args = json_member(definition, "args"); args != nullptr && args->is_array()) {
    for (const Json& item : *args) {
      if (item.is_string()) spec.args.push_back(item.get<std::string>());
    }
  }
  // The child's environment is Velmar's without Velmar's own settings
  // (spawn_process removes them) and with the definition's variables on top.
  platform::Environment env = platform::current_environment();
  if (const Json* extra = json_member(definition, "env"); extra != nullptr && extra->is_object()) {
    for (const auto& [name, value] : extra->items()) env[name] = value.is_string() ? value.get<std::string>() : "";
  }
  spec.environment = std::move(env);
  auto child = platform::spawn_process(spec);
  if (!child) return fail("Cannot start " + program + "; check that it is installed");
  // The exchange needs all three pipes; with one missing, the child already started is ended here
  // rather than left running.
  if (child->stdin_fd() < 0 || child->stdout_fd() < 0 || child->stderr_fd() < 0) {
    child->terminate_group(std::chrono::milliseconds(0));
    return fail("Cannot talk to the server");
  }
  // A server that exits early must not end Velmar with SIGPIPE on a write.
  ::signal(SIGPIPE, SIG_IGN);
  ServerExchange exchange(*child, std::chrono::steady_clock::now() + limits.deadline, limits.stop);
  Result<Json> outcome = run_exchange(exchange);
  // Ending the group before error_tail() lets standard error close, so a failed test need not sit
  // out the full wait for it.
  child->terminate_group(std::chrono::milliseconds(0));
  child->close_stdin();
  // Checked ahead of the outcome, because a stop surfaces from the exchange as "did not answer" or
  // "did not list its tools", which would wrongly blame the server.
  if (exchange.stopped()) return fail(std::string(kServerTestStopped));
  if (outcome) return outcome;
  return fail(with_server_words(outcome.error().message, exchange.error_tail()));
}

}  // namespace velmar::tools
