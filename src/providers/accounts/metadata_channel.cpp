/*
 * Reads a Codex account's plan, models, limits and usage by talking JSON lines with a child
 * process, and stores the result as the account's observation. A refresh takes the account's gate,
 * copies the records under the workspace lock, releases that lock, runs the child, then locks
 * again to write. One line reader serves the whole conversation, because a read may bring in bytes
 * that belong to a later answer. The handshake and the sign-in check must succeed; the catalog,
 * limits and usage calls may fail and leave their fields empty or null.
 */
#include "providers/accounts/metadata_channel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "base/json_limits.h"
#include "base/text.h"
#include "platform/process.h"
#include "providers/accounts/account_identity.h"
#include "providers/accounts/agent_command.h"
#include "providers/accounts/account_records.h"
#include "providers/accounts/text_utils.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A pipe may take just part of the text, so the loop goes on from the bytes already written. An
// interrupted write is retried; any other error, or a write of zero bytes, gives false.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The compact dump escapes line breaks inside strings, so one message stays one line. Invalid
// UTF-8 is replaced, as the default error handler would throw.
std::string line_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// Strings over 180 bytes become null rather than being cut, so a caller does not get half a name.
json short_text(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 180) return nullptr;
  return *it;
}

// An absent key, an explicit null and a non-object parent look the same to the caller, which lets
// lookups be chained without checks.
json member_or_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

}  // namespace

// Hands out a buffered line first and polls the pipe when no complete line is held. The deadline
// is fixed on entry, so a program that trickles bytes without a newline cannot extend it.
Result<std::string> CliLineReader::next_line(std::chrono::milliseconds silence) {
  // 2 MiB plus two bytes, so a line of exactly 2 MiB still fits here with its "\r\n"; the default
  // line_bytes limit is then checked on the bare line.
  constexpr size_t kMaxLine = (2u << 20) + 2;
  const auto until = std::chrono::steady_clock::now() + silence;
  for (;;) {
    if (const size_t newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Stop taking in a line as soon as it is past every limit.
    if (buffer_.size() > kMaxLine) return fail("CLI metadata exceeded size limit");
    // Rounded down to whole milliseconds, so a remainder under 1 ms already counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return fail("CLI metadata method timed out");
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail("CLI metadata stream failed");
    // The next turn finds no time left and reports the time-out.
    if (ready == 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("CLI metadata stream failed");
    // At end of stream, text left in the buffer without a newline is not returned as a line.
    if (n == 0) return fail("CLI metadata stream closed");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Sends one request, then skips lines until the answer with the same id arrives. A late answer to
// an earlier call that timed out has another id and is passed over, which is why callers sharing a
// reader must give different ids.
Result<json> call_cli_metadata_method(json params, int input_fd, CliLineReader& lines, std::string_view method,
                                      std::uint64_t id, const MetadataChannelLimits& limits) {
  json request = json::object();
  request["id"] = id;
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  if (!write_all(input_fd, line_of(request))) return fail("CLI metadata input unavailable");
  size_t total = 0;
  for (;;) {
    // The silence limit starts anew with each line, so a call may last longer than it as long as
    // lines keep coming; call_bytes bounds the total.
    auto line = lines.next_line(limits.silence);
    if (!line) return std::unexpected(line.error());
    total += line->size();
    if (line->size() > limits.line_bytes || total > limits.call_bytes) return fail("CLI metadata exceeded size limit");
    if (!is_valid_utf8(*line)) return fail("CLI metadata stream failed");
    const json value = parse_outside_json(*line);
    // Also skips text that does not parse, such as a stray log line, since a discarded value is
    // not an object.
    if (!value.is_object()) continue;
    const auto got = value.find("id");
    // The parser stores non-negative integers as unsigned, so an id sent back as the string "1"
    // does not match 1. The type test must precede get, which throws on a wrong type.
    if (got != value.end() && got->is_number_unsigned() && got->get<std::uint64_t>() == id) {
      if (value.contains("error")) return fail("Official CLI did not provide this metadata method");
      return value.contains("result") ? value["result"] : json(nullptr);
    }
    // An id together with a method marks a request from the program. It gets the JSON-RPC code for
    // "method not found" under its own id, so the program is not left waiting; notifications carry
    // no id and are ignored.
    if (got != value.end() && value.contains("method")) {
      json refusal = json::object();
      refusal["error"] = {{"code", -32601}, {"message", "Metadata-only client; actions disabled"}};
      refusal["id"] = *got;
      if (!write_all(input_fd, line_of(refusal))) return fail("CLI metadata input unavailable");
    }
  }
}

// The calls run in a fixed order on one channel: initialize, the initialized notice, account/read,
// model/list, rate limits, usage. A failure in the first three ends the reading; later ones
// degrade to "not-reported" or null.
Result<json> read_codex_app_server_metadata(int input_fd, CliLineReader& lines) {
  auto initialized = call_cli_metadata_method({{"clientInfo", {{"name", "velmar"}, {"version", "0.2.98"}}}}, input_fd,
                                              lines, "initialize", 1);
  if (!initialized) return std::unexpected(initialized.error());
  // A notification without an id, so no answer is awaited.
  if (!write_all(input_fd, "{\"method\":\"initialized\"}\n")) return fail("CLI metadata handshake failed");
  auto signed_in = call_cli_metadata_method({{"refreshToken", false}}, input_fd, lines, "account/read", 2);
  if (!signed_in) return std::unexpected(signed_in.error());
  const json account = member_or_null(*signed_in, "account");
  if (!account.is_object()) return fail("The selected Codex profile is not authenticated");

  json models = json::array();
  std::set<std::string> seen;
  bool catalog = false;
  json cursor = nullptr;
  // At most five pages of 100 entries, with ids 10 to 14, clear of 1, 2, 3 and 30 used by the
  // other calls. The first page is asked for with a null cursor.
  for (std::uint64_t page = 0; page < 5; ++page) {
    auto answer = call_cli_metadata_method({{"limit", 100}, {"includeHidden", false}, {"cursor", cursor}}, input_fd,
                                           lines, "model/list", 10 + page);
    // Models from earlier pages are kept, and catalog stays true once one page has been answered.
    if (!answer) break;
    catalog = true;
    const json data = member_or_null(*answer, "data");
    if (data.is_array()) {
      size_t looked = 0;
      for (const json& element : data) {
        // Counts skipped entries too, so it bounds the work on a page that exceeds the requested
        // 100.
        if (looked++ == 100) break;
        json id = member_or_null(element, "model");
        if (!id.is_string()) id = member_or_null(element, "id");
        if (!id.is_string()) continue;
        const std::string& text = id.get_ref<const std::string&>();
        bool control = false;
        for (size_t i = 0; i < text.size(); ++i) {
          const auto c = static_cast<unsigned char>(text[i]);
          // U+0080 to U+009F are encoded as C2 80 to C2 9F. U+0085 (C2 85) is therefore refused as
          // a control character, while U+00A0 (C2 A0) passes.
          const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
          control = control || c < 0x20 || c == 0x7F || c1;
        }
        if (text.empty() || text.size() > 179 || control) continue;
        // Hidden is tested before the insert, so a hidden entry does not claim its id; among
        // visible duplicates the first one wins.
        if (member_or_null(element, "hidden") == json(true) || !seen.insert(text).second) continue;
        json efforts = json::array();
        const json supported = member_or_null(element, "supportedReasoningEfforts");
        if (supported.is_array())
          for (const json& e : supported) {
            const json effort = member_or_null(e, "reasoningEffort");
            // Unknown effort names are dropped, and the rest keep the program's order.
            if (effort.is_string() && std::set<std::string>{"low", "medium", "high", "xhigh", "max", "ultra"}.contains(
                                          effort.get<std::string>()))
              efforts.push_back(effort);
          }
        const json is_default = member_or_null(element, "isDefault");
        models.push_back({{"id", text},
                          {"name", short_text(element, "displayName")},
                          {"isDefault", is_default.is_boolean() && is_default.get<bool>()},
                          {"efforts", efforts},
                          {"defaultEffort", short_text(element, "defaultReasoningEffort")}});
      }
    }
    cursor = member_or_null(*answer, "nextCursor");
    if (cursor.is_null()) break;
  }

  // The remaining calls are optional extras, so they wait 3 s for a line instead of 8 s; the size
  // limits keep their defaults.
  MetadataChannelLimits quick;
  quick.silence = 3s;
  json limits = json::array();
  json account_id = nullptr;
  auto rate = call_cli_metadata_method(json::object(), input_fd, lines, "account/rateLimits/read", 3, quick);
  if (rate && rate->is_object()) {
    account_id = member_or_null(*rate, "accountId");
    std::vector<json> entries;
    // The map of limits by id is preferred, capped at 32 entries; the single rateLimits object is
    // used just when that map is not an object.
    if (const json by_id = member_or_null(*rate, "rateLimitsByLimitId"); by_id.is_object()) {
      for (const auto& [name, value] : by_id.items())
        if (entries.size() < 32) entries.push_back(value);
    } else if (const json one = member_or_null(*rate, "rateLimits"); one.is_object()) {
      entries.push_back(one);
    }
    for (const json& entry : entries)
      limits.push_back({{"id", short_text(entry, "limitId")},
                        {"name", short_text(entry, "limitName")},
                        {"plan", short_text(entry, "planType")},
                        {"primary", member_or_null(entry, "primary")},
                        {"secondary", member_or_null(entry, "secondary")},
                        {"reached", short_text(entry, "rateLimitReachedType")}});
  }
  json activity = nullptr;
  if (auto usage = call_cli_metadata_method(json::object(), input_fd, lines, "account/usage/read", 30, quick)) {
    const json summary = member_or_null(*usage, "summary");
    auto count = [&](const char* key) {
      const json v = member_or_null(summary, key);
      // Negative counts become null. An unsigned value above the signed 64-bit range turns
      // negative in the conversion and becomes null as well.
      return v.is_number_integer() && v.get<std::int64_t>() >= 0 ? v : json(nullptr);
    };
    activity = {{"lifetimeTokens", count("lifetimeTokens")}, {"peakDailyTokens", count("peakDailyTokens")}};
  }
  const json email = member_or_null(account, "email");
  // With neither an email nor an account id there is nothing to identify the account by, so the
  // group is null instead of a digest of two nulls that unrelated accounts would share.
  const json group = email.is_null() && account_id.is_null()
                         ? json(nullptr)
                         : identity_group_digest("codex", json::array({email, account_id}));
  return json{{"plan", short_text(account, "planType")},
              {"identityGroup", group},
              {"identityEmail", short_text(account, "email")},
              {"limits", limits},
              {"limitsStatus", rate ? "reported" : "not-reported"},
              {"models", models},
              {"modelCatalogStatus", catalog ? "catalog-only-access-not-verified" : "not-reported"},
              {"activity", activity},
              {"source",
               "Official Codex app-server account/read, account/rateLimits/read, model/list and account/usage/read"}};
}

// Spawns the program in a folder of its own under the services root and connects its two pipes to
// the reading above.
Result<json> query_codex_metadata(const AccountServices& services, const json& account) {
  auto command = build_agent_cli_command(services, account);
  if (!command) return std::unexpected(command.error());
  platform::ProcessSpec spec = command->to_process_spec({"app-server"});
  if (!spec.environment) spec.environment = command->environment;
  const auto folder = services.root / "metadata-runs";
  std::error_code ec;
  // The error code overloads do not throw; problems with the folder are not reported here.
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  spec.working_directory = folder;
  auto child = platform::spawn_process(spec);
  if (!child) return fail("Cannot launch official CLI");
  CliLineReader lines(child->stdout_fd());
  auto reading = read_codex_app_server_metadata(child->stdin_fd(), lines);
  // Runs whether the reading succeeded or failed; the result is already in memory and no longer
  // needs the child.
  child->terminate_group(std::chrono::milliseconds(500));
  return reading;
}

}  // namespace velmar::accounts

namespace velmar::accounts {

// A failed reading is still stored and returned as a value with status "unavailable"; errors are
// returned for a missing account, a method other than codex, store failures and an account that
// changed meanwhile.
Result<json> refresh_account_metadata(const AccountServices& services, std::string_view id, bool force) {
  if (!services.key_locks) return fail("Account refresh unavailable");
  // The local shared pointer is declared before the lock guard, so the mutex outlives its
  // unlocking. Two refreshes of one id run one after the other, and the second can then reuse the
  // first one's observation.
  const std::shared_ptr<std::mutex> gate = services.key_locks->get(std::string(id));
  std::lock_guard gate_lock(*gate);
  const std::string key = "account-observation:" + std::string(id);
  json account;
  json stored;
  {
    auto guard = store::lock_workspace(services.store);
    if (!guard) return std::unexpected(guard.error());
    auto record = store::read_entity(guard->store(), store::EntityKind::accounts, id);
    if (!record) return std::unexpected(record.error());
    if (!*record || !(*record)->is_object()) return fail("Account not found");
    account = std::move(**record);
    auto observation = store::read_entity(guard->store(), store::EntityKind::settings, key);
    // An observation that is missing or cannot be read counts as none, which leads to a fresh
    // reading.
    if (observation && *observation) stored = std::move(**observation);
  }
  if (text_field(account, "method") != "codex")
    return fail("Reading this account's plan and limits is not built in this version of Velmar");
  const std::string binding = account_binding_digest(account);
  const auto now = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // Reuse needs the same binding, so a changed account is read again at once. An attempt 45 s old
  // is returned as stored, but with force it is repeated because 45 is not below 5. Failed
  // attempts count too, since they also store lastAttemptAt.
  if (stored.is_object() && stored.value("binding", "") == binding && stored.contains("lastAttemptAt") &&
      stored["lastAttemptAt"].is_number_integer()) {
    const std::int64_t age = std::max<std::int64_t>(0, now - stored["lastAttemptAt"].get<std::int64_t>());
    if (age < (force ? 5 : 60)) return stored;
  }
  // The program runs with the gate alone, never under the workspace lock.
  auto reading = query_codex_metadata(services, account);
  json observation = reading ? *reading : json::object();
  observation["status"] = reading ? "reported" : "unavailable";
  if (!reading) observation["error"] = reading.error().message;
  observation["id"] = key;
  observation["accountId"] = std::string(id);
  observation["binding"] = binding;
  // This is the time from before the program ran, so the age counts from the start of the attempt.
  observation["lastAttemptAt"] = now;
  if (reading) observation["observedAt"] = now;

  auto guard = store::lock_workspace(services.store);
  if (!guard) return std::unexpected(guard.error());
  // The workspace was unlocked while the program ran, so the account is read again; a result for a
  // removed or rebound account is dropped before anything is written.
  auto current = store::read_entity(guard->store(), store::EntityKind::accounts, id);
  if (!current) return std::unexpected(current.error());
  if (!*current || account_binding_digest(**current) != binding)
    return fail("The account changed during refresh; refresh it again");
  if (auto written = store::write_entity(guard->store(), store::EntityKind::settings, observation); !written)
    return std::unexpected(written.error());
  // Without a reported catalog the account keeps its earlier model list.
  if (reading && observation["modelCatalogStatus"] != "not-reported" && observation["models"].is_array()) {
    // Starts from the record just read, not the copy from before the run, so edits made meanwhile
    // that left the binding unchanged survive.
    json updated = **current;
    json ids = json::array();
    json efforts = json::object();
    for (const json& model : observation["models"]) {
      if (!model.contains("id") || !model["id"].is_string()) continue;
      ids.push_back(model["id"]);
      if (model.contains("efforts") && model["efforts"].is_array() && !model["efforts"].empty())
        efforts[model["id"].get<std::string>()] = model["efforts"];
    }
    updated["models"] = ids;
    if (!efforts.empty()) updated["modelEfforts"] = efforts;
    record_identity_email(updated, observation["identityEmail"]);
    if (auto written = store::write_entity(guard->store(), store::EntityKind::accounts, updated); !written)
      return std::unexpected(written.error());
  }
  return observation;
}

}  // namespace velmar::accounts
