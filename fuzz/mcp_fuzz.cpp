// The MCP line loop over a whole input: lines split, checked, parsed and
// answered (the handler answers with the request itself, so every parsed
// value is also written out); calls of tool "t" meet its schema check first.
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_input.h"
#include "tools/mcp_protocol.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  int in = ::memfd_create("mcp-input", 0);
  int out = ::open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0) return;
  if (::write(in, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::lseek(in, 0, SEEK_SET) == 0) {
    tools::McpServerSpec spec;
    spec.name = "fuzz";
    spec.version = "1";
    spec.empty_prompt_and_resource_lists = true;
    spec.tools = [] {
      return std::vector<tools::McpToolDefinition>{
          {"t", "d",
           nlohmann::json::parse(R"({"type":"object","additionalProperties":false,"required":["a"],"properties":{
             "a":{"type":"string","minLength":1,"maxLength":8},"n":{"type":"integer","minimum":0,"maximum":9},
             "e":{"enum":["x",1,null]},"l":{"type":"array","maxItems":3,"items":{"type":["number","boolean"]}},
             "o":{"type":"object","properties":{"p":{"type":"string"}}}}})"),
           std::nullopt}};
    };
    spec.call = [](const std::string& name, const nlohmann::json& arguments) {
      return tools::McpToolResult::text(name + tools::compact_json(arguments), std::nullopt);
    };
    (void)tools::run_mcp_server(spec, tools::McpLoopLimits{65'537, std::nullopt}, in, out);
  }
  ::close(in);
  ::close(out);
}
