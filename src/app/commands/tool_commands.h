#pragma once

namespace velmar::app {
class Dispatcher;

// Tool approvals seen from the window: `tool_requests`, `answer_tool_request`.
void register_tool_commands(Dispatcher& d);

}  // namespace velmar::app
