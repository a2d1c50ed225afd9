/*
 * Sends one plain email over SMTP with the channel's own login, using libcurl. The message is
 * built first, then the host and port are checked, and curl pulls the text through read_message
 * while the envelope addresses are set separately. Failures come back as short sentences with the
 * password removed. The connection can be pointed at a loopback server through the network
 * settings.
 */
#include "publishing/email_channel.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "accounts/agent_command.h"
#include "base/json_members.h"
#include "base/loopback_setting.h"
#include "publishing/curl_handles.h"
#include "mail/mail_text.h"
#include "publishing/platform_http.h"

namespace velmar::publishing {
namespace {


struct Upload {
  std::string_view left;
};

// Called by curl until the text runs out: each call copies what fits, moves the view forward and
// returns the count, with 0 meaning the end. A 5000-byte message and a 2000-byte buffer give 2000,
// 2000, then 1000.
size_t read_message(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->left.size());
  std::memcpy(buffer, upload->left.data(), n);
  upload->left.remove_prefix(n);
  return n;
}

// The bare address of "Name <a@b>" or "a@b", for the envelope.
std::string envelope_address(const std::string& mailbox) {
  // The last brackets are used, so "A <x> <a@b>" gives a@b. Without a proper pair the whole text
  // is taken as the address.
  const size_t open = mailbox.rfind('<');
  const size_t close = mailbox.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return mailbox.substr(open + 1, close - open - 1);
  return mailbox;
}

// A host name or an address, nothing that could change what the URL says.
bool plain_host(const std::string& host) {
  // Colons and square brackets allow IPv6 addresses; "/", "@" and "?" are refused because they
  // would start another part of the URL.
  return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

Result<void> send_channel_email(const nlohmann::json& credentials, const std::string& recipient,
                                const std::string& subject, const std::string& text,
                                const PublishingNetwork& network) {
  const std::string from = json_text(credentials, "from");
  const std::string user = json_text(credentials, "user");
  const std::string password = json_text(credentials, "password");
  const std::string host = json_text(credentials, "smtpHost");
  VELMAR_TRY(message, mail::build_draft_message(from, recipient, subject, text, mail::rfc5322_now()));
  const uint16_t port = mail::read_port_field(credentials, "smtpPort", 465);
  if (!plain_host(host) || port == 0) return fail("Cannot reach the SMTP server");

  std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
  if (!easy) return fail("Cannot reach the SMTP server");
  CURL* e = easy.get();
  // Port 465 speaks TLS from the first byte; other ports begin in plain SMTP and are upgraded.
  const std::string url = std::string(port == 465 ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
  const std::string sender = "<" + envelope_address(from) + ">";
  const std::string to = "<" + envelope_address(recipient) + ">";
  std::unique_ptr<curl_slist, CurlListFree> recipients(curl_slist_append(nullptr, to.c_str()));
  // Only a view, so message must outlive the transfer. Curl copies string options but not the
  // recipient list, this struct, the error buffer or the connect list, which is why they all live
  // until curl_easy_perform returns.
  Upload upload{*message};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // STARTTLS is required on the plain port: a server that does not offer it
  // ends the exchange before the login or the message.
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, sender.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &read_message);
  curl_easy_setopt(e, CURLOPT_READDATA, &upload);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message->size()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(kSendDeadline.count()));
  // Keeps curl from using signals for timeouts, which do not suit a program with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  std::unique_ptr<curl_slist, CurlListFree> connect_to;
  const std::string connect_entry = host + ":" + std::to_string(port) + ":" + network.connect_host + ":" +
                                    std::to_string(network.connect_port);
  // Changes only where the socket connects, and only to a loopback host; the certificate is still
  // checked against the channel's host name. The extra CA file applies in this case alone.
  if (network.connect_port > 0 && is_loopback_host_name(network.connect_host)) {
    connect_to.reset(curl_slist_append(nullptr, connect_entry.c_str()));
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    if (!network.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, network.ca_file.c_str());
  }
  const CURLcode code = curl_easy_perform(e);
  if (code == CURLE_OK) return {};
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) return fail("Cannot reach the SMTP server");
  if (code == CURLE_USE_SSL_FAILED)
    return fail("Sending failed: the SMTP server does not offer STARTTLS; nothing was sent in the clear");
  // The buffer holds curl's detailed text; when curl left it empty, the general text for the code
  // is used.
  const std::string detail = *error != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  return fail("Sending failed: " + redact_secrets(accounts::summarize_process_error(detail), {password}));
}

}  // namespace velmar::publishing
