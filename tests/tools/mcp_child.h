#pragma once
// Runs the real executable in a tool-server mode and talks to it line by line.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace velmar::tools::testing {

// Everything a server wrote for some input, after its input ended.
struct Exchange {
  std::vector<nlohmann::json> answers;
  std::string raw_output;
  std::string error_output;
  int exit_code = -1;
};

// Feeds `input` (already framed) and collects the answers.
Exchange exchange(const std::vector<std::string>& args, const std::string& input,
                  const platform::Environment& extra_env = {});
// Joins requests into lines.
std::string lines(const std::vector<std::string>& requests);
std::string request(int id, const std::string& method, const nlohmann::json& params = nullptr);
std::string tool_call(int id, const std::string& name, const nlohmann::json& arguments);

// A running server for step-by-step conversations.
class McpChild {
 public:
  explicit McpChild(const std::vector<std::string>& args, const platform::Environment& extra_env = {});
  void send(const std::string& line);  // a line feed is added
  std::optional<nlohmann::json> read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void close_input();
  // The exit code once it ended within the timeout, else nullopt.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  int pid() const { return child_.pid(); }

 private:
  platform::ChildProcess child_;
  std::string buffer_;
};

// The text of the first content item of a tools/call answer.
std::string result_text(const nlohmann::json& answer);
bool result_is_error(const nlohmann::json& answer);

}  // namespace velmar::tools::testing
