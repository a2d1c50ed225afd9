#pragma once
// Window command `draft`: a short structured text from a connected Claude
// Code or Codex account in one throw-away run without tools: a brand voice
// from writing samples ("voice") or a new agent from a description
// ("agent"). Nothing is stored.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"

namespace velmar::requests {

bool is_draft_account(const nlohmann::json& account);

// The form fields read from the program's answer text, or the user's message.
Result<nlohmann::json> read_draft_answer(const std::string& kind, const std::string& answer);

// Blocking (up to 120 s); takes the workspace lock only to list accounts.
// `stop`, when set, is asked while the program runs; true ends it with its
// group and the draft fails with kDraftStopped.
Result<nlohmann::json> write_draft_with_cli(const accounts::AccountServices& services, const std::string& kind,
                                            const std::string& input, const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& language,
                                            const std::function<bool()>& stop = {});

inline constexpr std::string_view kDraftStopped = "The draft was stopped";

}  // namespace velmar::requests
