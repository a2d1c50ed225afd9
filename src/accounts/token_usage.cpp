/*
 * Turns the JSON usage events of three agent programs into one record of token counts.
 * accumulate_stream_usage fills a UsageAccumulator event by event; finish_usage_snapshot can read
 * it at any point and prefers the counts a program reported for the run to a sum over its
 * messages. In between, counts travel as JSON objects under the same camelCase names the stored
 * record uses, so read_counts serves both. A count that is missing or malformed becomes null,
 * which keeps "unknown" apart from zero.
 */
#include "accounts/token_usage.h"

#include <limits>

#include "base/json_members.h"

namespace velmar::accounts {
namespace {

// Both codex_usage_totals and subtract_codex_baseline walk this list, so a counter added here is
// stored and subtracted alike.
constexpr const char* kCodexCounters[] = {"input_tokens", "cached_input_tokens", "output_tokens",
                                          "reasoning_output_tokens"};

const json* member(const json& object, std::string_view key) { return json_member(object, key); }

json field(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v ? unsigned_or_null(*v) : json(nullptr);
}

bool text_equals(const json& object, std::string_view key, std::string_view expected) {
  const json* v = member(object, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Goes through unsigned_or_null, so a negative number, a fraction or a string reads as absent and
// the get cannot throw.
std::optional<std::uint64_t> count_of(const json& object, std::string_view key) {
  const json v = field(object, key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

// The counts of a usage object, in its stored names.
void read_counts(const json& usage, TokenUsage& out) {
  out.input_tokens = count_of(usage, "inputTokens");
  out.output_tokens = count_of(usage, "outputTokens");
  out.cache_read_tokens = count_of(usage, "cacheReadTokens");
  out.cache_write_tokens = count_of(usage, "cacheWriteTokens");
  out.reasoning_tokens = count_of(usage, "reasoningTokens");
  out.total_tokens = count_of(usage, "totalTokens");
  const json* included = member(usage, "cacheIncludedInInput");
  // Anything but a JSON true, a missing member included, counts as false.
  out.cache_included_in_input = included && included->is_boolean() && included->get<bool>();
}

// One unknown part makes the sum unknown, since a total without it would look exact but be too
// low.
json checked_sum(std::initializer_list<json> parts) {
  std::uint64_t total = 0;
  for (const auto& p : parts) {
    if (p.is_null()) return nullptr;
    const auto v = p.get<std::uint64_t>();
    // Compares with the room left before adding, because unsigned addition would wrap around
    // silently. A sum that does not fit gives null.
    if (v > std::numeric_limits<std::uint64_t>::max() - total) return nullptr;
    total += v;
  }
  return total;
}

json optional_count(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// The unsigned test comes first: is_number_integer is also true for unsigned values, and one above
// the signed range would turn negative in the int64 read. Fractions and non-numbers end as null.
json unsigned_or_null(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return nullptr;
}

json usage_object_to_token_usage(std::string_view method, const json& usage) {
  const bool codex = method == "codex";
  json out = json::object();
  out["inputTokens"] = field(usage, "input_tokens");
  out["outputTokens"] = field(usage, "output_tokens");
  out["cacheReadTokens"] = field(usage, codex ? "cached_input_tokens" : "cache_read_input_tokens");
  out["cacheWriteTokens"] = codex ? json(nullptr) : field(usage, "cache_creation_input_tokens");
  out["reasoningTokens"] = field(usage, "reasoning_output_tokens");
  // Codex counts cached tokens inside its input, so adding them again would count them twice:
  // input 100 with 80 cached and output 10 make 110. Claude Code counts them apart: input 20,
  // output 10, cache read 80 and cache write 5 make 115.
  out["totalTokens"] = codex ? checked_sum({out["inputTokens"], out["outputTokens"]})
                             : checked_sum({out["inputTokens"], out["outputTokens"], out["cacheReadTokens"],
                                            out["cacheWriteTokens"]});
  out["cacheIncludedInInput"] = codex;
  return out;
}

// A later report replaces the earlier one and is not added to it. An event of the wrong type or
// shape returns false and leaves the counts as they were.
bool accumulate_stream_usage(UsageAccumulator& acc, std::string_view method, const json& event) {
  if (method != "codex" && method != "gemini-cli" && method != "claude-code") return false;
  const json* type_value = member(event, "type");
  if (!type_value || !type_value->is_string()) return false;
  const std::string& type = type_value->get_ref<const std::string&>();

  if (method == "codex") {
    if (type != "turn.completed") return false;
    const json* usage = member(event, "usage");
    if (!usage || !usage->is_object()) return false;
    acc.reported_usage = usage_object_to_token_usage("codex", *usage);
    return true;
  }
  if (method == "gemini-cli") {
    if (type == "init") {
      const json* model = member(event, "model");
      // An init event without a model name clears an earlier one. It still returns false, because
      // only the model changed and no count did.
      acc.actual_model = model && model->is_string() ? std::optional(model->get<std::string>()) : std::nullopt;
      return false;
    }
    if (type != "result") return false;
    const json* stats = member(event, "stats");
    if (!stats || !stats->is_object()) return false;
    acc.reported_usage = json{{"inputTokens", field(*stats, "input_tokens")},
                              {"outputTokens", field(*stats, "output_tokens")},
                              {"cacheReadTokens", field(*stats, "cached")},
                              {"cacheWriteTokens", nullptr},
                              {"reasoningTokens", nullptr},
                              {"totalTokens", field(*stats, "total_tokens")},
                              {"cacheIncludedInInput", true}};
    return true;
  }
  // claude-code
  if (type == "assistant") {
    const json* message = member(event, "message");
    if (!message) return false;
    const json* id = member(*message, "id");
    const json* usage = member(*message, "usage");
    if (!id || !id->is_string() || !usage || !usage->is_object()) return false;
    // Keyed by message id, so a message that appears in several events is counted once, with its
    // latest usage. Two events for one id with input 10 each leave 10, not 20.
    acc.message_usage[id->get<std::string>()] = usage_object_to_token_usage("claude-code", *usage);
    return true;
  }
  if (type == "system") {
    if (!text_equals(event, "subtype", "init")) return false;
    const json* model = member(event, "model");
    acc.actual_model = model && model->is_string() ? std::optional(model->get<std::string>()) : std::nullopt;
    return false;
  }
  if (type != "result") return false;
  const json* usage = member(event, "usage");
  if (!usage || !usage->is_object()) return false;
  acc.reported_usage = usage_object_to_token_usage("claude-code", *usage);
  // After a result with usage, models is an object even when modelUsage is missing; before that it
  // is null.
  json models = json::object();
  if (const json* per_model = member(event, "modelUsage"); per_model && per_model->is_object()) {
    // At most 32 models are kept, which bounds the stored record; with more, the first names in
    // byte order win.
    size_t taken = 0;
    // nlohmann keeps object members in ascending byte order of their names.
    for (auto it = per_model->begin(); it != per_model->end() && taken < 32; ++it, ++taken) {
      models[it.key()] = json{{"inputTokens", field(it.value(), "inputTokens")},
                              {"outputTokens", field(it.value(), "outputTokens")},
                              {"cacheReadTokens", field(it.value(), "cacheReadInputTokens")},
                              {"cacheWriteTokens", field(it.value(), "cacheCreationInputTokens")}};
    }
  }
  acc.models = std::move(models);
  return true;
}

// Only reads the accumulator, so it may be called during the run and again later. Without a
// reported usage, the messages seen so far give a "partial" record in which output, reasoning and
// total tokens stay absent.
std::optional<TokenUsage> finish_usage_snapshot(const UsageAccumulator& acc, std::string_view method) {
  TokenUsage out;
  if (acc.reported_usage) {
    read_counts(*acc.reported_usage, out);
    out.coverage = "complete";
  } else if (acc.message_usage.empty()) {
    return std::nullopt;
  } else {
    // Messages lacking the count are passed over, and the result is absent only if none has it.
    // Unlike checked_sum, an overflow stops at the largest 64-bit value instead of giving null.
    auto sum = [&](std::string_view key) -> std::optional<std::uint64_t> {
      std::optional<std::uint64_t> total;
      for (const auto& [id, usage] : acc.message_usage) {
        if (auto v = count_of(usage, key)) {
          const std::uint64_t base = total.value_or(0);
          total = *v > std::numeric_limits<std::uint64_t>::max() - base ? std::numeric_limits<std::uint64_t>::max()
                                                                        : base + *v;
        }
      }
      return total;
    };
    out.input_tokens = sum("inputTokens");
    out.cache_read_tokens = sum("cacheReadTokens");
    out.cache_write_tokens = sum("cacheWriteTokens");
    out.cache_included_in_input = false;
    out.coverage = "partial";
  }
  out.schema_version = 1;
  out.source = std::string(method) + " official CLI";
  out.actual_model = acc.actual_model;
  out.models = acc.models;
  return out;
}

// Absent counts are written as null, so the keys are there in every record, and read_counts turns
// null back into absent.
json to_json(const TokenUsage& u) {
  return json{{"inputTokens", optional_count(u.input_tokens)},
              {"outputTokens", optional_count(u.output_tokens)},
              {"cacheReadTokens", optional_count(u.cache_read_tokens)},
              {"cacheWriteTokens", optional_count(u.cache_write_tokens)},
              {"reasoningTokens", optional_count(u.reasoning_tokens)},
              {"totalTokens", optional_count(u.total_tokens)},
              {"cacheIncludedInInput", u.cache_included_in_input},
              {"schemaVersion", u.schema_version},
              {"source", u.source},
              {"coverage", u.coverage},
              {"actualModel", u.actual_model ? json(*u.actual_model) : json(nullptr)},
              {"models", u.models}};
}

std::optional<TokenUsage> token_usage_from_json(const json& v) {
  const json* version = member(v, "schemaVersion");
  // The type is tested before the get, which would throw on a string.
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
  TokenUsage u;
  // Malformed members do not reject the record: a bad count becomes absent, and a source or
  // coverage that is not a string stays empty.
  read_counts(v, u);
  if (const json* s = member(v, "source"); s && s->is_string()) u.source = s->get<std::string>();
  if (const json* c = member(v, "coverage"); c && c->is_string()) u.coverage = c->get<std::string>();
  if (const json* m = member(v, "actualModel"); m && m->is_string()) u.actual_model = m->get<std::string>();
  if (const json* m = member(v, "models"); m) u.models = *m;
  return u;
}

// Takes the event as Codex sent it, before subtract_codex_baseline: these session totals are the
// next run's baseline, and reduced ones would make that run look too large. Unreadable counters
// are left out.
json codex_usage_totals(const json& event) {
  json out = json::object();
  const json* usage = member(event, "usage");
  if (!usage || !usage->is_object()) return out;
  for (const char* key : kCodexCounters) {
    const json v = field(*usage, key);
    if (!v.is_null()) out[key] = v;
  }
  return out;
}

json subtract_codex_baseline(const json& event, const json& baseline) {
  // Works on a copy, so the caller's event keeps its session totals.
  json out = event;
  if (!baseline.is_object() || !out.is_object()) return out;
  auto usage = out.find("usage");
  if (usage == out.end() || !usage->is_object()) return out;
  for (const char* key : kCodexCounters) {
    const json now = field(*usage, key), before = field(baseline, key);
    // A counter missing on either side stays as it is. With both, 150 now and 100 before leave 50;
    // the a > b test below keeps a smaller new value from wrapping around to a huge number.
    if (now.is_null() || before.is_null()) continue;
    const auto a = now.get<std::uint64_t>(), b = before.get<std::uint64_t>();
    (*usage)[key] = a > b ? a - b : 0;
  }
  return out;
}

}  // namespace velmar::accounts
