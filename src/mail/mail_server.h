#pragma once
// The mail tool server: one e-mail channel's mailbox for an agent program
// (list, read, search, save a draft), over the tool-server line protocol.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mail/mail_operations.h"
#include "tools/mcp_protocol.h"
#include "tools/run_broker.h"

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

// A confined run's mail server cannot open the workspace and never holds the
// mailbox password: it asks the run's mail broker in Velmar (its token in
// MAIL_BROKER_TOKEN), which serves the one channel Velmar gave the run with
// the credentials Velmar read.
inline constexpr std::string_view kMailBrokerTokenVariable = "MAIL_BROKER_TOKEN";

// Listens on <data>/run-brokers/<run id>/mail.sock.
Result<std::unique_ptr<tools::RunBroker>> start_mail_broker(const std::filesystem::path& data_dir,
                                                            const std::string& run_id, const std::string& channel_id,
                                                            nlohmann::json credentials);

// `--mail-mcp broker:<socket> <channel id>`: the mail server whose every
// call is answered by the broker.
Result<void> run_mail_broker_client(const std::filesystem::path& socket, const std::string& channel_id,
                                    const std::string& token);

}  // namespace velmar::mail
