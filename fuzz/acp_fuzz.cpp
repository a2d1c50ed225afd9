// A whole ACP client session over one input as the agent's output: lines
// split within the line limit, checked, parsed, classified and answered
// (permission requests decided at the level the first byte picks; none
// waits for a user). What the client writes goes to /dev/null.
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_input.h"
#include "acp/session.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  int in = ::memfd_create("acp-input", 0);
  int out = ::open("/dev/null", O_WRONLY);
  if (in >= 0 && out >= 0 && ::write(in, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
      ::lseek(in, 0, SEEK_SET) == 0) {
    acp::AcpSessionInputs inputs;
    inputs.agent_input = out;
    inputs.agent_output = in;
    inputs.folder = "/tmp";
    inputs.prompt = "fuzz";
    inputs.model = "m";
    inputs.effort = "high";
    inputs.level = static_cast<acp::AcpPermissionLevel>(data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 4);
    inputs.tool_servers = nlohmann::json::array({{{"name", "velmar_history"}}});
    inputs.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    (void)acp::run_acp_session(inputs);
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
}
