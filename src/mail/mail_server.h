#pragma once
// The mail tool server: one e-mail channel's mailbox for an agent program
// (list, read, search, save a draft), over the tool-server line protocol.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mail/mail_operations.h"
#include "tools/mcp_protocol.h"

namespace velmar::mail {

std::vector<tools::McpToolDefinition> mail_tool_definitions();

// One tool call with the channel's credentials; nullopt for an unknown name.
std::optional<tools::McpToolResult> call_mail_tool(const nlohmann::json& credentials, const std::string& name,
                                                   const nlohmann::json& arguments, const MailLimits& limits = {});

// The channel's credentials from the workspace (read-only, the existing
// data key): "Mailbox channel not found" unless it is an e-mail channel.
Result<nlohmann::json> read_mailbox_channel_credentials(const std::filesystem::path& workspace_file,
                                                        const std::string& channel_id);

Result<void> run_mail_mcp_server(const std::filesystem::path& workspace_file, const std::string& channel_id);

}  // namespace velmar::mail
