/*
 * Decides whether a run can continue an agent session kept from an earlier run and, if so, what
 * still has to be sent to it. A kept session's record is looked up by signature under the
 * workspace lock, so changed settings give a different signature. The CLI route takes the
 * signature from its caller and unseals the session's files on disk; the ACP route computes its
 * own and does the lookup while building the prompt. Both can use the same step to cut the
 * messages down to the system text and the latest message.
 */
#include "runs/session_resume.h"

#include <fstream>
#include <sstream>

#include "accounts/cli_sessions.h"
#include "base/digest.h"
#include "base/text.h"
#include "accounts/session_files.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "requests/text_helpers.h"
#include "store/data_key.h"
#include "store/workspace_lock.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

// Text parts are joined with no separator and other parts are dropped: text "a", an image, text
// "b" gives "ab". Content that is missing, or neither a string nor an array, gives "".
std::string content_text(const Json& message) {
  const Json* content = text::member(message, "content");
  if (content == nullptr) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string out;
  if (content->is_array()) {
    for (const Json& part : *content) {
      if (text::member_text(part, "type") == "text") out += text::member_text(part, "text");
    }
  }
  return out;
}

// The settings a kept ACP session must still match: those of any kept
// session, with the user's chosen folder (a run without one works in a
// folder of its own each time) and the agent program.
std::string acp_session_signature(const Json& task, const Json& account) {
  // Without a chosen folder the digest gets "", not the run's own folder, which differs each time
  // and would keep the signature from ever matching.
  const std::optional<std::string> chosen = requests::TaskRecord::from_json(task).working_folder_canonical;
  // An array keeps the boundaries between values, so text moved from one field to the next changes
  // the signature. Missing args count as null, which differs from an empty list.
  const Json program = Json::array({text::member_text(account, "acpAgent"), text::member_text(account, "command"),
                                    account.contains("args") ? account["args"] : Json(nullptr)});
  // Invalid UTF-8 in the account's values is replaced, since a strict dump would throw.
  return sha256_hex(accounts::cli_session_config_digest(task, account, chosen.value_or("")) +
                    program.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json as_list(std::vector<std::string> digests) {
  Json list = Json::array();
  for (std::string& digest : digests) list.push_back(std::move(digest));
  return list;
}

}  // namespace

std::optional<Json> find_resumable_session(const RunContext& context, const Json& task, const Json& account,
                                           const std::string& signature) {
  auto guard = store::lock_workspace(context.services->store);
  // Failing to get the lock counts as having no session to resume.
  if (!guard) return std::nullopt;
  return accounts::resumable_cli_session(guard->store(), context.root(), task, account, task, signature,
                                         static_cast<std::uint64_t>(unix_now_secs()));
}

// Passes the record through only if each sealed file found for its session could be restored; one
// failure gives nullopt. Files without the suffix are skipped, so a session with nothing sealed
// passes unchanged.
std::optional<Json> unseal_cli_session_files(std::optional<Json> record, const fs::path& profile, std::string_view method) {
  if (!record) return std::nullopt;
  const std::string session_id = text::member_text(*record, "sessionId");
  for (const fs::path& found : accounts::find_cli_session_files(profile, method, session_id)) {
    for (const fs::path& file : accounts::collect_session_files(found)) {
      const std::string name = file.filename().string();
      if (!name.ends_with(".sealed")) continue;
      std::ifstream in(file, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (!in.is_open() || in.bad()) return std::nullopt;
      auto plain = store::apply_data_key(bytes.str(), false);
      if (!plain) return std::nullopt;
      // 7 is the length of ".sealed": "abc.jsonl.sealed" has 16 characters, and the first 9 give
      // "abc.jsonl" in the same folder.
      const fs::path target = file.parent_path() / name.substr(0, name.size() - 7);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out << *plain;
      if (!out.good()) return std::nullopt;
      out.close();
      std::error_code ec;
      if (!fs::remove(file, ec) || ec) return std::nullopt;
    }
  }
  return record;
}

// The first system message decides, even if its text is empty; later ones are not read.
std::string first_system_text(const Json& messages) {
  if (!messages.is_array()) return {};
  for (const Json& message : messages) {
    if (text::member_text(message, "role") == "system") return content_text(message);
  }
  return {};
}

accounts::EarlierContextPreface resumed_session_messages(const Json& run_messages, const Json& record) {
  // back() below needs at least one message, so an empty or non-array value is returned as it is,
  // with no digests.
  if (!run_messages.is_array() || run_messages.empty()) return {run_messages, {}};
  const Json* sent = text::member(record, "sentLines");
  return accounts::build_earlier_context_preface(first_system_text(run_messages), run_messages.back(),
                                                 sent != nullptr ? *sent : Json(nullptr));
}

acp::AcpPrompt acp_run_prompt(const RunContext& context, const Json& task, const Json& account,
                              const Json& run_messages) {
  acp::AcpPrompt out(requests::earlier_chat_reference_text(run_messages));
  if (!accounts::may_resume_acp_session(task, account)) return out;
  out.keep_session = true;
  out.signature = acp_session_signature(task, account);
  out.new_lines = as_list(accounts::line_digests(first_system_text(run_messages)));
  std::optional<Json> record;
  // The lock is held just for the lookup. If it can't be had, record stays empty and the prompt
  // goes out with the full text, still marked to keep its session.
  if (auto guard = store::lock_workspace(context.services->store)) {
    record = accounts::resumable_acp_session(guard->store(), task, account, task, out.signature,
                                             static_cast<std::uint64_t>(unix_now_secs()));
  }
  if (!record) return out;
  accounts::EarlierContextPreface preface = resumed_session_messages(run_messages, *record);
  out.load_session_id = text::member_text(*record, "sessionId");
  // loaded_text is the shorter prompt for the loaded session; the full text set at the start stays
  // in the prompt beside it.
  out.loaded_text = requests::earlier_chat_reference_text(preface.messages);
  out.loaded_lines = as_list(std::move(preface.digests));
  return out;
}

}  // namespace velmar::engine
