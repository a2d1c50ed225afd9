#pragma once
// The five mailbox operations. Each is one whole IMAP conversation inside one
// time limit, and each runs on a thread of its own that ends with it; the
// caller blocks until the result is there.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mail/imap_session.h"

namespace velmar::mail {

struct MailLimits {
  std::chrono::milliseconds operation{std::chrono::seconds(90)};
};

inline constexpr size_t kListLimit = 30;
inline constexpr size_t kLocalSearchScan = 300;

// The `limit` of list arguments: 1 to 30, 30 for anything not a plain integer.
size_t list_limit(const nlohmann::json& arguments);

Result<std::vector<FetchedMessage>> read_mailbox_message(const nlohmann::json& credentials, uint32_t uid,
                                                         const MailLimits& limits = {});
Result<std::string> list_mailbox_messages(const nlohmann::json& credentials, const nlohmann::json& arguments,
                                          const MailLimits& limits = {});
Result<std::string> check_mailbox_status(const nlohmann::json& credentials, const MailLimits& limits = {});
Result<std::string> save_mailbox_draft(const nlohmann::json& credentials, const std::string& message,
                                       const MailLimits& limits = {});
Result<std::string> search_mailbox_messages(const nlohmann::json& credentials, const std::string& text,
                                            const MailLimits& limits = {});

// The drafts folder of a listing: the first with \Drafts, else the first
// whose lowercased name holds "draft" or "koncept".
const MailFolder* choose_drafts_folder(const std::vector<MailFolder>& folders);

// Runs `body` on a new thread and waits for it; an exception that escapes
// gives "Mail failed", a thread that cannot start "Mail is unavailable".
template <typename T>
Result<T> run_mail_operation_thread(const std::function<Result<T>()>& body);

// The mailbox status on its own thread (the publishing channels' check).
Result<std::string> check_mailbox_on_thread(nlohmann::json credentials, const MailLimits& limits = {});

}  // namespace velmar::mail
