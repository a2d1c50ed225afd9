/*
 * Exchanges JSON lines with an agent program over its pipes and builds one account reading from
 * the answers. call_cli_metadata_method sends a request with write_whole, then takes lines from
 * CliLineReader until one carries the request's id. read_codex_app_server_metadata runs the calls
 * in a fixed order: handshake, account, model pages, limits, usage. The handshake and account must
 * succeed; a later failure leaves its part empty, except that the whole reading's time-out during
 * the model pages ends it. One reader must serve all the calls, since bytes read past one answer
 * wait in its buffer for the next.
 */
#include "accounts/metadata_channel.h"

#include "accounts/account_records.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/json_limits.h"
#include "base/text.h"
#include "accounts/account_identity.h"
#include "accounts/text_utils.h"
#include "accounts/usage_limits.h"

namespace velmar::accounts {

using nlohmann::json;
using namespace std::chrono_literals;

// A pipe may take less than it is offered: if 4 of 10 bytes go, the next round offers 6 from
// offset 4. A count of zero is a failure, so the loop cannot spin.
bool write_whole(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The compact dump escapes line breaks inside strings, so the only raw newline is the one that
// ends the message. Invalid UTF-8 is replaced, where the default handler would throw.
std::string line_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// The limit counts bytes, not characters, and longer text is dropped rather than cut: 180 bytes
// pass, 181 give null.
json short_text(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 180) return nullptr;
  return *it;
}


}  // namespace

// The buffer is searched before the stop and the clock are looked at, so a line already received
// is returned even when no time is left. The end is fixed on entry; pieces of an unfinished line
// do not extend it.
Result<std::string> CliLineReader::next_line(std::chrono::milliseconds silence) {
  // 2 MiB plus two bytes for the line ending, so a line of exactly the default line_bytes is not
  // refused here.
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
    if (stop_ && stop_()) return fail(kMetadataStopped);
    // The cast drops fractions: with 0.6 ms left this is 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return fail("CLI metadata method timed out");
    pollfd p{fd_, POLLIN, 0};
    // In short waits when a stop may come.
    const int ready = ::poll(&p, 1, static_cast<int>(stop_ ? std::min<std::int64_t>(left.count(), 200) : left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail("CLI metadata stream failed");
    // Only one wait has run out, perhaps a 200 ms slice; the top of the loop decides between stop,
    // time-out and waiting on.
    if (ready == 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("CLI metadata stream failed");
    // An unfinished line still in the buffer is not handed out when the stream ends.
    if (n == 0) return fail("CLI metadata stream closed");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Lines with another id are passed over, such as a late answer to a call already given up on. This
// needs a different id for every call on the same channel.
Result<json> call_cli_metadata_method(json params, int input_fd, CliLineReader& lines, std::string_view method,
                                      std::uint64_t id, const MetadataChannelLimits& limits) {
  json request = json::object();
  request["id"] = id;
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  if (!write_whole(input_fd, line_of(request))) return fail("CLI metadata input unavailable");
  size_t total = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline -
                                                                            std::chrono::steady_clock::now());
    if (left <= 0ms) return fail(kMetadataTimedOut);
    auto line = lines.next_line(std::min(limits.silence, left));
    // The reader uses one message for both kinds of time-out, so the clock tells them apart.
    // Callers compare with kMetadataTimedOut to know that the deadline, not just the silence
    // limit, has passed.
    if (!line && line.error().message == "CLI metadata method timed out" &&
        std::chrono::steady_clock::now() >= limits.deadline)
      return fail(kMetadataTimedOut);
    if (!line) return std::unexpected(line.error());
    // Skipped lines count too, so a program that sends only notices is cut off once they pass
    // call_bytes.
    total += line->size();
    if (line->size() > limits.line_bytes || total > limits.call_bytes) return fail("CLI metadata exceeded size limit");
    if (!is_valid_utf8(*line)) return fail("CLI metadata stream failed");
    const json value = parse_outside_json(*line);
    if (!value.is_object()) continue;
    const auto got = value.find("id");
    // The type is tested before the value is taken; an id sent as the string "2" does not match 2.
    if (got != value.end() && got->is_number_unsigned() && got->get<std::uint64_t>() == id) {
      if (value.contains("error")) return fail("Official CLI did not provide this metadata method");
      return value.contains("result") ? value["result"] : json(nullptr);
    }
    // An id together with a method marks a request from the program, which gets a refusal under
    // its own id. A notice has no id and gets no reply.
    if (got != value.end() && value.contains("method")) {
      json refusal = json::object();
      refusal["error"] = {{"code", -32601}, {"message", "Metadata-only client; actions disabled"}};
      refusal["id"] = *got;
      if (!write_whole(input_fd, line_of(refusal))) return fail("CLI metadata input unavailable");
    }
  }
}

Result<json> read_codex_app_server_metadata(int input_fd, CliLineReader& lines, MetadataDeadline deadline) {
  MetadataChannelLimits normal;
  normal.deadline = deadline;
  VELMAR_TRY(initialized, call_cli_metadata_method({{"clientInfo", {{"name", "velmar"}, {"version", "0.2.98"}}}}, input_fd,
                                                   lines, "initialize", 1, normal));
  // This notice has no id, so no answer is awaited.
  if (!write_whole(input_fd, "{\"method\":\"initialized\"}\n")) return fail("CLI metadata handshake failed");
  VELMAR_TRY(signed_in, call_cli_metadata_method({{"refreshToken", false}}, input_fd, lines, "account/read", 2, normal));
  const json account = member_or_null(*signed_in, "account");
  if (!account.is_object()) return fail("The selected Codex profile is not authenticated");

  json models = json::array();
  std::set<std::string> seen;
  bool catalog = false;
  json cursor = nullptr;
  // At most five pages of 100 entries, under ids 10 to 14, which stay clear of the 1, 2, 3 and 30
  // used by the other calls.
  for (std::uint64_t page = 0; page < 5; ++page) {
    auto answer = call_cli_metadata_method({{"limit", 100}, {"includeHidden", false}, {"cursor", cursor}}, input_fd,
                                           lines, "model/list", 10 + page, normal);
    // A failed page ends the paging but keeps the models gathered so far; only the end of the
    // whole reading is passed on.
    if (!answer) {
      if (answer.error().message == kMetadataTimedOut) return std::unexpected(answer.error());
      break;
    }
    catalog = true;
    const json data = member_or_null(*answer, "data");
    if (data.is_array()) {
      size_t looked = 0;
      for (const json& element : data) {
        // Skipped entries count as well, so a page of 150 is read only up to its hundredth.
        if (looked++ == 100) break;
        json id = member_or_null(element, "model");
        if (!id.is_string()) id = member_or_null(element, "id");
        if (!id.is_string()) continue;
        const std::string& text = id.get_ref<const std::string&>();
        bool control = false;
        for (size_t i = 0; i < text.size(); ++i) {
          const auto c = static_cast<unsigned char>(text[i]);
          // The control characters U+0080 to U+009F are two bytes in UTF-8, 0xC2 and then 0x80 to
          // 0x9F. So C2 85 is refused while C2 A0, a no-break space, passes.
          const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
          control = control || c < 0x20 || c == 0x7F || c1;
        }
        if (text.empty() || text.size() > 179 || control) continue;
        // The hidden test comes first, so a hidden entry is not marked as seen and a later visible
        // one with the same name is still taken.
        if (member_or_null(element, "hidden") == json(true) || !seen.insert(text).second) continue;
        json efforts = json::array();
        const json supported = member_or_null(element, "supportedReasoningEfforts");
        if (supported.is_array())
          for (const json& e : supported) {
            const json effort = member_or_null(e, "reasoningEffort");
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

  // The limits and the usage get 3 s each for the whole answer, not per
  // line: a program that keeps talking without answering is given up on.
  const auto quick = [&] {
    MetadataChannelLimits bounded = normal;
    bounded.deadline = std::min(normal.deadline, std::chrono::steady_clock::now() + 3s);
    return bounded;
  };
  json limits = json::array();
  json account_id = nullptr;
  // A failure here leaves the limits empty and does not end the reading; limitsStatus records
  // whether the call was answered.
  auto rate = call_cli_metadata_method(json::object(), input_fd, lines, "account/rateLimits/read", 3, quick());
  if (rate && rate->is_object()) {
    account_id = member_or_null(*rate, "accountId");
    std::vector<json> entries;
    // The map by limit id is preferred, up to 32 entries; the single object is used only when
    // there is no such map.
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
                        {"primary", normalize_rate_limit_window(member_or_null(entry, "primary"))},
                        {"secondary", normalize_rate_limit_window(member_or_null(entry, "secondary"))},
                        {"reached", short_text(entry, "rateLimitReachedType")}});
  }
  json activity = nullptr;
  if (auto usage = call_cli_metadata_method(json::object(), input_fd, lines, "account/usage/read", 30, quick())) {
    const json summary = member_or_null(*usage, "summary");
    // Negative, fractional and missing counts become null, so they cannot pass for a real zero.
    auto count = [&](const char* key) {
      const json v = member_or_null(summary, key);
      return v.is_number_integer() && v.get<std::int64_t>() >= 0 ? v : json(nullptr);
    };
    activity = {{"lifetimeTokens", count("lifetimeTokens")}, {"peakDailyTokens", count("peakDailyTokens")}};
  }
  const json email = member_or_null(account, "email");
  // With neither an email nor an account id the group stays null; a digest of two nulls would be
  // the same for every unknown account.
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

}  // namespace velmar::accounts
