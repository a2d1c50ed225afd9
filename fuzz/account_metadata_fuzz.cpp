// What the agent programs answer to the metadata readings: the Codex
// app-server's lines (read from a file standing in for its output), Claude
// Code's sign-in, usage and model answers, its usage screen text, and the
// usage windows of each program.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "base/json_limits.h"
#include "fuzz_input.h"
#include "accounts/claude_metadata.h"
#include "accounts/metadata_channel.h"
#include "accounts/usage_limits.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  using nlohmann::json;
  const int out = ::memfd_create("velmar-fuzz-app-server", 0);
  const int in = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out < 0 || in < 0) std::abort();
  if (!data.empty() && ::write(out, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  ::lseek(out, 0, SEEK_SET);
  accounts::CliLineReader lines(out);
  if (auto reading = accounts::read_codex_app_server_metadata(in, lines); reading && !(*reading)["limits"].is_array())
    std::abort();
  ::close(out);
  ::close(in);

  (void)accounts::read_claude_auth_answer(data, 0);
  (void)accounts::read_claude_usage_list(data, 1784116800);
  for (size_t start = 0; start < data.size();) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    if (auto models = accounts::read_claude_model_answer(data.substr(start, end - start)); models && models->size() > 100)
      std::abort();
    start = end + 1;
  }
  for (const char* label : {"Current session:", "Current week (all models):"}) {
    const json window = accounts::parse_usage_window_text(data, label, 300, 1784116800);
    if (!window.is_null() && !(window["usedPercent"].get<double>() >= 0 && window["usedPercent"].get<double>() <= 100))
      std::abort();
  }
  const json value = parse_outside_json(data);
  if (value.is_discarded()) return;
  (void)accounts::normalize_rate_limit_window(value);
  (void)accounts::antigravity_limit_entry(value);
  json observation = {{"status", "reported"}, {"limitsStatus", "not-reported"}, {"limits", value}};
  accounts::merge_observation_limits(observation, {{"limits", value}, {"observedAt", 1}});
}
