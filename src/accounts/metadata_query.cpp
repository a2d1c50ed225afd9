/*
 * Reads an account's plan, limits and models from its official program, or its balance for an API
 * account, and stores the outcome. refresh_account_metadata_with_timeout works behind a gate per
 * account: it loads the record, returns a recent attempt if there is one, and otherwise calls
 * query_official_cli_metadata, which picks the reader by method. The workspace lock is free while
 * programs run, so the account is compared again before anything is written. The program readers
 * share one absolute deadline, so time spent in one step is lost to the next. A stop from another
 * thread reaches them through the table of running readings.
 */
#include "accounts/metadata_query.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/json_limits.h"
#include "base/threads.h"
#include "base/stop_switches.h"
#include "base/text.h"
#include "platform/process.h"
#include "accounts/account_identity.h"
#include "accounts/api_balance.h"
#include "accounts/account_records.h"
#include "accounts/agent_command.h"
#include "accounts/claude_readers.h"
#include "accounts/discovery.h"
#include "accounts/metadata_channel.h"
#include "accounts/usage_limits.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Stop = std::function<bool()>;

// The stop switches of the readings that run, by account id (one per
// account at a time, behind its gate).
StopSwitches& running_readings() {
  // Built on first use and shared by the whole process, so a stop call finds a reading that was
  // registered on another thread.
  static StopSwitches readings;
  return readings;
}

// Programs get an output limit one byte higher, which tells a full answer from one that is too
// long: 1048576 bytes pass, 1048577 do not.
constexpr size_t kMaxOutput = 1u << 20;


// Clamped at zero, so a deadline already past never yields a negative time-out.
std::chrono::milliseconds time_left(MetadataDeadline deadline) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now()));
}

std::int64_t now_secs() { return static_cast<std::int64_t>(store::unix_now_secs()); }

// The account's command with another executable (the one that passed the
// version check), so the account's profile and environment still apply.
Result<platform::ProcessSpec> claude_spec(const AccountServices& services, const json& account, const fs::path& program,
                                          const std::vector<std::string>& args, const fs::path& folder) {
  // Only the copy gets the other executable; the caller's account must stay as stored, because it
  // is compared with the store later.
  json copy = account;
  copy["executable"] = program.string();
  VELMAR_TRY(command, build_agent_cli_command(services, copy));
  // The dereference below relies on the command having filled in the spec's environment.
  platform::ProcessSpec spec = command->to_process_spec(args);
  spec.working_directory = folder;
  spec.output_limit = kMaxOutput + 1;
  (*spec.environment)["DISABLE_AUTOUPDATER"] = "1";
  return spec;
}

// Runs the usage command with no tools, tool servers, hooks or setting sources, and accepts the
// output only if is_local_zero_turn_usage agrees. The raw text is returned; read_claude_code has
// it parsed.
Result<std::string> probe_claude_usage(const AccountServices& services, const json& account, const fs::path& folder,
                                       const fs::path& program, MetadataDeadline deadline, const Stop& stop) {
  VELMAR_TRY(spec, claude_spec(services, account, program,
                               {"-p", "/usage", "--output-format", "json", "--no-session-persistence", "--strict-mcp-config",
                                "--mcp-config", "{\"mcpServers\":{}}", "--tools", "", "--settings",
                                "{\"disableAllHooks\":true}", "--setting-sources", ""},
                               folder));
  auto& env = *spec->environment;
  // A fixed zone keeps times in the output from depending on where the computer is.
  env["TZ"] = "UTC";
  // This one switch covers several kinds of traffic; telemetry and error reports are turned off
  // singly below instead.
  env.erase("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC");
  env["DISABLE_TELEMETRY"] = "1";
  env["DISABLE_ERROR_REPORTING"] = "1";
  // Taken after the command is built, so the preparation counts against the deadline too.
  spec->timeout = time_left(deadline);
  spec->stop_requested = stop;
  auto out = platform::run_process(*spec);
  if (!out) return fail("Cannot start official Claude sign-in renewal");
  // Stop and time-out are tested before the exit result, so they keep their own messages and do
  // not end up as the general failure below.
  if (out->stopped) return fail(kMetadataStopped);
  if (out->timed_out) return fail(kMetadataTimedOut);
  if (!out->succeeded() || out->truncated || out->standard_output.size() > kMaxOutput ||
      !is_local_zero_turn_usage(out->standard_output))
    return fail("Official Claude renewal did not complete as a local usage check");
  return out->standard_output;
}

// The models beyond the four families, from the control protocol's
// initialize answer; none on any failure.
std::optional<json> claude_extra_models(const platform::ProcessSpec& base, MetadataDeadline deadline, const Stop& stop) {
  // The arguments are appended to a copy, so whatever the account's command already passes stays
  // in front.
  platform::ProcessSpec spec = base;
  spec.args.insert(spec.args.end(), {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                     "--verbose", "--no-session-persistence", "--strict-mcp-config", "--mcp-config",
                                     "{\"mcpServers\":{}}", "--tools", "", "--settings", "{\"disableAllHooks\":true}",
                                     "--setting-sources", ""});
  (*spec.environment)["DISABLE_TELEMETRY"] = "1";
  (*spec.environment)["DISABLE_ERROR_REPORTING"] = "1";
  auto child = platform::spawn_process(spec);
  if (!child) return std::nullopt;
  // The list is optional, so it gets at most 20 s of what remains: with 45 s left it may take 20,
  // with 5 s left only 5.
  const MetadataDeadline until = std::min(deadline, std::chrono::steady_clock::now() + 20s);
  std::optional<json> list;
  if (write_whole(child->stdin_fd(),
                R"({"request":{"subtype":"initialize"},"request_id":"models","type":"control_request"})"
                "\n")) {
    CliLineReader lines(child->stdout_fd());
    lines.set_stop(stop);
    size_t total = 0;
    for (;;) {
      const auto left = time_left(until);
      if (left <= 0ms) break;
      // There is no separate silence limit, so one wait may use all the time left. A stop ends the
      // wait like any other failure; the caller asks about it afterwards.
      auto line = lines.next_line(left);
      if (!line) break;
      total += line->size();
      if (total > (8u << 20)) break;
      // Other lines are passed over. The first answer ends the loop even when it is not an array,
      // and then there is no list.
      if (auto answer = read_claude_model_answer(*line)) {
        if (answer->is_array()) list = std::move(*answer);
        break;
      }
    }
  }
  // Reached on every path once the program has started; its input is still open, so it could
  // otherwise go on waiting for requests.
  child->terminate_group(0ms);
  return list;
}

// Runs up to three kinds of program call in turn: usage, sign-in status and extra models. Only the
// sign-in status is essential once a supported program is found: failed limits go into the reading
// as an error, and missing extra models are left out.
Result<json> read_claude_code(const AccountServices& services, const json& account, const fs::path& folder,
                              MetadataDeadline deadline, const Stop& stop) {
  // Used only for the extra models at the end, but built first so that a bad account setup fails
  // before any program starts.
  VELMAR_TRY(command, build_agent_cli_command(services, account));
  std::optional<fs::path> program = find_supported_claude_code();
  // A placeholder error: it is replaced by the result of a probe, or the function returns, before
  // anything reads it.
  Result<std::string> usage = fail("");
  if (program) usage = probe_claude_usage(services, account, folder, *program, deadline, stop);
  // Without this check a stopped probe would look like a failed one and be started again below.
  if (stop && stop()) return fail(kMetadataStopped);
  // One more search and probe after either has failed. If the second probe fails too, its error is
  // not returned here but becomes the error of the limits.
  if (!program || !usage) {
    program = find_supported_claude_code();
    if (!program)
      return fail("Update Claude Code to " + std::string(kMinimumClaudeCodeVersion) +
                  " or newer (run `claude update` in Terminal) so Velmar can check usage limits.");
    usage = probe_claude_usage(services, account, folder, *program, deadline, stop);
  }
  if (stop && stop()) return fail(kMetadataStopped);
  if (time_left(deadline) <= 0ms) return fail(kMetadataTimedOut);

  VELMAR_TRY(status_spec, claude_spec(services, account, *program, {"auth", "status"}, folder));
  status_spec->timeout = time_left(deadline);
  status_spec->stop_requested = stop;
  auto status_out = platform::run_process(*status_spec);
  if (!status_out) return fail("Cannot query official Claude CLI");
  if (status_out->stopped) return fail(kMetadataStopped);
  if (status_out->timed_out) return fail(kMetadataTimedOut);
  // Cut output is replaced by blanks one byte past the limit, so part of an answer is not read as
  // a whole one.
  const std::string status_text = status_out->truncated ? std::string(kMaxOutput + 1, ' ') : status_out->standard_output;
  // A program ended by a signal has no exit code of its own; -1 lies outside the 0 to 255 of a
  // normal exit.
  VELMAR_TRY(status, read_claude_auth_answer(status_text, status_out->term_signal ? -1 : status_out->exit_code));

  Result<json> limits = usage ? read_claude_usage_list(*usage, now_secs()) : Result<json>(std::unexpected(usage.error()));
  json reading = claude_code_reading(*status, limits);

  // The account's own executable setting, not the one the version check found.
  platform::ProcessSpec own = command->to_process_spec();
  own.working_directory = folder;
  (*own.environment)["DISABLE_AUTOUPDATER"] = "1";
  // When no list came the key stays absent, and apply_reading_to_account then keeps the extra
  // models the account already has.
  if (auto extra = claude_extra_models(own, deadline, stop)) reading["extraModels"] = std::move(*extra);
  // claude_extra_models turns a stop into a missing list, so it has to be asked for again here.
  if (stop && stop()) return fail(kMetadataStopped);
  return reading;
}

// Starts the account's Codex as an app server with hooks, plugins, apps and tool servers off, and
// lets read_codex_app_server_metadata talk to it over the pipes.
Result<json> read_codex(const AccountServices& services, const json& account, const fs::path& folder,
                        MetadataDeadline deadline, const Stop& stop) {
  VELMAR_TRY(command, build_agent_cli_command(services, account));
  platform::ProcessSpec spec = command->to_process_spec(
      {"app-server", "--listen", "stdio://", "--disable", "hooks", "--disable", "plugins", "--disable", "apps",
       "--disable", "code_mode_host", "--disable", "multi_agent", "-c", "mcp_servers={}"});
  spec.working_directory = folder;
  auto child = platform::spawn_process(spec);
  if (!child) return fail("Cannot launch official Codex metadata service");
  if (child->pid() <= 0) return fail("CLI process unavailable");
  CliLineReader lines(child->stdout_fd());
  lines.set_stop(stop);
  // The result is held, not returned at once, so that the program is ended after a failure as well
  // as after a success.
  auto reading = read_codex_app_server_metadata(child->stdin_fd(), lines, deadline);
  child->terminate_group(0ms);
  return reading;
}

// The time of the last update started, in seconds; 0 means none yet. It lives in memory only, so a
// restart of Velmar permits another update.
std::atomic<std::int64_t> g_last_antigravity_update{0};

// Takes no account: the program runs with Velmar's own environment. The two API keys are removed
// so that it cannot pick them up from there.
Result<json> read_antigravity(const fs::path& folder, MetadataDeadline deadline, const Stop& stop) {
  const auto program = find_antigravity_cli();
  if (!program) return fail("Antigravity CLI is not installed on this computer");
  platform::Environment env = platform::current_environment();
  env.erase("GEMINI_API_KEY");
  env.erase("GOOGLE_API_KEY");
  env["AGY_CLI_DISABLE_AUTO_UPDATE"] = "true";
  // Its own update, at most once a day for the whole application; it is
  // not waited for (the helper reaps it; it ends with Velmar at the latest).
  const std::int64_t now = now_secs();
  std::int64_t last = g_last_antigravity_update.load();
  // The exchange lets one of several threads win: at a difference of 86399 nobody starts an
  // update, at 86400 one thread does. After a successful exchange `last` still holds the old time,
  // which is put back if the thread cannot start.
  if (now - last >= 86400 && g_last_antigravity_update.compare_exchange_strong(last, now)) {
    // The thread may outlive this call, so it gets its own copy of the spec. That copy must be
    // made before the environment is moved into the usage spec below.
    platform::ProcessSpec update;
    update.program = program->string();
    update.args = {"update"};
    update.environment = env;
    update.working_directory = folder;
    update.timeout = 600s;
    update.output_limit = 4096;
    // Refused (no thread to be had): the next read tries again.
    if (!start_detached_thread("the Antigravity CLI update", [update] { (void)platform::run_process(update); }))
      g_last_antigravity_update.store(last);
  }
  platform::ProcessSpec spec;
  spec.program = program->string();
  spec.args = {"usage", "--output-format", "json"};
  spec.environment = std::move(env);
  spec.working_directory = folder;
  spec.timeout = time_left(deadline);
  spec.output_limit = kMaxOutput + 1;
  spec.stop_requested = stop;
  auto out = platform::run_process(spec);
  if (!out) return fail("Cannot start Antigravity CLI");
  if (out->stopped) return fail(kMetadataStopped);
  if (out->timed_out) return fail(kMetadataTimedOut);
  if (out->truncated || out->standard_output.size() > kMaxOutput) return fail("CLI metadata exceeded size limit");
  constexpr const char* kNoUsage = "Antigravity CLI did not report its usage; update it and sign in again";
  const json answer = parse_outside_json(out->standard_output);
  if (answer.is_discarded()) return fail(kNoUsage);
  // A missing level gives null for the next one, so an answer of another shape ends with no limits
  // and is refused below.
  const json groups = member_or_null(member_or_null(member_or_null(answer, "command"), "data"), "groups");
  json limits = json::array();
  if (groups.is_array())
    for (const json& group : groups) {
      // No more than eight groups are taken.
      if (limits.size() == 8) break;
      limits.push_back(antigravity_limit_entry(group));
    }
  // Reported as a failure and not as an empty list, so the refresh starts from the earlier
  // observation instead of replacing it.
  if (!has_usable_limits(limits)) return fail(kNoUsage);
  return json{{"plan", nullptr},
              {"identityGroup", nullptr},
              {"identityEmail", nullptr},
              {"limits", limits},
              {"limitsStatus", "reported"},
              {"models", json::array()},
              {"modelCatalogStatus", "not-reported"},
              {"source", "Official Antigravity CLI usage command (no model request)"}};
}

// The working folder shared by all program readings, so that none starts in whatever folder Velmar
// runs in. A folder that already exists is no error, and its access is set to the owner alone
// again each time.
Result<fs::path> metadata_folder(const AccountServices& services) {
  const fs::path folder = services.root / "metadata-runs";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail("Cannot create metadata workspace");
  fs::permissions(folder, fs::perms::owner_all, ec);
  return folder;
}

}  // namespace

bool is_antigravity_account(const json& account) {
  return text_field(account, "method") == "acp" && text_field(account, "acpAgent") == "antigravity";
}

Result<json> query_official_cli_metadata(const AccountServices& services, const json& account,
                                         MetadataDeadline deadline, const Stop& stop) {
  const std::string method = text_field(account, "method");
  if (method == "api") return query_api_balance(services, account);
  if (is_antigravity_account(account)) {
    // Looked for before the folder is made, so a missing program leaves nothing new on disk.
    if (!find_antigravity_cli()) return fail("Antigravity CLI is not installed on this computer");
    VELMAR_TRY(folder, metadata_folder(services));
    return read_antigravity(*folder, deadline, stop);
  }
  // The command is thrown away; building it only brings out a setup error before the folder is
  // made or a reader is chosen.
  VELMAR_TRY_VOID(build_agent_cli_command(services, account));
  VELMAR_TRY(folder, metadata_folder(services));
  if (method == "claude-code") return read_claude_code(services, account, *folder, deadline, stop);
  if (method == "codex") return read_codex(services, account, *folder, deadline, stop);
  return fail("Metadata refresh currently supports Codex and Claude Code only");
}


// The stored digest ties an observation to the account setup it was read with. After a change to
// what the digest covers, the old observation counts as absent, though it stays in the store.
std::optional<json> observation_for_binding(const std::optional<json>& stored, const json& account) {
  if (!stored || !stored->is_object()) return std::nullopt;
  const json binding = member_or_null(*stored, "binding");
  if (!binding.is_string() || binding.get<std::string>() != account_binding_digest(account)) return std::nullopt;
  return stored;
}

// Returns nothing when the account record should stay as it is. That includes a reading that came
// back while its limits were refused for an expired sign-in: its status is "reported" but its
// authStatus is "expired".
std::optional<json> apply_reading_to_account(const json& observation, const json& account) {
  const std::string method = text_field(account, "method");
  if (member_or_null(observation, "status") != "reported" || member_or_null(observation, "authStatus") == "expired" ||
      (method != "codex" && method != "claude-code"))
    return std::nullopt;
  json updated = account;
  updated["status"] = "connected";
  // A reading of the program's sign-in says nothing of model access.
  updated["checkScope"] = "sign-in";
  updated["lastSuccess"] = member_or_null(observation, "observedAt");
  updated["capabilities"] = json::array({"chat", "cancel"});
  updated["diagnostics"] = "Authenticated by the selected official CLI profile. Model access is confirmed on execution.";
  const json models = member_or_null(observation, "models");
  // Without a catalog the account keeps its earlier model list, so a failed model call does not
  // empty it.
  if (method == "codex" && member_or_null(observation, "modelCatalogStatus") != "not-reported" && models.is_array()) {
    json ids = json::array();
    std::map<std::string, json> efforts;  // ascending byte order, the later entry wins
    for (const json& model : models) {
      const json id = member_or_null(model, "id");
      if (!id.is_string()) continue;
      ids.push_back(id);
      const json list = member_or_null(model, "efforts");
      // Models without efforts get no entry, and if none has any, the account's earlier
      // modelEfforts stay.
      if (list.is_array() && !list.empty()) efforts[id.get<std::string>()] = list;
    }
    updated["models"] = ids;
    if (!efforts.empty()) updated["modelEfforts"] = json(efforts);
  }
  if (method == "claude-code" && member_or_null(observation, "extraModels").is_array())
    updated["extraModels"] = observation["extraModels"];
  return updated;
}

Result<json> refresh_account_metadata_with_timeout(const AccountServices& services, std::string_view id, bool force,
                                                   const MetadataRefreshTiming& timing) {
  if (!services.key_locks) return fail("Account refresh unavailable");
  // Refreshes of one account wait for each other, so the second usually finds the first one's
  // attempt and returns it; other accounts are not held up. The shared pointer is declared before
  // the lock so that the mutex outlives it.
  const std::shared_ptr<std::mutex> gate = services.key_locks->get(std::string(id));
  std::lock_guard gate_lock(*gate);
  const std::string key = "account-observation:" + std::string(id);
  json account;
  std::optional<json> stored;
  {
    // The lock is held only for this block. Keeping it while a program runs would block other
    // users of the workspace for the whole reading.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::accounts, id));
    if (!*record || !(*record)->is_object()) return fail("Account not found");
    account = std::move(**record);
  }
  VELMAR_TRY_VOID(validate_account_record(account));
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(observation, store::read_entity(guard->store(), store::EntityKind::settings, key));
    stored = std::move(*observation);
  }
  const std::string binding = account_binding_digest(account);
  if (const auto current = observation_for_binding(stored, account)) {
    // Failed attempts count as well, since both outcomes store this time. With an attempt 30 s ago
    // a plain call returns the stored observation, while a forced one, past its 5 s, reads again.
    // A time in the future gives age 0; a missing one gives an age of `now`, far beyond both
    // limits.
    const json at = member_or_null(*current, "lastAttemptAt");
    const std::int64_t now = now_secs();
    std::int64_t age = now;
    if (at.is_number_integer() && at.get<std::int64_t>() >= 0) age = std::max<std::int64_t>(0, now - at.get<std::int64_t>());
    if (age < (force ? 5 : 60)) return *current;
  }

  // The programs run with the gate alone, never under the workspace lock.
  const std::string method = text_field(account, "method");
  const auto limit = method == "claude-code" ? timing.claude_code : timing.other;
  // Must live until the query returns, because the readers ask it for a stop. It is made behind
  // the gate, so one account never has two at once.
  const StopSwitches::Registration registration(running_readings(), std::string(id));
  // The stop is tested separately below because a reader may still return a reading after one: the
  // Codex reader treats it as a failed optional call and goes on with what it has.
  auto reading =
      query_official_cli_metadata(services, account, std::chrono::steady_clock::now() + limit, registration.asked());
  // The user stopped it: nothing of this reading is stored.
  if (registration.stopped()) return fail(kMetadataStopped);
  // An expired sign-in is recognised by message text, either in the limits' error of a reading or
  // in the error of a failed one. Rewording those messages in the readers would break this.
  const bool expired =
      method == "claude-code" &&
      (reading ? (member_or_null(*reading, "limitsError").is_string() &&
                  (*reading)["limitsError"].get<std::string>().find("(HTTP 401)") != std::string::npos)
               : reading.error().message.find("not authenticated") != std::string::npos);

  // Held to the end of the function, so no other holder of the lock can change the account between
  // the comparison and the writes.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(again, store::read_entity(guard->store(), store::EntityKind::accounts, id));
  // The whole record is compared, so any edit made while the program ran discards the reading
  // instead of being overwritten.
  if (!*again || **again != account) return fail("Account configuration changed during refresh; retry");

  const std::int64_t now = now_secs();
  const std::optional<json> previous = observation_for_binding(stored, account);
  json observation;
  if (reading) {
    observation = std::move(*reading);
    observation["observedAt"] = now;
    observation["status"] = "reported";
  } else {
    // A failed reading starts from the previous observation, so its plan, models and observedAt
    // remain beside the new error. A successful one starts afresh, which also drops an old error.
    observation = previous ? *previous : json{{"plan", nullptr}, {"limits", json::array()}, {"models", json::array()}};
    observation["status"] = "unavailable";
    observation["error"] = reading.error().message;
  }
  // Expired goes before reported, because a reading can succeed while its limits were refused.
  observation["authStatus"] = expired ? "expired" : observation["status"] == "reported" ? "reported" : "unknown";
  merge_observation_limits(observation, previous ? *previous : json(nullptr));
  // The same key the observation is looked up by at the start; together with the binding it lets
  // the next refresh find this one.
  observation["id"] = key;
  observation["kind"] = "account-observation";
  observation["accountId"] = std::string(id);
  observation["binding"] = binding;
  observation["lastAttemptAt"] = now;
  observation["configuration"] = {{"method", member_or_null(account, "method")},
                                  {"profile", member_or_null(account, "profile")},
                                  {"executable", member_or_null(account, "executable")}};
  // Failed readings are stored too, so their lastAttemptAt holds back the next attempt.
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, observation));

  auto updated = apply_reading_to_account(observation, account);
  if (!updated) return observation;
  // Both calls get the copy before it is written, so whatever they set in it is stored by the one
  // account write below.
  record_identity_email(*updated, member_or_null(observation, "identityEmail"));
  if (auto reconciled = reconcile_account_identity(guard->store(), *updated, member_or_null(observation, "identityGroup"));
      !reconciled)
    return std::unexpected(reconciled.error());
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::accounts, *updated));
  // The connection fields go into a copy for the caller only; the stored observation does not have
  // them.
  json result = observation;
  result["connectionStatus"] = member_or_null(*updated, "status");
  result["connectionDiagnostics"] = member_or_null(*updated, "diagnostics");
  result["duplicateOf"] = member_or_null(*updated, "duplicateOf");
  return result;
}

Result<json> refresh_account_metadata(const AccountServices& services, std::string_view id, bool force) {
  return refresh_account_metadata_with_timeout(services, id, force);
}

// Does not take the account's gate: the running reading holds it to its end, so the stop would
// arrive too late.
json stop_account_metadata_refresh(std::string_view id) { return json{{"cancelled", running_readings().stop(id)}}; }

}  // namespace velmar::accounts
