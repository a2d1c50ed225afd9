#pragma once
// One agent asking another: an ask (or the answer to one) becomes an
// ordinary request of the target agent in its inbox conversation, with the
// depth of the ask chain and its origin, waiting for the user where the
// permission ranks say so. Depth and the number of active asks are bounded
// so agents cannot keep each other busy without end.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/notices.h"

namespace velmar::agents {

inline constexpr int64_t kMaxAskDepth = 4;          // a delivery at this depth is refused
inline constexpr size_t kMaxActiveAsks = 12;
inline constexpr size_t kMaxAskTextBytes = 15'000;

struct Delivery {
  std::string target_agent_id;
  std::optional<std::string> conversation_id;  // the asking chat for an answer
  std::string text;
  std::string language_text;
  int64_t depth = 1;
  Json asked_by = nullptr;  // the AskOrigin of an ask, null for an answer
  Json answer_of = nullptr; // an answer: the id of the asked run, so the window can link the two
  std::vector<std::filesystem::path> files;
};

// The created task of the target agent, or the reason it was not created.
Result<Json> deliver_agent_request(const AgentServices& services, const Delivery& delivery);

bool ask_needs_approval(const Json& target, const Json& asker);
// The store is locked by the caller.
Result<std::string> agent_inbox_conversation(store::WorkspaceStore& store, const std::string& agent_id,
                                             const std::string& account_id, const std::string& project_id);
std::string clip_request_text(std::string_view text);
std::string undelivered_reason_text(std::string_view language, std::string_view error);

}  // namespace velmar::agents
