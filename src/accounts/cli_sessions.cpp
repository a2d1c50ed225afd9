/*
 * Decides whether a run can continue the program session its conversation used last, and keeps the
 * stored record that answers this. A run first passes the may_resume checks, then its config
 * digest is compared with the stored signature along with age, size and the chat's last answer. A
 * resumed run is sent only instruction lines whose digests the record lacks. When it finishes, the
 * write function stores the new record with merged digests, which the next run reads. The settings
 * entity is the only state shared between these steps.
 */
#include "accounts/cli_sessions.h"

#include <algorithm>
#include <unordered_set>

#include "base/json_members.h"
#include "base/text.h"
#include "accounts/account_records.h"
#include "accounts/session_files.h"
#include "accounts/text_utils.h"
#include "store/conversations.h"
#include "store/entities.h"

namespace velmar::accounts {
namespace {

// Only a JSON boolean counts: the text "true" and the number 1 both read as false.
bool is_true(const json& object, std::string_view key) {
  const json v = json_member_or_null(object, key);
  return v.is_boolean() && v.get<bool>();
}

std::optional<std::uint64_t> unsigned_field(const json& object, std::string_view key) {
  const json v = json_member_or_null(object, key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Integers held as signed, as code-built JSON may have them, are accepted when not negative.
  // Negative numbers, fractions and text give none.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A record without a usable time gets the age `now`, as if written at time 0, so it counts as
// expired under a normal clock. A time in the future gives 0, because the unsigned subtraction
// would otherwise wrap to a huge age.
std::uint64_t record_age(const json& record, std::uint64_t now) {
  const auto at = unsigned_field(record, "at");
  if (!at) return now;
  return *at > now ? 0 : now - *at;
}

// A failed read, an absent record and a record that is not an object all give none. Callers that
// must tell a failure from an absence have to read the entity themselves, as
// write_cli_session_record does.
std::optional<json> read_record(store::WorkspaceStore& store, std::string_view conversation_id) {
  auto record = store::read_entity(store, store::EntityKind::settings, cli_session_record_id(conversation_id));
  if (!record || !*record || !(*record)->is_object()) return std::nullopt;
  return std::move(**record);
}

// Only Codex and Claude Code sessions have files of their own in the profile
// that Velmar keeps and clears; an ACP agent keeps its sessions itself.
bool has_session_files(std::string_view method) { return method == "codex" || method == "claude-code"; }

}  // namespace

std::string cli_session_record_id(std::string_view conversation_id) {
  return "cli-session:" + std::string(conversation_id);
}

namespace {

// The rules every kept session follows, whatever the program.
bool may_keep_session(const json& options, const json& account) {
  // An account on the "default" profile keeps no session, whatever the options say.
  const json profile = json_member_or_null(account, "profile");
  if (profile.is_string() && profile.get<std::string>() == "default") return false;
  if (text_field(options, "conversationId").empty()) return false;
  if (json_member_or_null(options, "memorySummary").is_string()) return false;
  if (is_true(options, "quick")) return false;
  if (!json_member_or_null(options, "reviewOf").is_null() || !json_member_or_null(options, "teamStage").is_null()) return false;
  for (const char* flag : {"isolated", "noResume", "switchedForTask", "continued"})
    if (is_true(options, flag)) return false;
  // A missing or empty list passes; one tried account is enough to refuse.
  const json tried = json_member_or_null(options, "triedAccounts");
  return !tried.is_array() || tried.empty();
}

}  // namespace

bool may_resume_cli_session(const json& options, const json& account, bool staged_skills) {
  const std::string method = text_field(account, "method");
  const json method_value = json_member_or_null(account, "method");
  if (!method_value.is_string() || (method != "claude-code" && method != "codex")) return false;
  return may_keep_session(options, account) && !staged_skills;
}

bool may_resume_acp_session(const json& options, const json& account) {
  const json method = json_member_or_null(account, "method");
  return method.is_string() && method.get<std::string>() == "acp" && may_keep_session(options, account);
}

// Hashes a JSON array in which each value has a fixed place, with null for a missing member, so a
// value cannot slide into its neighbour's place. Adding, removing or reordering an entry changes
// the digest, and sessions stored with the former layout then stop matching and are not resumed.
std::string cli_session_config_digest(const json& options, const json& account, const std::filesystem::path& work_folder) {
  std::vector<std::string> tools_off;
  if (const json t = json_member_or_null(options, "toolsOff"); t.is_array())
    for (const auto& item : t)
      if (item.is_string()) tools_off.push_back(item.get<std::string>());
  // Sorting makes the digest independent of the order in which tools were switched off: ["b","a"]
  // and ["a","b"] match.
  std::sort(tools_off.begin(), tools_off.end());
  json values = json::array({
      json_member_or_null(account, "id"),
      json_member_or_null(account, "method"),
      json_member_or_null(options, "agentId"),
      json_member_or_null(options, "model"),
      json_member_or_null(options, "effort"),
      json_member_or_null(options, "access"),
      json_member_or_null(options, "executionMode"),
      tools_off,
      json_member_or_null(options, "personalSetup"),
      json_member_or_null(options, "plugins"),
      json_member_or_null(options, "agentBrowser"),
      json_member_or_null(options, "historyScope"),
      json_member_or_null(options, "allowedCommands"),
      utf8_lossy(work_folder.native()),
      json_member_or_null(account, "executable"),
  });
  // The replace handler turns invalid UTF-8 into the replacement character; the default handler
  // would throw.
  return sha256_hex(values.dump(-1, ' ', false, json::error_handler_t::replace));
}

namespace {

// Calls `each(line, digest)` for every line of `text` (without its "\n" or
// "\r\n" ending); the digest is empty when the trimmed line is shorter than
// 3 characters.
template <typename Each>
void for_each_line_digest(std::string_view text, Each&& each) {
  size_t start = 0;
  // The `<=` lets an empty text, or the end after a final newline, yield one last empty line:
  // "ab\n" gives "ab" and "". The break at the end of the text stops the loop there.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    // A carriage return is removed only when a newline follows, so one that ends the whole text
    // stays in the line.
    if (!line.empty() && line.back() == '\r' && nl < text.size()) line.remove_suffix(1);
    const std::string_view trimmed = trim_white_space(line);
    // The digest is taken from the trimmed line, so a change of indentation alone does not make a
    // line new. The callback still gets the untrimmed line.
    each(line, char_count(trimmed) >= 3 ? sha256_hex(trimmed).substr(0, 12) : std::string());
    if (nl == text.size()) break;
    start = nl + 1;
  }
}

}  // namespace

// Repeated lines give repeated digests here; merge_line_digests drops the repeats when the record
// is written.
std::vector<std::string> line_digests(std::string_view text) {
  std::vector<std::string> out;
  for_each_line_digest(text, [&](std::string_view, std::string digest) {
    if (!digest.empty()) out.push_back(std::move(digest));
  });
  return out;
}

// Compares the run's instructions with what the session was already sent and builds the messages
// for this turn. The returned digests cover just the added lines, and the caller hands them to
// write_cli_session_record so that the next resumed run leaves those lines out. If `sent_lines` is
// not an array, nothing counts as sent and each distinct line of sufficient length is added.
EarlierContextPreface build_earlier_context_preface(std::string_view prompt, const json& new_message,
                                                    const json& sent_lines) {
  // What follows the marker is the conversation itself, which the session has.
  if (const size_t at = prompt.find(kEarlierConversationMarker); at != std::string_view::npos) {
    prompt = prompt.substr(0, at);
  }
  std::unordered_set<std::string> sent;
  if (sent_lines.is_array()) {
    for (const auto& item : sent_lines)
      if (item.is_string()) sent.insert(item.get<std::string>());
  }
  EarlierContextPreface out;
  std::string kept;
  for_each_line_digest(prompt, [&](std::string_view line, std::string digest) {
    // Lines too short for a digest, blank ones included, are dropped, since nothing could record
    // that they were sent.
    if (digest.empty() || sent.contains(digest)) return;
    // Of lines with equal digests the first is kept, so the text and the digest list stay in step,
    // one digest per kept line.
    if (std::ranges::find(out.digests, digest) != out.digests.end()) return;
    out.digests.push_back(std::move(digest));
    if (!kept.empty()) kept += '\n';
    kept += line;
  });
  out.messages = json::array();
  if (!out.digests.empty()) {
    out.messages.push_back({{"role", "system"}, {"content", std::string(kEarlierContextHeading) + kept}});
  }
  out.messages.push_back(new_message);
  return out;
}

// Stored digests come first in their old order, then unseen new ones, so the front of the list is
// the oldest.
json merge_line_digests(const json& stored, const std::vector<std::string>& fresh) {
  std::vector<std::string> list;
  std::unordered_set<std::string> seen;
  if (stored.is_array())
    for (const auto& item : stored)
      if (item.is_string()) {
        list.push_back(item.get<std::string>());
        seen.insert(list.back());
      }
  for (const auto& digest : fresh)
    if (seen.insert(digest).second) list.push_back(digest);
  // With 7,990 stored and 30 new digests the list holds 8,020, and the first 20 go. A line whose
  // digest was dropped counts as unsent and is sent again if it still appears.
  if (list.size() > kMaxSentLines) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxSentLines));
  return json(list);
}

std::optional<size_t> find_task_user_message(const json& messages, const json& task) {
  if (!messages.is_array()) return std::nullopt;
  const json task_id = json_member_or_null(task, "id");
  // The decrement inside the condition lets the unsigned index reach 0 without wrapping, and an
  // empty list skips the loop.
  for (size_t i = messages.size(); i-- > 0;) {
    const json& m = messages[i];
    if (!m.is_object() || text_field(m, "role") != "user" || !json_member_or_null(m, "role").is_string()) continue;
    if (json_member_or_null(json_member_or_null(m, "metadata"), "taskId") == task_id) return i;
  }
  return std::nullopt;
}

// Checks that the chat has not moved on without the session. For messages [user t1, assistant t1,
// user t2], task t2 and last task t1, the user message is found at index 2 and the answer at index
// 1 carries t1, so the result is true. If another task's answer stood at index 1, the session
// would lack it and the result is false. A failed load also gives false, so the run starts afresh.
bool native_chat_has_task_answer(store::WorkspaceStore& store, std::string_view conversation_id, const json& task,
                                 std::string_view last_task_id) {
  if (last_task_id.empty()) return false;
  auto loaded = store::load_recent_conversation_turns(store, conversation_id);
  if (!loaded || !loaded->is_object()) return false;
  // The header may come on its own or inside {header, messages}.
  const json& header = loaded->contains("header") && (*loaded)["header"].is_object() ? (*loaded)["header"] : *loaded;
  json messages = json_member_or_null(header, "messages");
  // Messages inside the header win; the outer list is used when the header has none.
  if (!messages.is_array()) messages = json_member_or_null(*loaded, "messages");
  if (text_field(header, "type") != "native") return false;
  if (json_member_or_null(header, "currentNode").is_string()) return false;
  const auto index = find_task_user_message(messages, task);
  // At index 0 no answer comes before the message, and the subtraction below would wrap.
  if (!index || *index < 1) return false;
  const json& previous = messages[*index - 1];
  if (text_field(previous, "role") != "assistant") return false;
  const json metadata = json_member_or_null(previous, "metadata");
  const json answered = json_member_or_null(metadata, "taskId");
  if (!answered.is_string() || answered.get<std::string>() != last_task_id) return false;
  // An answer that carries a velmarNote does not count, even when its task id matches.
  return json_member_or_null(metadata, "velmarNote").is_null();
}

// Applies just the age, turn and size limits, the same ones as fitting_session. It does not look
// at the signature, the last answer or the files, so true does not promise that a run can resume.
// Change the limits in both places, or the flag and the actual decision drift apart.
bool cli_session_is_continuing(store::WorkspaceStore& store, std::string_view conversation_id, std::uint64_t now) {
  auto record = read_record(store, conversation_id);
  if (!record) return false;
  if (record_age(*record, now) > kCliSessionMaxAgeSecs) return false;
  // A missing turn count or context size does not block; only a known value over its limit does.
  if (auto turns = unsigned_field(*record, "turns"); turns && *turns > kCliSessionMaxTurns) return false;
  const auto context = unsigned_field(*record, "contextTokens");
  return !context || *context < kCliSessionMaxContextTokens;
}

void forget_cli_session(store::WorkspaceStore& store, const std::filesystem::path& root,
                        std::string_view conversation_id) {
  auto record = read_record(store, conversation_id);
  if (!record) return;
  // The files go before the record, because the record holds the method, account and session id
  // needed to find them.
  if (has_session_files(text_field(*record, "method"))) {
    const auto profile = account_profile_dir(root, json_member_or_null(*record, "account"));
    remove_session_paths(
        find_cli_session_files(profile, text_field(*record, "method"), text_field(*record, "sessionId")), profile);
  }
  (void)store::delete_setting(store, cli_session_record_id(conversation_id));
}

namespace {

// The record when the run's conversation, settings and last answer still
// fit it, files aside.
std::optional<json> fitting_session(store::WorkspaceStore& store, const json& options, const json& account,
                                    const json& task, std::string_view digest, std::uint64_t now) {
  const json conversation = json_member_or_null(options, "conversationId");
  if (!conversation.is_string()) return std::nullopt;
  auto record = read_record(store, conversation.get<std::string>());
  if (!record) return std::nullopt;
  const json signature = json_member_or_null(*record, "signature");
  // The signature is the digest from the run that wrote the record, so any changed setting in it
  // ends the session here.
  if (!signature.is_string() || signature.get<std::string>() != digest) return std::nullopt;
  if (json_member_or_null(*record, "method") != json_member_or_null(account, "method")) return std::nullopt;
  // The limits differ at their edges: an age of 1799 seconds and 199 turns still pass, while
  // 120,000 context tokens do not and 119,999 do.
  if (record_age(*record, now) > kCliSessionMaxAgeSecs) return std::nullopt;
  if (auto turns = unsigned_field(*record, "turns"); turns && *turns > kCliSessionMaxTurns) return std::nullopt;
  const auto context = unsigned_field(*record, "contextTokens");
  if (context && *context >= kCliSessionMaxContextTokens) return std::nullopt;
  // Loading the chat comes after the checks that need only the record, so a stale or mismatched
  // record is refused without it.
  if (!native_chat_has_task_answer(store, conversation.get<std::string>(), task, text_field(*record, "lastTaskId")))
    return std::nullopt;
  // The id is checked before it goes back to a caller, which uses it to look for session files.
  if (!is_cli_session_id(text_field(*record, "sessionId"))) return std::nullopt;
  return record;
}

}  // namespace

std::optional<json> resumable_cli_session(store::WorkspaceStore& store, const std::filesystem::path& root,
                                          const json& options, const json& account, const json& task,
                                          std::string_view digest, std::uint64_t now) {
  auto record = fitting_session(store, options, account, task, digest, now);
  if (!record) return std::nullopt;
  // The record alone is not enough: if the program's files for this session are gone there is
  // nothing to resume, and the run starts a new session.
  if (find_cli_session_files(account_profile_dir(root, account), text_field(account, "method"),
                             text_field(*record, "sessionId"))
          .empty())
    return std::nullopt;
  return record;
}

std::optional<json> resumable_acp_session(store::WorkspaceStore& store, const json& options, const json& account,
                                          const json& task, std::string_view digest, std::uint64_t now) {
  return fitting_session(store, options, account, task, digest, now);
}

Result<void> write_cli_session_record(store::WorkspaceStore& store, const std::filesystem::path& root,
                                      const CliSessionWrite& w) {
  // Refused before the store or any file is touched, so the previous session stays as it was.
  if (w.conversation_id.empty() || !is_cli_session_id(w.session_id)) return fail("Invalid CLI session");
  const std::string id = cli_session_record_id(w.conversation_id);
  VELMAR_TRY(old, store::read_entity(store, store::EntityKind::settings, id));
  const json previous = *old && (*old)->is_object() ? **old : json(nullptr);
  // When session A is replaced by B, A's files are removed while the old record still names them.
  // With the same id the files are the ones in use and stay. The method tested is the old
  // record's, as the new run may use another program.
  if (previous.is_object() && text_field(previous, "sessionId") != w.session_id &&
      has_session_files(text_field(previous, "method"))) {
    const auto profile = account_profile_dir(root, json_member_or_null(previous, "account"));
    remove_session_paths(
        find_cli_session_files(profile, text_field(previous, "method"), text_field(previous, "sessionId")), profile);
  }
  std::uint64_t turns = 1;
  json stored_lines = json::array();
  // A new session starts at one turn with no sent lines, since it has seen nothing from the old
  // one. A resumed run that finds 199 turns writes 200, which the next check refuses.
  if (w.resumed && previous.is_object()) {
    turns = unsigned_field(previous, "turns").value_or(0) + 1;
    stored_lines = json_member_or_null(previous, "sentLines");
  }
  const json record = {{"id", id},
                       {"kind", "cli-session"},
                       {"conversationId", w.conversation_id},
                       {"sessionId", w.session_id},
                       {"method", w.method},
                       {"account", {{"id", w.account_id}}},
                       {"signature", w.signature},
                       {"lastTaskId", w.last_task_id},
                       {"at", w.at},
                       {"turns", turns},
                       {"contextTokens", w.context_tokens},
                       {"codexTotals", w.codex_totals},
                       {"linksHash", sha256_hex(w.links_text)},
                       {"sentLines", merge_line_digests(stored_lines, w.line_digests)}};
  // The sweep waits for a successful write, so a failed one returns its error with no stale files
  // swept.
  if (auto written = store::write_entity(store, store::EntityKind::settings, record); !written) return written;
  if (has_session_files(w.method)) sweep_stale_session_files(account_profile_dir(root, json{{"id", w.account_id}}), w.method);
  return {};
}

}  // namespace velmar::accounts
