#include "tools/history_broker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/threads.h"
#include "tools/tool_approval.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One line of at most `limit` bytes within five seconds; none otherwise.
std::optional<std::string> read_line(int fd, size_t limit, int timeout_ms) {
  std::string line;
  char chunk[4096];
  while (line.size() <= limit) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(chunk, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// Binds or connects `fd` to the socket at `path`. A socket address holds at
// most 107 bytes, and a data folder lies deeper than that often enough: the
// folder is reached through its descriptor's /proc name instead.
bool socket_call(int fd, const fs::path& path, bool bind) {
  int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const std::string name = "/proc/self/fd/" + std::to_string(dir) + "/" + path.filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  bool ok = name.size() < sizeof address.sun_path;
  if (ok) {
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ok = (bind ? ::bind(fd, raw, sizeof address) : ::connect(fd, raw, sizeof address)) == 0;
  }
  ::close(dir);
  return ok;
}

}  // namespace

Result<std::unique_ptr<HistoryBroker>> HistoryBroker::start(const fs::path& data_dir, const std::string& run_id,
                                                            const fs::path& workspace_file, HistoryScope scope) {
  if (!is_valid_run_id(run_id)) return fail("Invalid run");
  std::unique_ptr<HistoryBroker> broker(new HistoryBroker());
  broker->folder_ = data_dir / "run-brokers" / run_id;
  broker->workspace_file_ = workspace_file;
  broker->scope_ = std::move(scope);
  std::error_code ec;
  fs::remove_all(broker->folder_, ec);
  fs::create_directories(broker->folder_.parent_path(), ec);
  if (::mkdir(broker->folder_.c_str(), 0700) != 0) return fail("Cannot prepare the history tools of this run");
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("Cannot prepare the history tools of this run");
  for (unsigned char b : bytes) broker->token_ += fmt::format("{:02x}", b);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !socket_call(fd, broker->socket(), true) || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return fail("Cannot prepare the history tools of this run");
  }
  broker->listener_ = fd;
  // A refused thread leaves the broker to its destructor: socket closed, folder removed.
  VELMAR_TRY(thread, start_thread("the history tools of a run", [raw = broker.get()] { raw->serve(); }));
  broker->thread_ = std::move(*thread);
  return broker;
}

HistoryBroker::~HistoryBroker() {
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void HistoryBroker::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    try {
      answer(client);
    } catch (...) {
      // A failing request ends its own connection only.
    }
    ::close(client);
  }
}

// {"token", "tool", "arguments"} -> {"text", "isError"}: the tool runs here,
// with the run's scope, whatever the asking side claims.
void HistoryBroker::answer(int client) {
  auto line = read_line(client, kBrokerRequestLimit, 5000);
  if (!line) return;
  json request = parse_outside_json(*line);
  const json* token = request.is_object() && request.contains("token") ? &request["token"] : nullptr;
  if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().size() != token_.size() ||
      CRYPTO_memcmp(token->get_ref<const std::string&>().data(), token_.data(), token_.size()) != 0) {
    send_all(client, json{{"text", "This run's history is not available"}, {"isError", true}}.dump() + "\n");
    return;
  }
  const std::string tool = request.value("tool", "");
  const json arguments = request.contains("arguments") ? request["arguments"] : json::object();
  if (!store_) {
    auto opened = open_history_store(workspace_file_);
    if (!opened) {
      send_all(client, json{{"text", opened.error().message}, {"isError", true}}.dump() + "\n");
      return;
    }
    store_ = std::move(*opened);
  }
  json reply;
  // The confined side is the run's: its arguments are checked here again.
  auto fault = arguments.is_object() ? tool_arguments_fault(history_server_spec({}).tools(), tool, arguments)
                                     : std::optional<std::string>("the arguments must be an object");
  if (fault) {
    reply = {{"text", "Invalid arguments for " + tool + ": " + *fault}, {"isError", true}};
  } else if (auto result = call_history_tool(*store_, scope_, tool, arguments)) {
    const json& content = result->content;
    std::string text = content.is_array() && !content.empty() ? content[0].value("text", "") : "";
    reply = {{"text", text}, {"isError", result->is_error.value_or(false)}};
  } else {
    reply = {{"text", "Unknown tool"}, {"isError", true}};
  }
  send_all(client, reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

Result<void> run_history_broker_client(const fs::path& socket, const std::string& token) {
  auto spec = history_server_spec([socket, token](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    if (name != "search_history" && name != "read_conversation") return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !socket_call(fd, socket, false)) {
      if (fd >= 0) ::close(fd);
      return McpToolResult::text("Velmar's history is not reachable from this run", true);
    }
    json request = {{"token", token}, {"tool", name}, {"arguments", arguments}};
    std::optional<std::string> line;
    if (send_all(fd, request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n")) {
      line = read_line(fd, 16u << 20, 60'000);
    }
    ::close(fd);
    json reply = line ? parse_outside_json(*line) : json();
    if (!reply.is_object()) return McpToolResult::text("Velmar's history did not answer", true);
    return McpToolResult::text(reply.value("text", ""), reply.value("isError", false));
  });
  return run_mcp_server(spec, McpLoopLimits{65'537, std::nullopt});
}

}  // namespace velmar::tools
