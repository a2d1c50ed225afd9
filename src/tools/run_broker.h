#pragma once
// The broker core of a confined run. A tool server started by the agent
// program inside the run's sandbox cannot open the workspace (its file and
// key are out of reach there); it asks Velmar instead, over a Unix socket
// that Velmar binds into the sandbox, presenting the run's random token. Each
// broker serves one server of the run, grants exactly what Velmar gave the
// run and dies with the run. The history and mail brokers are built on it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/mcp_protocol.h"

namespace velmar::tools {

inline constexpr std::string_view kBrokerPrefix = "broker:";
inline constexpr size_t kBrokerRequestLimit = 65'537;

// One request whose token matched and whose arguments (an object) fit the
// tool's schema; `request` holds what else the client sent. Nullopt for a
// tool the broker does not serve.
using BrokerCall = std::function<std::optional<McpToolResult>(const std::string& tool, const nlohmann::json& arguments,
                                                              const nlohmann::json& request)>;

struct BrokerService {
  std::string name;     // the socket is <name>.sock
  std::string refusal;  // the answer to a wrong token
  std::vector<McpToolDefinition> tools;
  BrokerCall call;
};

class RunBroker {
 public:
  // Listens on <data>/run-brokers/<run id>/<service>.sock (the folder 0700,
  // shared by the run's brokers and removed with the last of them).
  static Result<std::unique_ptr<RunBroker>> start(const std::filesystem::path& data_dir, const std::string& run_id,
                                                  BrokerService service);
  ~RunBroker();
  RunBroker(const RunBroker&) = delete;
  RunBroker& operator=(const RunBroker&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path socket() const { return folder_ / (service_.name + ".sock"); }
  const std::string& token() const { return token_; }

 private:
  RunBroker() = default;
  void serve();
  void answer(int client);

  std::filesystem::path folder_;
  BrokerService service_;
  std::string token_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Binds or connects `fd` to the Unix socket at `path`. A socket address
// holds at most 107 bytes, and a data folder lies deeper than that often
// enough: the folder is reached through its descriptor's /proc name instead.
bool unix_socket_call(int fd, const std::filesystem::path& path, bool bind);

// The reply line to one request line (the socket's reader keeps a request
// to kBrokerRequestLimit bytes): a wrong token gets the service's refusal.
std::string answer_broker_request(const BrokerService& service, const std::string& token, const std::string& line);

// The confined side: one call to the broker at `socket` with `token` (the
// request's "token" is set here). `unreachable` answers when there is no
// broker, `silent` when it gives no answer.
McpToolResult call_run_broker(const std::filesystem::path& socket, const std::string& token, nlohmann::json request,
                              const std::string& unreachable, const std::string& silent);

}  // namespace velmar::tools
