/*
 * Carries tool calls between a confined run and Velmar over a Unix socket, one JSON line each way
 * per connection. RunBroker::start prepares the folder, token and listening socket and then starts
 * a thread; serve accepts clients one after another, and answer passes each line to
 * answer_broker_request, which checks the token, then the arguments, and only then calls the
 * service. call_run_broker is the other end. The folder, service, token and listener are set
 * before the thread starts and stay unchanged while it runs, so it reads them without a lock;
 * stopping_ is the one value changed under it, and it is atomic.
 */
#include "tools/run_broker.h"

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
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
    // gone away into an error return; otherwise SIGPIPE could end the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// dump escapes newlines inside strings, so the one added here is the only raw newline and marks
// the end of the message. Invalid UTF-8 is replaced, where the default handler would throw.
std::string line_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// One line of at most `limit` bytes within `timeout_ms`; none otherwise.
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
    // A peer that closes before its newline gives no line, even if part of one has arrived.
    if (n <= 0) return std::nullopt;
    line.append(chunk, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// The run's folder, made owner-only, or an existing one that is a real
// folder of ours (another broker of the same run made it).
bool prepare_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  struct stat st{};
  // errno is tested first, before lstat can change it. lstat doesn't follow a link, so a link in
  // the folder's place fails S_ISDIR. chmod brings a folder of ours with other permissions back to
  // 0700.
  return errno == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

bool unix_socket_call(int fd, const fs::path& path, bool bind) {
  // O_PATH is enough, as the descriptor only names the folder. It must stay open until bind or
  // connect has returned, because the address leads through it.
  int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const std::string name = "/proc/self/fd/" + std::to_string(dir) + "/" + path.filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // With descriptor 7 and "history.sock" the name is "/proc/self/fd/7/history.sock", 28 bytes
  // however deep the folder lies. The comparison is strict because the closing zero byte is copied
  // too.
  bool ok = name.size() < sizeof address.sun_path;
  if (ok) {
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ok = (bind ? ::bind(fd, raw, sizeof address) : ::connect(fd, raw, sizeof address)) == 0;
  }
  ::close(dir);
  return ok;
}

Result<std::unique_ptr<RunBroker>> RunBroker::start(const fs::path& data_dir, const std::string& run_id,
                                                    BrokerService service) {
  // The id becomes a folder name below, so it is checked before any path is built from it.
  if (!is_valid_run_id(run_id)) return fail("Invalid run");
  // Built now because `service` is moved away a few lines below.
  const std::string failure = "Cannot prepare the " + service.name + " tools of this run";
  std::unique_ptr<RunBroker> broker(new RunBroker());
  broker->folder_ = data_dir / "run-brokers" / run_id;
  broker->service_ = std::move(service);
  if (!prepare_folder(broker->folder_)) return fail(failure);
  ::unlink(broker->socket().c_str());  // left by an earlier run of the task that Velmar did not see end
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail(failure);
  // Two digits per byte, so 0x0a gives "0a" and the token always has 64 characters.
  for (unsigned char b : bytes) broker->token_ += fmt::format("{:02x}", b);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !unix_socket_call(fd, broker->socket(), true) || ::listen(fd, 8) != 0) {
    // listener_ isn't set yet, so the destructor wouldn't close this descriptor.
    if (fd >= 0) ::close(fd);
    return fail(failure);
  }
  // Must be set before the thread starts, since serve polls it. The thread's raw pointer stays
  // valid because the destructor joins the thread before the members go.
  broker->listener_ = fd;
  // A refused thread leaves the broker to its destructor: socket closed, folder removed.
  VELMAR_TRY(thread, start_thread("the " + broker->service_.name + " tools of a run", [raw = broker.get()] { raw->serve(); }));
  broker->thread_ = std::move(*thread);
  return broker;
}

RunBroker::~RunBroker() {
  // The order matters. The flag is set first, so that the loop ends once shutdown wakes it; the
  // descriptor is closed only after the join, or its number could be reused while serve still
  // polls it. The join also waits for a request under way.
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(socket().c_str());
  }
  // The last broker of the run takes the folder with it.
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

void RunBroker::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The timeout makes an idle loop look at stopping_ again at least every 200 ms.
    int ready = ::poll(&p, 1, 200);
    if (ready <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // An exception leaving the thread's function would end the whole process. The client is closed
    // below in either case.
    try {
      answer(client);
    } catch (...) {
      // A failing request ends its own connection only.
    }
    ::close(client);
  }
}

void RunBroker::answer(int client) {
  // Clients wait their turn while this one is read. Without a line nothing is sent, and
  // call_run_broker then reports its `silent` text.
  auto line = read_line(client, kBrokerRequestLimit, 5000);
  if (line) send_all(client, answer_broker_request(service_, token_, *line));
}

// {"token", "tool", "arguments", ...} -> {"text", "isError"}: the tool runs
// here, with what Velmar gave the run, whatever the asking side claims.
std::string answer_broker_request(const BrokerService& service, const std::string& token, const std::string& line) {
  json request = parse_outside_json(line);
  const json* given = request.is_object() && request.contains("token") ? &request["token"] : nullptr;
  // The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both sides;
  // its running time doesn't tell where they differ. A line that isn't a JSON object, or has no
  // token, gets the same refusal as a wrong token.
  if (given == nullptr || !given->is_string() || given->get_ref<const std::string&>().size() != token.size() ||
      CRYPTO_memcmp(given->get_ref<const std::string&>().data(), token.data(), token.size()) != 0) {
    return line_of({{"text", service.refusal}, {"isError", true}});
  }
  const json* tool = &request["tool"];
  const std::string name = tool->is_string() ? tool->get<std::string>() : "";
  // Missing arguments count as an empty object, but an explicit null stays and is turned down
  // below as not an object.
  if (!request.contains("arguments")) request["arguments"] = json::object();
  const json& arguments = request["arguments"];
  json reply;
  // The confined side is the run's: its arguments are checked here again.
  auto fault = arguments.is_object() ? tool_arguments_fault(service.tools, name, arguments)
                                     : std::optional<std::string>("the arguments must be an object");
  if (fault) {
    reply = {{"text", "Invalid arguments for " + name + ": " + *fault}, {"isError", true}};
  } else if (auto result = service.call(name, arguments, request)) {
    const json& content = result->content;
    const json* first = content.is_array() && !content.empty() && content[0].is_object() ? &content[0] : nullptr;
    const json* text = first != nullptr && first->contains("text") ? &(*first)["text"] : nullptr;
    // A single item {"type": "text", "text": "ok"} becomes {"text": "ok", "isError": false}. With
    // two items "text" still holds the first one's text, and "content" carries both.
    reply = {{"text", text != nullptr && text->is_string() ? text->get<std::string>() : ""},
             {"isError", result->is_error.value_or(false)}};
    // Anything beyond one text item (a picture) goes across whole.
    if (content.is_array() && !(content.size() == 1 && text != nullptr)) reply["content"] = content;
  } else {
    reply = {{"text", "Unknown tool"}, {"isError", true}};
  }
  return line_of(reply);
}

McpToolResult call_run_broker(const fs::path& socket, const std::string& token, json request,
                              const std::string& unreachable, const std::string& silent) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !unix_socket_call(fd, socket, false)) {
    if (fd >= 0) ::close(fd);
    return McpToolResult::text(unreachable, true);
  }
  request["token"] = token;
  std::optional<std::string> line;
  // Waits up to 60 seconds for data, with a limit of 16 MiB (16 << 20 = 16,777,216 bytes). A
  // failed send leaves `line` empty and ends in the `silent` answer.
  if (send_all(fd, line_of(request))) line = read_line(fd, 16u << 20, 60'000);
  ::close(fd);
  json reply = line ? parse_outside_json(*line) : json();
  if (!reply.is_object()) return McpToolResult::text(silent, true);
  // operator[] adds an absent key as null, which the type checks below then turn into an empty
  // text or no error. The pointers survive the later insertions because the object is a std::map.
  const json* text = &reply["text"];
  const json* error = &reply["isError"];
  // The full content wins over "text" when the broker sent it, so items other than text aren't
  // lost.
  if (const json* content = &reply["content"]; content->is_array()) {
    McpToolResult whole;
    whole.content = *content;
    whole.is_error = error->is_boolean() && error->get<bool>();
    return whole;
  }
  return McpToolResult::text(text->is_string() ? text->get<std::string>() : "", error->is_boolean() && error->get<bool>());
}

}  // namespace velmar::tools
