#pragma once
// An e-mail channel: a post sent as one plain message through the SMTP
// server of the channel's mailbox, always over TLS (from the first byte on
// port 465, else upgraded with STARTTLS, which the server must offer:
// nothing is ever sent in the clear) and with the mailbox's login.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"

namespace velmar::publishing {

Result<void> send_channel_email(const nlohmann::json& credentials, const std::string& recipient,
                                const std::string& subject, const std::string& text,
                                const PublishingNetwork& network = {});

}  // namespace velmar::publishing
