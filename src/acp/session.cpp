/*
 * Drives one conversation with an agent program over its input and output descriptors, in JSON-RPC
 * messages of one line each. A single loop waits for a line, sorts it by kind and hands it on;
 * each of the session's own requests goes out only when the one before it is answered: initialize,
 * load or new session, mode, model, prompt. The stage reached is kept in a few flags and the
 * session id, which decide whether an answer or an update counts. Permission questions are
 * answered in between and can hold the loop while the user decides. Cancel and deadline are looked
 * at on each pass, and the outcome carries the text and session id gathered so far even on
 * failure.
 */
#include "acp/session.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>
#include <unistd.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "acp/permissions.h"
#include "acp/protocol.h"
#include "prompts/text_util.h"
#include "store/data_key.h"
#include "tools/tool_approval.h"

namespace velmar::acp {

namespace {

namespace text = prompts::text;
using Clock = std::chrono::steady_clock;

// Fixed ids are enough because each of these requests is sent at most once in a session. An answer
// is matched by its id together with the stage the session is in.
constexpr long long kInitializeId = 1, kNewSessionId = 2, kPromptId = 3, kSetModeId = 4, kSetModelId = 5,
                    kLoadSessionId = 6;
constexpr size_t kErrorTailBytes = 8192;
constexpr size_t kMaxShownOptions = 8;

// Wall-clock time, for stamps only. The deadline and the cancel grace use the steady Clock, which
// does not jump when the system time is set.
long long now_secs() { return static_cast<long long>(store::unix_now_secs()); }

Json request(long long id, std::string_view method, Json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// The options as the window shows them: text members only.
Json shown_options(const Json& options) {
  Json out = Json::array();
  if (!options.is_array()) return out;
  for (const Json& option : options) {
    // Counts the options taken, not those seen: entries without a text optionId use up no place,
    // so the list ends at eight usable options.
    if (out.size() == kMaxShownOptions) break;
    const std::string* id = text::member_string(option, "optionId");
    if (id == nullptr) continue;
    out.push_back({{"optionId", *id},
                   {"name", text::shorten_to_one_line(text::member_text(option, "name"), 80)},
                   {"kind", text::member_text(option, "kind")}});
  }
  return out;
}

// Good for one run: run() moves the outcome out at its end. The inputs are held by reference and
// must outlive the object.
class Session {
 public:
  explicit Session(const AcpSessionInputs& in) : in_(in), reader_(in.agent_output) {}

  AcpSessionOutcome run() {
    // Worked out before the loop because a permission request can arrive at any time and is judged
    // against these names.
    auto_allowed_ = auto_allowed_tool_names(in_.tool_servers, in_.level);
    Result<std::string> result = loop();
    // Picks up what the agent wrote to its error stream just before the loop ended, often the
    // reason it stopped.
    drain_errors();
    outcome_.answer = std::move(result);
    outcome_.answer_text = answer_;
    outcome_.session_id = session_id_;
    return std::move(outcome_);
  }

 private:
  // An unset callback means no cancel; it is tested before it is called.
  bool cancel_requested() const { return in_.cancel_requested && in_.cancel_requested(); }

  Result<void> send(const Json& message) { return write_to_agent(in_.agent_input, message); }

  // Reads until nothing is left, so the descriptor must be non-blocking: a blocking one would hold
  // the whole session here. Emptying it on each pass also keeps a talkative agent from stalling on
  // a full pipe. A negative descriptor means there is no error stream to read.
  void drain_errors() {
    if (in_.agent_errors < 0) return;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(in_.agent_errors, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // End of file and errors, including "nothing to read now", end this pass without being
      // reported.
      if (got <= 0) return;
      outcome_.error_tail.append(chunk, static_cast<size_t>(got));
      // Keeps the newest bytes. With 8000 held and 4096 read the size is 12096, so the first 3904
      // are dropped and 8192 remain.
      if (outcome_.error_tail.size() > kErrorTailBytes)
        outcome_.error_tail.erase(0, outcome_.error_tail.size() - kErrorTailBytes);
    }
  }

  Result<std::string> loop() {
    // The agent is told that there are no file or terminal services here, which matches
    // answer_request: it turns down every method but the permission question.
    if (auto sent = send(request(kInitializeId, "initialize",
                                 {{"protocolVersion", 1},
                                  {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                                                          {"terminal", false}}},
                                  {"clientInfo", {{"name", "velmar"}, {"title", "Velmar"}, {"version", in_.client_version}}}}));
        !sent) {
      return std::unexpected(sent.error());
    }
    std::string line;
    for (;;) {
      if (cancel_requested()) {
        // The grace time starts when the cancel is first seen, even with no session open yet. The
        // cancel message needs a session id, so it goes out on the first pass that has one, and
        // only once. With a grace of 5 s, a cancel seen at second 100 ends the run on a pass after
        // second 105.
        if (!cancel_at_) cancel_at_ = Clock::now();
        if (!cancel_sent_ && !session_id_.empty()) {
          cancel_sent_ = true;
          if (auto sent = send({{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", session_id_}}}});
              !sent) {
            return std::unexpected(sent.error());
          }
        }
        // An agent that does not end its turn after a cancel is not waited for.
        if (Clock::now() - *cancel_at_ > in_.cancel_grace) return fail("Run cancelled");
      }
      const auto now = Clock::now();
      if (now >= in_.deadline) {
        outcome_.deadline_passed = true;
        return fail("The agent did not finish in time");
      }
      // Waits one tick or until the deadline, whichever is nearer. The cast drops fractions, so
      // 0.4 ms left would become a wait of 0 and the loop would spin; the extra millisecond
      // prevents that. With 50.7 ms left the wait is 51 ms, and the next pass finds the deadline
      // passed.
      const auto wait = std::min<Clock::duration>(in_.tick, in_.deadline - now);
      const auto status = reader_.next(line, std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                                 std::chrono::milliseconds(1));
      drain_errors();
      switch (status) {
        // Goes back to the top of the loop, where cancel and deadline are checked again.
        case AcpLineReader::Status::timeout: continue;
        case AcpLineReader::Status::ended: return fail("The agent program ended before it answered");
        case AcpLineReader::Status::too_long: return fail("The agent sent too much at once");
        case AcpLineReader::Status::read_error: return fail("Cannot read the agent's output");
        // Leaves only the switch, so the complete line goes on to be parsed below.
        case AcpLineReader::Status::line: break;
      }
      if (!is_valid_utf8(line)) return fail("Cannot read the agent's output");
      Json message = parse_outside_json(line);
      // Text that is not a JSON object, such as a log line printed to the output, is skipped.
      // Broken UTF-8 above is treated more strictly and ends the run.
      if (message.is_discarded() || !message.is_object()) continue;
      std::optional<Result<std::string>> done = handle(message);
      if (done) return std::move(*done);
    }
  }

  // A result ends the session.
  std::optional<Result<std::string>> handle(const Json& message) {
    // An empty return keeps the loop reading; a value ends it, whether it holds the answer or an
    // error. A failed write to the agent therefore ends the run as well.
    switch (classify_acp_message(message)) {
      case AcpMessageKind::request: {
        auto answered = answer_request(message);
        if (!answered) return Result<std::string>(std::unexpected(answered.error()));
        return std::nullopt;
      }
      case AcpMessageKind::notification:
        if (auto noted = note_update(message); !noted) return Result<std::string>(std::unexpected(noted.error()));
        return std::nullopt;
      case AcpMessageKind::answer: return handle_answer(message);
      case AcpMessageKind::other: return std::nullopt;
    }
    return std::nullopt;
  }

  // Moves the session one stage forward. Each branch tests the id and the stage, so a repeated,
  // late or unknown answer falls through to the end and is ignored: a second answer to id 1 finds
  // initialized_ already set.
  std::optional<Result<std::string>> handle_answer(const Json& message) {
    const long long id = answer_id(message);
    const Json* error = text::member(message, "error");
    const Json* result = text::member(message, "result");
    static const Json kNull = nullptr;
    const Json& body = result != nullptr ? *result : kNull;
    if (id == kInitializeId && !initialized_) {
      if (error != nullptr) return Result<std::string>(fail(acp_error_text(*error)));
      const Json* version = text::member(body, "protocolVersion");
      // Only the integer 1 passes; a missing version or the string "1" ends the run.
      if (version == nullptr || !version->is_number_integer() || version->get<long long>() != 1)
        return Result<std::string>(fail("The agent speaks another version of ACP than Velmar"));
      initialized_ = true;
      // Stored before a session is opened, so the caller has it even when a later step fails.
      outcome_.initialize_result = body;
      const Json* capabilities = text::member(body, "agentCapabilities");
      // An earlier session is loaded only if an id was given, a prompt is to follow and the agent
      // says it can load. Otherwise a new session is opened at once.
      loading_ = !in_.load_session_id.empty() && !in_.open_only && capabilities != nullptr &&
                 text::member_true(*capabilities, "loadSession");
      const auto sent = loading_ ? send(request(kLoadSessionId, "session/load",
                                                {{"sessionId", in_.load_session_id},
                                                 {"cwd", in_.folder.string()},
                                                 {"mcpServers", in_.tool_servers}}))
                                 : send_new_session();
      if (!sent) return Result<std::string>(std::unexpected(sent.error()));
      return std::nullopt;
    }
    if (id == kLoadSessionId && loading_ && session_id_.empty()) {
      // Cleared before anything else because the branch for session/new accepts its answer only
      // while no load is pending.
      loading_ = false;
      // The conversation goes on in a new session, given all of it, when the
      // agent cannot load the old one.
      if (error != nullptr || !body.is_object()) {
        if (auto sent = send_new_session(); !sent) return Result<std::string>(std::unexpected(sent.error()));
        return std::nullopt;
      }
      // The id comes from the inputs; none is read from the answer. Both it and the loaded flag
      // must be set before start_settings, which with no setting to send starts the prompt within
      // the same call and picks its text by that flag.
      session_id_ = in_.load_session_id;
      outcome_.loaded = true;
      outcome_.session_result = body;
      if (auto opened = start_settings(body); !opened) return Result<std::string>(std::unexpected(opened.error()));
      return std::nullopt;
    }
    if (id == kNewSessionId && initialized_ && session_id_.empty() && !loading_) {
      if (error != nullptr) return Result<std::string>(fail(acp_error_text(*error)));
      const std::string* session = text::member_string(body, "sessionId");
      if (session == nullptr || session->empty()) return Result<std::string>(fail("The agent did not open a session"));
      session_id_ = *session;
      outcome_.session_result = body;
      // The connection check stops here, with an empty answer and the session's result kept in the
      // outcome; no setting or prompt is sent.
      if (in_.open_only) return Result<std::string>(std::string());
      if (auto opened = start_settings(body); !opened) return Result<std::string>(std::unexpected(opened.error()));
      return std::nullopt;
    }
    // Only the first setting in the queue has been sent, so only its id is accepted.
    if (!settings_.empty() && id == settings_.front().id && !prompt_sent_) {
      if (cancel_sent_) return Result<std::string>(fail("Run cancelled"));  // no prompt after a cancel
      // A mode that limits the agent must hold before it starts. Full access
      // needs no mode of the agent's own: its questions are all allowed.
      if (error != nullptr && (id != kSetModeId || in_.level != AcpPermissionLevel::full)) {
        return Result<std::string>(fail(settings_.front().refused + " (" + acp_error_text(*error) + ")"));
      }
      // The sink was told of the mode before the agent answered, so the refused mode is taken back
      // with null while the model stays.
      if (error != nullptr && in_.sink) in_.sink->session_choice(nullptr, chosen_model_);
      settings_.erase(settings_.begin());
      if (auto sent = next_setting(); !sent) return Result<std::string>(std::unexpected(sent.error()));
      return std::nullopt;
    }
    if (id == kPromptId && prompt_sent_) {
      if (error != nullptr) return Result<std::string>(fail(acp_error_text(*error)));
      // The sink gets the result before the stop reason is judged, so it also hears of turns that
      // end as cancelled or refused.
      if (in_.sink) in_.sink->finished(body);
      const std::string* reason_text = text::member_string(body, "stopReason");
      const std::string reason = reason_text != nullptr ? *reason_text : std::string("end_turn");
      outcome_.stop_reason = reason;
      if (reason == "cancelled") return Result<std::string>(fail("Run cancelled"));
      // A refusal that came with text is returned as the answer; only one with nothing but blanks
      // is a failure. Any other reason, or none, returns the gathered text, even when it is empty.
      if (reason == "refusal" && text::is_blank(answer_)) return Result<std::string>(fail("The agent refused this request"));
      return Result<std::string>(answer_);
    }
    return std::nullopt;
  }

  // One setting the session needs before the prompt: sent, then its answer awaited.
  struct Setting {
    // Tells mode from model whichever method carries it: a mode has kSetModeId both in
    // session/set_config_option and in session/set_mode.
    long long id;
    std::string method;
    Json params;
    std::string refused;  // the run's end when the agent refuses it
  };

  // The mode and model, each through the session's config options when it
  // offers them, otherwise through set_mode and set_model. Each is answered
  // before the next goes out, and the prompt only after the last: an agent
  // that applies a setting in its own time would otherwise start the
  // prompt in its default mode.
  Result<void> start_settings(const Json& session) {
    static const Json kNull = nullptr;
    const Json options = flat_config_options(session);
    const Json* modes = text::member(session, "modes");
    const Json* models = text::member(session, "models");
    Json shown_mode = nullptr;
    std::optional<std::string> model;

    // A mode option among the config options wins outright: if no mode is chosen from it, the
    // session's own mode list is not tried and no mode request goes out. The mode is queued ahead
    // of the model and so is settled first.
    if (const Json* select = config_option(options, "mode")) {
      const Json available = as_modes(*select);
      if (auto mode = choose_session_mode(available, in_.level)) {
        shown_mode = mode_shown(available, *mode);
        settings_.push_back({kSetModeId, "session/set_config_option",
                             {{"sessionId", session_id_}, {"configId", text::member_text(*select, "id")}, {"value", *mode}},
                             refused_mode_text(shown_mode)});
      }
    } else if (modes != nullptr) {
      if (const Json* available = text::member(*modes, "availableModes")) {
        if (auto mode = choose_session_mode(*available, in_.level)) {
          shown_mode = mode_shown(*available, *mode);
          settings_.push_back({kSetModeId, "session/set_mode", {{"sessionId", session_id_}, {"modeId", *mode}},
                               refused_mode_text(shown_mode)});
        }
      }
    }
    if (const Json* select = config_option(options, "model")) {
      model = resolve_session_model(as_models(*select), in_.model, in_.effort);
      if (model) {
        settings_.push_back({kSetModelId, "session/set_config_option",
                             {{"sessionId", session_id_}, {"configId", text::member_text(*select, "id")}, {"value", *model}},
                             "The agent refused the model " + *model + " this run asks for, so nothing ran"});
      }
    } else {
      model = resolve_session_model(models != nullptr ? *models : kNull, in_.model, in_.effort);
      if (model) {
        settings_.push_back({kSetModelId, "session/set_model", {{"sessionId", session_id_}, {"modelId", *model}},
                             "The agent refused the model " + *model + " this run asks for, so nothing ran"});
      }
    }
    // Kept because handle_answer reports the choice again, with the same model, when a refused
    // mode is passed over.
    chosen_model_ = model ? Json(*model) : Json(nullptr);
    if (in_.sink) in_.sink->session_choice(shown_mode, chosen_model_);
    return next_setting();
  }

  // Sends the first setting but leaves it in the queue; handle_answer removes it once it is
  // answered and calls here again. An empty queue means the prompt's turn has come.
  Result<void> next_setting() {
    if (settings_.empty()) return start_prompt();
    const Setting& s = settings_.front();
    return send(request(s.id, s.method, s.params));
  }

  // Called after initialize when nothing is to be loaded, or after a failed load, never both in
  // one session.
  Result<void> send_new_session() {
    return send(request(kNewSessionId, "session/new", {{"cwd", in_.folder.string()}, {"mcpServers", in_.tool_servers}}));
  }

  Result<void> start_prompt() {
    // From here on message chunks count as the answer, and an answer to kPromptId is accepted.
    prompt_sent_ = true;
    const std::string& prompt = outcome_.loaded ? in_.loaded_prompt : in_.prompt;
    return send(request(kPromptId, "session/prompt",
                        {{"sessionId", session_id_}, {"prompt", Json::array({{{"type", "text"}, {"text", prompt}}})}}));
  }

  static std::string refused_mode_text(const Json& shown) {
    return "The agent refused the mode " + text::member_text(shown, "name") +
           " this run needs, so nothing ran in another mode";
  }

  static Json mode_shown(const Json& available, const std::string& mode) {
    std::string name;
    if (available.is_array()) {
      for (const Json& entry : available) {
        // The id stands in below when the list gives the mode no name.
        if (text::member_text(entry, "id") == mode) name = text::member_text(entry, "name");
      }
    }
    return {{"id", mode}, {"name", text::shorten_to_one_line(name.empty() ? mode : name, 80)}};
  }

  // The select options of a session, option groups flattened.
  static Json flat_config_options(const Json& session) {
    Json out = Json::array();
    const Json* options = text::member(session, "configOptions");
    if (options == nullptr || !options->is_array()) return out;
    for (const Json& option : *options) {
      // The id is checked here because operator[] on a const value needs the key to exist.
      if (text::member_text(option, "type") != "select" || text::member_string(option, "id") == nullptr) continue;
      Json flat = {{"id", option["id"]}, {"category", text::member_text(option, "category")},
                   {"currentValue", text::member_text(option, "currentValue")}, {"options", Json::array()}};
      const Json* choices = text::member(option, "options");
      // A select without a list of choices is left out, so config_option does not find it and
      // start_settings falls back to the session's modes or models.
      if (choices == nullptr || !choices->is_array()) continue;
      for (const Json& choice : *choices) {
        const Json* grouped = text::member(choice, "options");
        // A group gives its inner choices, a plain choice is wrapped as a list of one. The choices
        // a and a group of b and c become a, b, c. The loop runs over its own copy, which lives
        // until the loop ends.
        for (const Json& c : grouped != nullptr && grouped->is_array() ? *grouped : Json::array({choice})) {
          if (text::member_string(c, "value") != nullptr) flat["options"].push_back(c);
        }
      }
      out.push_back(std::move(flat));
    }
    return out;
  }

  // The first option of the category wins. The pointer leads into the given list, which must
  // outlive its use; start_settings keeps the list in a local variable.
  static const Json* config_option(const Json& options, std::string_view category) {
    for (const Json& option : options) {
      if (text::member_text(option, "category") == category) return &option;
    }
    return nullptr;
  }

  // A select in the shapes of `availableModes` and `models`.
  static Json as_modes(const Json& select) {
    Json modes = Json::array();
    // The value can be read without a test because flat_config_options keeps only choices that
    // have a text value.
    for (const Json& c : select["options"]) modes.push_back({{"id", c["value"]}, {"name", text::member_text(c, "name")}});
    return modes;
  }
  static Json as_models(const Json& select) {
    Json models = {{"currentModelId", select["currentValue"]}, {"availableModels", Json::array()}};
    for (const Json& c : select["options"]) {
      models["availableModels"].push_back({{"modelId", c["value"]}, {"name", text::member_text(c, "name")}});
    }
    return models;
  }

  Result<void> note_update(const Json& message) {
    // Updates that lack a part or are of another kind are skipped. The only error returned is an
    // answer that has grown too long.
    const Json* params = text::member(message, "params");
    const Json* update = params != nullptr ? text::member(*params, "update") : nullptr;
    if (update == nullptr) return {};
    // Another session's updates are not this run's; nor is the earlier
    // conversation a loaded session replays before its answer.
    if (session_id_.empty() || text::member_text(*params, "sessionId") != session_id_) return {};
    const std::string kind = text::member_text(*update, "sessionUpdate");
    if (kind == "agent_message_chunk") {
      // What the agent says while it applies the mode is no part of the answer.
      if (!prompt_sent_) return {};
      const Json* content = text::member(*update, "content");
      if (content == nullptr || text::member_text(*content, "type") != "text") return {};
      const std::string* chunk = text::member_string(*content, "text");
      if (chunk == nullptr) return {};
      // Checked before the chunk is added, so the stored answer stays within the limit. With a
      // limit of 100 bytes, 90 held and 11 arriving end the run, and neither the answer nor the
      // sink gets the chunk.
      if (answer_.size() + chunk->size() > kMaxAnswerBytes) return fail("The agent's answer is too long");
      answer_ += *chunk;
      if (in_.sink) in_.sink->text_delta(*chunk);
    } else if (kind == "tool_call") {
      // Tool calls and plans are passed on as soon as the session is open, even before the prompt,
      // unlike message chunks.
      if (in_.sink) in_.sink->activity(tool_call_activity(*update, now_secs()));
    } else if (kind == "plan") {
      if (in_.sink) in_.sink->plan(plan_entries(*update));
    }
    return {};
  }

  Result<void> answer_request(const Json& message) {
    // The message must already be classified as a request: the keys are read without a test, and
    // get_ref throws if the method is not text. The id is echoed as it came, whatever its JSON
    // type.
    const Json& id = message["id"];
    const std::string& method = message["method"].get_ref<const std::string&>();
    if (method != "session/request_permission") {
      // -32601 is JSON-RPC's "method not found". Answering keeps the agent from waiting for a
      // reply that would not come.
      return send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Not offered by Velmar"}}}});
    }
    static const Json kEmpty = Json::object();
    const Json* params_ptr = text::member(message, "params");
    const Json& params = params_ptr != nullptr ? *params_ptr : kEmpty;
    const Json* options_ptr = text::member(params, "options");
    const Json options = options_ptr != nullptr ? *options_ptr : Json(nullptr);
    Json outcome;
    // Once the cancel is sent, a question is neither judged nor shown to the user.
    if (cancel_sent_) {
      outcome = {{"outcome", "cancelled"}};
    } else {
      const PermissionVerdict verdict = judge_permission(params, in_.level, auto_allowed_, in_.folder);
      if (verdict == PermissionVerdict::ask_user) {
        outcome = ask_user(params, options);
      } else {
        outcome = choose_permission_outcome(options, verdict == PermissionVerdict::allowed);
      }
    }
    // The word appears twice in the reply, as in {"result": {"outcome": {"outcome":
    // "cancelled"}}}: the outer one is the member, the inner one its kind.
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"outcome", std::move(outcome)}}}});
  }

  // Waits for the window's answer, the cancel or the deadline; the wait
  // ends with "cancelled" when the run is being stopped.
  Json ask_user(const Json& params, const Json& options) {
    static const Json kEmpty = Json::object();
    const Json* call_ptr = text::member(params, "toolCall");
    const Json& call = call_ptr != nullptr ? *call_ptr : kEmpty;
    const std::string* kind = text::member_string(call, "kind");
    // Calls without a kind share the name "tool", and so also share one remembered "always"
    // answer.
    const std::string tool = kind != nullptr ? *kind : std::string("tool");
    if (always_.contains(tool)) return choose_permission_outcome(options, true);
    auto value = [&](const char* key) {
      const Json* v = text::member(call, key);
      return v != nullptr ? *v : Json(nullptr);
    };
    const Json input = {{"title", value("title")}, {"kind", value("kind")}, {"input", value("rawInput")},
                        {"locations", value("locations")}};
    // The replace handler puts a substitute character where dump would otherwise throw on invalid
    // UTF-8.
    const std::string input_text = input.dump(2, ' ', false, Json::error_handler_t::replace);
    // The size is that of the indented text the user would be shown. Input too large to show, or a
    // run without an id to post under, is turned down without asking.
    if (input_text.size() > tools::kMaxReviewedInputBytes || in_.run_id.empty())
      return choose_permission_outcome(options, false);
    PermissionDesk& desk = permission_desk();
    const std::string request_id = desk.post(
        in_.run_id, {{"tool", tool}, {"input", input_text}, {"at", now_secs()}, {"options", shown_options(options)}, {"acp", true}});
    if (in_.sink) in_.sink->tool_request(request_id);
    // Remembers why the wait ended: a stopped run is answered "cancelled", while a wait that ends
    // without an answer for another reason counts as a refusal.
    bool stopped = false;
    // The session loop stands still during the wait, so this check has to watch the cancel and the
    // deadline in its place. The loop then acts on them in its next pass.
    auto stop = [&] {
      stopped = cancel_requested() || Clock::now() >= in_.deadline;
      return stopped;
    };
    std::optional<PermissionAnswer> answer = desk.wait(in_.run_id, request_id, in_.approval_limit, stop);
    // Sent before the answer is looked at, so the sink hears that the question is over on each
    // outcome.
    if (in_.sink) in_.sink->tool_request(std::string());
    if (!answer) return stopped ? Json{{"outcome", "cancelled"}} : choose_permission_outcome(options, false);
    // Only a permission is remembered; after a refusal, the next call of that kind is asked about
    // again.
    if (answer->allow && answer->always) always_.insert(tool);
    return choose_permission_outcome(options, answer->allow, answer->option);
  }

  const AcpSessionInputs& in_;
  AcpLineReader reader_;
  AcpSessionOutcome outcome_;
  std::vector<std::string> auto_allowed_;
  // Kinds of tool the user has allowed for the rest of this session; the set ends with the object.
  std::set<std::string> always_;
  // Empty until a session is open. While it is empty, updates are dropped and no cancel message
  // can be sent.
  std::string session_id_;
  std::vector<Setting> settings_;  // sent in turn, the first one awaiting its answer
  Json chosen_model_ = nullptr;
  std::string answer_;
  bool initialized_ = false;
  bool loading_ = false;  // session/load sent, its answer awaited
  bool prompt_sent_ = false;
  bool cancel_sent_ = false;
  // When the cancel was first seen, not when the message was sent, so a slow start does not
  // lengthen the grace time.
  std::optional<Clock::time_point> cancel_at_;
};

}  // namespace

// Blocks the calling thread until the session ends. The inputs, and what their callbacks use, must
// stay alive for the whole call.
AcpSessionOutcome run_acp_session(const AcpSessionInputs& inputs) { return Session(inputs).run(); }

}  // namespace velmar::acp
