#pragma once
// The phone's chat side: the chat view, sending a message as an agent
// request, a chat's own model choice, new chats, the conversation list,
// to-do saves, post decisions, and projects and agents made on the phone.
// Handlers taking a store run with the workspace lock held by the caller.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "phone/router.h"
#include "store/workspace_store.h"

namespace velmar::phone {

inline constexpr std::string_view kAgentNotFound = "Agent nenalezen.";
inline constexpr std::string_view kAttachmentGone = "Přiložený soubor už na počítači není.";
inline constexpr std::string_view kAttachmentRefused = "Tento soubor nejde přiložit.";
inline constexpr std::string_view kMessageLength = "Napiš 1 až 16 000 znaků.";
inline constexpr std::string_view kDefaultAttachmentPrompt =
    "Podívej se na přiložené soubory a řekni mi, co v nich je.";
inline constexpr std::string_view kPostNotWaiting = "This post is no longer waiting";

Result<bool> is_agent_native_chat(store::WorkspaceStore& store, std::string_view agent_id,
                                  std::string_view conversation_id);
std::optional<std::string> read_project_name(store::WorkspaceStore& store, std::string_view project_id);

Result<Json> phone_chat_view(store::WorkspaceStore& store, std::string_view agent_id, std::string_view conversation_id);
Result<std::string> create_agent_chat(store::WorkspaceStore& store, const Json& agent, std::string_view account_id,
                                      std::string_view project_id);
// Takes the workspace lock itself, in short holds.
Result<Json> send_phone_message(const PhoneContext& context, const Json& body);

Result<Json> phone_choices(store::WorkspaceStore& store, std::string_view agent_id, std::string_view conversation_id);
Result<Json> phone_save_choice(store::WorkspaceStore& store, const Json& body);
Result<Json> phone_new_chat(store::WorkspaceStore& store, const Json& body);
Result<Json> phone_conversations(store::WorkspaceStore& store, std::string_view agent_id);
Result<Json> phone_save_todo(store::WorkspaceStore& store, const Json& body);
Result<Json> phone_post_decision(store::WorkspaceStore& store, const Json& body);
Result<Json> phone_create_project(store::WorkspaceStore& store, const Json& body);
Result<Json> phone_create_agent(store::WorkspaceStore& store, const Json& body);

}  // namespace velmar::phone
