// A request line from a confined run to its mail broker: the token, the
// tool's schema check over the mail tools and the channel check; the call
// answers with what it was given, so every accepted request is written out.
#include "fuzz_input.h"
#include "mail/mail_server.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  static const tools::BrokerService service{
      "mail", "refused", mail::mail_tool_definitions(),
      [](const std::string& tool, const nlohmann::json& arguments, const nlohmann::json& request) {
        return tools::McpToolResult::text(tool + tools::compact_json(arguments) + tools::compact_json(request), std::nullopt);
      }};
  const std::string line(data.substr(0, tools::kBrokerRequestLimit));
  (void)tools::answer_broker_request(service, std::string(64, 'a'), line);
  (void)tools::answer_broker_request(service, "", line);
}
