/*
 * Runs each mailbox request as one IMAP conversation. The operations hand their steps as a lambda
 * to with_session, which connects, runs them, logs out and turns failures into messages for the
 * user. Listing and searching ask the server for UIDs, keep the newest, fetch only the headers and
 * format one line per message. The operations block the calling thread; run_mail_operation_thread
 * moves such a call to a worker and waits for it.
 */
#include "mail/mail_operations.h"

#include <algorithm>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/threads.h"
#include "mail/mail_text.h"
#include "workfolders/unicode_lower.h"

namespace velmar::mail {

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTimeout = "The mail server did not answer in time";

// The frame of every operation: the time limit from before the connection,
// the session, the operation's own steps and LOGOUT after success.
template <typename T>
Result<T> with_session(const nlohmann::json& credentials, const MailLimits& limits,
                       const std::function<std::expected<T, std::pair<ImapFailure, std::string>>(ImapSession&)>& steps) {
  // An absolute point on the steady clock, so a change of the wall clock can neither stretch nor
  // cut the limit.
  auto deadline = Clock::now() + limits.operation;
  auto session = connect_imap_mailbox(credentials, deadline);
  if (!session) {
    if (session.error().kind == ImapFailure::timed_out) return fail(kTimeout);
    return fail(session.error().message);
  }
  // The steps only borrow the session, which ends with this function, so their result must own its
  // data.
  auto result = steps(*session);
  if (!result) {
    // The timeout text replaces the step's own, so a text such as "Cannot read messages" is shown
    // only for other kinds of failure.
    if (result.error().first == ImapFailure::timed_out) return fail(kTimeout);
    return fail(result.error().second);
  }
  session->logout();
  return std::move(*result);
}

// Returns std::unexpected, not a full std::expected, so steps lambdas with different value types
// can share it.
std::unexpected<std::pair<ImapFailure, std::string>> step_failed(ImapFailure kind, const char* text) {
  return std::unexpected(std::make_pair(kind, std::string(text)));
}

// IMAP gives later messages in a mailbox higher UIDs, so descending order puts the newest first:
// {4, 9, 7} with keep 2 gives {9, 7}.
std::vector<uint32_t> newest(std::vector<uint32_t> uids, size_t keep) {
  std::sort(uids.begin(), uids.end(), std::greater<>());
  if (uids.size() > keep) uids.resize(keep);
  return uids;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

bool is_ascii(std::string_view s) {
  // Where char is signed, a byte such as 0xC3 would be negative and pass as ASCII without the
  // cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// A limit of 0 becomes 1 and 500 becomes 30, while -5, 2.5 or "10" count as not given and yield
// 30.
size_t list_limit(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return kListLimit;
  auto it = arguments.find("limit");
  if (it == arguments.end()) return kListLimit;
  uint64_t v = 0;
  // The JSON parser stores non-negative integers as unsigned; the signed branch serves values
  // built from C++ ints.
  if (it->is_number_unsigned()) {
    v = it->get<uint64_t>();
  } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    v = static_cast<uint64_t>(it->get<int64_t>());
  } else {
    return kListLimit;
  }
  return static_cast<size_t>(std::clamp<uint64_t>(v, 1, kListLimit));
}

Result<std::vector<FetchedMessage>> read_mailbox_message(const nlohmann::json& credentials, uint32_t uid,
                                                         const MailLimits& limits) {
  using R = std::vector<FetchedMessage>;
  return with_session<R>(credentials, limits,
                         [&](ImapSession& s) -> std::expected<R, std::pair<ImapFailure, std::string>> {
                           // BODY.PEEK, unlike BODY, does not set the \Seen flag, so the message
                           // stays unread. An empty result is passed on as it is; read_mail
                           // reports it as "Message not found".
                           auto fetched = s.fetch({uid}, "BODY.PEEK[]");
                           if (!fetched) return step_failed(fetched.error(), "Cannot read messages");
                           return std::move(*fetched);
                         });
}

Result<std::string> list_mailbox_messages(const nlohmann::json& credentials, const nlohmann::json& arguments,
                                          const MailLimits& limits) {
  // Only the JSON boolean true turns the filter on; 1 or "true" do not compare equal to it.
  bool unread = arguments.is_object() && arguments.contains("unreadOnly") && arguments["unreadOnly"] == true;
  size_t limit = list_limit(arguments);
  return with_session<std::string>(
      credentials, limits, [&](ImapSession& s) -> std::expected<std::string, std::pair<ImapFailure, std::string>> {
        auto uids = s.uid_search(unread ? "UNSEEN" : "ALL");
        if (!uids) return step_failed(uids.error(), "Cannot read the inbox");
        // The UIDs are cut to the limit before the fetch, so older headers are not requested. The
        // lines keep the order in which fetch returns the messages.
        auto fetched = s.fetch(newest(std::move(*uids), limit), "BODY.PEEK[HEADER]");
        if (!fetched) return step_failed(fetched.error(), "Cannot read messages");
        std::vector<std::string> lines;
        for (const auto& m : *fetched) lines.push_back(format_mail_summary_line(m.uid, m.bytes));
        return lines.empty() ? std::string("The inbox is empty.") : join_lines(lines);
      });
}

Result<std::string> check_mailbox_status(const nlohmann::json& credentials, const MailLimits& limits) {
  // Used only as the label of the status line; a missing user leaves the label empty and does not
  // stop the check.
  std::string user;
  if (credentials.is_object() && credentials.contains("user") && credentials["user"].is_string())
    user = credentials["user"].get<std::string>();
  return with_session<std::string>(
      credentials, limits, [&](ImapSession& s) -> std::expected<std::string, std::pair<ImapFailure, std::string>> {
        auto all = s.uid_search("ALL");
        if (!all) return step_failed(all.error(), "Cannot read the inbox");
        auto unseen = s.uid_search("UNSEEN");
        if (!unseen) return step_failed(unseen.error(), "Cannot read the inbox");
        return fmt::format("{} \u00b7 {} messages, {} unread", user, all->size(), unseen->size());
      });
}

// Two full passes, so a later folder flagged \Drafts beats an earlier one merely named "Old
// drafts". The result points into `folders` and must not outlive it; null means neither pass
// matched.
const MailFolder* choose_drafts_folder(const std::vector<MailFolder>& folders) {
  for (const auto& f : folders) {
    for (const auto& a : f.attributes) {
      if (workfolders::ascii_lower(a) == "\\drafts") return &f;
    }
  }
  for (const auto& f : folders) {
    std::string lower = workfolders::unicode_lower(f.name);
    if (lower.find("draft") != std::string::npos || lower.find("koncept") != std::string::npos) return &f;
  }
  return nullptr;
}

Result<std::string> save_mailbox_draft(const nlohmann::json& credentials, const std::string& message,
                                       const MailLimits& limits) {
  return with_session<std::string>(
      credentials, limits, [&](ImapSession& s) -> std::expected<std::string, std::pair<ImapFailure, std::string>> {
        auto folders = s.list_folders();
        if (!folders) return step_failed(folders.error(), "Cannot list the mail folders");
        const MailFolder* drafts = choose_drafts_folder(*folders);
        // The kind must not be timed_out, or with_session would swap this text for the timeout
        // message.
        if (!drafts) return step_failed(ImapFailure::failed, "This mailbox has no Drafts folder");
        if (auto a = s.append(drafts->name, message); !a) return step_failed(a.error(), "Cannot save the draft");
        return drafts->name;
      });
}

Result<std::string> search_mailbox_messages(const nlohmann::json& credentials, const std::string& text,
                                            const MailLimits& limits) {
  // Picks the strategy. ASCII text is searched by the server across whole messages; other text is
  // matched here, and only against the summary lines of the newest 300 messages.
  bool server_side = is_ascii(text);
  return with_session<std::string>(
      credentials, limits, [&](ImapSession& s) -> std::expected<std::string, std::pair<ImapFailure, std::string>> {
        // The text enters an IMAP quoted string unescaped, so callers must first remove quotes,
        // backslashes and line breaks, as search_mail does.
        auto uids = s.uid_search(server_side ? "TEXT \"" + text + "\"" : std::string("ALL"));
        if (!uids) return step_failed(uids.error(), "Search failed");
        // Server results are already matches, so 30 are enough. The local search needs a wider
        // pool: up to 300 headers are fetched to find up to 30 lines.
        auto fetched = s.fetch(newest(std::move(*uids), server_side ? kListLimit : kLocalSearchScan),
                               "BODY.PEEK[HEADER]");
        if (!fetched) return step_failed(fetched.error(), "Cannot read messages");
        std::vector<std::string> lines;
        if (server_side) {
          for (const auto& m : *fetched) lines.push_back(format_mail_summary_line(m.uid, m.bytes));
          return lines.empty() ? std::string("Nothing found.") : join_lines(lines);
        }
        std::string needle = workfolders::unicode_lower(text);
        for (const auto& m : *fetched) {
          // Matching uses the formatted line with both sides lowercased, so only what a summary
          // shows can be found, not the message body.
          std::string line = format_mail_summary_line(m.uid, m.bytes);
          if (workfolders::unicode_lower(line).find(needle) != std::string::npos) lines.push_back(std::move(line));
          if (lines.size() == kListLimit) break;
        }
        return lines.empty() ? std::string("Nothing found among the senders and subjects of the newest 300 messages.")
                             : join_lines(lines);
      });
}

template <typename T>
Result<T> run_mail_operation_thread(const std::function<Result<T>()>& body) {
  // Stays empty when `body` does not return normally; the check after join tells that case from a
  // body that returned an error.
  std::optional<Result<T>> result;
  // The lambda may capture locals by reference because join below keeps this frame alive until the
  // worker has ended.
  auto worker = start_thread("a mail operation", [&] { result = body(); });
  if (!worker) return fail("Mail is unavailable");
  worker->join();
  if (!result) return fail("Mail failed");
  return std::move(*result);
}

// The template is defined in this source file, so a type used from other files needs an
// instantiation here; without one the program does not link.
template Result<std::string> run_mail_operation_thread<std::string>(const std::function<Result<std::string>()>&);
template Result<std::vector<FetchedMessage>> run_mail_operation_thread<std::vector<FetchedMessage>>(
    const std::function<Result<std::vector<FetchedMessage>>()>&);

Result<std::string> check_mailbox_on_thread(nlohmann::json credentials, const MailLimits& limits) {
  return run_mail_operation_thread<std::string>(
      [credentials = std::move(credentials), limits] { return check_mailbox_status(credentials, limits); });
}

}  // namespace velmar::mail
