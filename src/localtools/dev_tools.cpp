/*
 * Carries out one developer action on a project folder: open it in a terminal, the file manager or
 * an editor, or collect its git state as JSON. run_dev_tools resolves and checks the folder before
 * it looks at the action. For git, git_state issues several calls through run_git_in_folder, which
 * first lists the configured filter drivers and then runs the wanted command with those drivers
 * overridden through the environment. The list has to come first, since a driver that is not known
 * by name cannot be switched off. Both steps start from git_spec, so they share the same
 * restrictions and deadline.
 */
#include "localtools/dev_tools.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"
#include "localtools/local_tools.h"
#include "platform/process.h"
#include "platform/system_open.h"

namespace velmar::localtools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A final newline adds no empty line, while an empty line in the middle is kept: "a\r\nb\n" gives
// "a" and "b". The results are views, so `text` must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The whole token has to be a number: "7" and "+7" give 7, while "", "-1", "7x" and a value beyond
// 64 bits give nothing.
std::optional<uint64_t> unsigned_token(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || token.empty()) return std::nullopt;
  return value;
}

// Expects an absolute folder; run_dev_tools passes a canonical one.
Result<json> open_in_vscode(const fs::path& folder) {
  auto code = find_on_search_path("code");
  if (!code) return fail("VS Code is not installed");
  platform::ProcessSpec spec;
  spec.program = code->string();
  // An absolute path cannot be taken for an option.
  spec.args = {"--new-window", folder.string()};
  spec.timeout = std::chrono::seconds(30);
  spec.ends_with_velmar = false;
  auto ran = platform::run_process(spec);
  if (!ran || !ran->succeeded()) return fail("VS Code is not installed");
  return json{{"ok", true}};
}

}  // namespace

namespace {

// A repository may name more filter drivers than this only to hide one.
constexpr size_t kFilterDriverLimit = 256;

// git -C <folder> with everything off that would run a program the
// repository's configuration names: the file-system monitor, hooks, the SSH
// program, external diffs and signature checks.
platform::ProcessSpec git_spec(const fs::path& folder, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = "git";
  // These are options of git itself and must stand before the subcommand, so `args` has to begin
  // with the subcommand. Values given with -c take precedence over the repository's configuration
  // files. Without optional locks, a status call does not write a refreshed index and so does not
  // get in the way of another git at work.
  spec.args = {"-C", folder.string(), "--no-optional-locks", "-c", "core.fsmonitor=false",
               "-c", "core.hooksPath=/dev/null", "-c", "core.sshCommand=", "-c", "diff.external=",
               "-c", "log.showSignature=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  platform::Environment env = platform::current_environment();
  // Makes git fail instead of waiting for credentials on a terminal nobody is watching.
  env.insert_or_assign("GIT_TERMINAL_PROMPT", std::string("0"));
  // An inherited count would bring in configuration pairs from the parent's environment. Without
  // the count git ignores leftover GIT_CONFIG_KEY_n variables.
  env.erase("GIT_CONFIG_COUNT");
  spec.environment = std::move(env);
  spec.timeout = kDevGitDeadline;
  return spec;
}

// The names of the filter drivers the configuration defines (the
// repository's own included), each once; none when git cannot list them or
// there are too many.
std::optional<std::vector<std::string>> configured_filters(const fs::path& folder) {
  // Reading the configuration does not touch the work tree, so this call can run before the
  // drivers are overridden. With -z the keys are separated by NUL, so spaces in a driver name do
  // no harm.
  auto out = platform::run_process(git_spec(folder, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."}));
  if (!out || out->timed_out || out->term_signal != 0) return std::nullopt;
  std::vector<std::string> names;
  if (out->exit_code == 1) return names;  // no filter configured
  if (out->exit_code != 0) return std::nullopt;
  std::string_view rest = out->standard_output;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    const std::string_view key = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // filter.<name>.<variable>; the name may itself hold dots.
    const size_t last = key.rfind('.');
    // "filter." is seven bytes long. "filter.a.b.clean" has its last dot at 10 and gives the name
    // "a.b"; "filter.clean" has it at 6 and names no driver.
    if (!key.starts_with("filter.") || last == std::string_view::npos || last <= 7) continue;
    std::string name(key.substr(7, last - 7));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    // Gives up instead of returning a shortened list, because a driver left off the list would
    // stay active.
    if (names.size() > kFilterDriverLimit) return std::nullopt;
  }
  return names;
}

}  // namespace

std::optional<std::string> run_git_in_folder(const fs::path& folder, const std::vector<std::string>& args) {
  // Reading the work tree can pass file contents through the configured
  // filter drivers: each one is emptied for this call. The names travel in
  // GIT_CONFIG_* variables, where any character of a name stays its own.
  auto filters = configured_filters(folder);
  // The command is not run at all when the drivers are unknown. The listing and the command each
  // have their own deadline, so one call can take up to twice kDevGitDeadline.
  if (!filters) return std::nullopt;
  platform::ProcessSpec spec = git_spec(folder, args);
  size_t count = 0;
  auto set = [&](const std::string& key, const std::string& value) {
    spec.environment->insert_or_assign("GIT_CONFIG_KEY_" + std::to_string(count), key);
    spec.environment->insert_or_assign("GIT_CONFIG_VALUE_" + std::to_string(count), value);
    ++count;
  };
  for (const std::string& name : *filters) {
    // Each driver uses four pairs, so two drivers fill indexes 0 to 7 and the count becomes 8. The
    // "required" setting is turned off too, because git treats a required filter without a command
    // as an error.
    for (const char* variable : {"clean", "smudge", "process"}) set("filter." + name + "." + variable, "");
    set("filter." + name + ".required", "false");
  }
  // Git reads only as many pairs as this count says, so it is set after the loop; without it the
  // overrides would have no effect.
  spec.environment->insert_or_assign("GIT_CONFIG_COUNT", std::to_string(count));
  auto out = platform::run_process(spec);
  if (!out || !out->succeeded()) return std::nullopt;
  std::string text = utf8_lossy(out->standard_output);
  // Only the end is trimmed. A leading space is a status column in porcelain output, and losing it
  // would shift the first path by one character.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text;
}

json git_state(const fs::path& folder) {
  auto branch = run_git_in_folder(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  // Whatever makes this first call fail is reported as no repository. Failures of the later calls
  // just leave their own part empty or null.
  if (!branch) return json{{"repo", false}};
  json changes = json::array();
  if (auto status = run_git_in_folder(folder, {"status", "--porcelain=v1", "--ignore-submodules=dirty"})) {
    auto lines = split_lines(*status);
    if (lines.size() > kPorcelainLineLimit) lines.resize(kPorcelainLineLimit);
    for (std::string_view line : lines) {
      // A line is two status columns, a space and the path, so four characters are the minimum. "
      // M src/a.c" gives the status "M" and the path "src/a.c".
      if (line.size() < 4) continue;
      std::string code(trim_unicode(line.substr(0, 2)));
      changes.push_back({{"status", code}, {"path", std::string(line.substr(3))}});
    }
  }
  // Null says that no comparison with an upstream was possible, which is different from a count of
  // 0.
  json ahead = nullptr, behind = nullptr;
  if (auto counts = run_git_in_folder(folder, {"rev-list", "--left-right", "--count", "@{u}...HEAD"})) {
    std::vector<std::string_view> tokens;
    std::string_view rest = *counts;
    while (!rest.empty()) {
      size_t start = rest.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t\r\n");
      tokens.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (tokens.size() >= 2) {
      // The upstream stands on the left of the range, so the first number counts commits that only
      // it has. "2" and "5" mean 2 behind and 5 ahead.
      behind = unsigned_token(tokens[0]).value_or(0);
      ahead = unsigned_token(tokens[1]).value_or(0);
    }
  }
  json commits = json::array();
  // The control character 0x1f separates the fields, so spaces, tabs and punctuation in a subject
  // do not split it.
  if (auto log = run_git_in_folder(folder, {"log", "-5", "--pretty=format:%h\x1f%s\x1f%cr"})) {
    for (std::string_view line : split_lines(*log)) {
      size_t a = line.find('\x1f');
      if (a == std::string_view::npos) continue;
      size_t b = line.find('\x1f', a + 1);
      if (b == std::string_view::npos) continue;
      size_t c = line.find('\x1f', b + 1);
      commits.push_back({{"hash", std::string(line.substr(0, a))},
                         {"subject", std::string(line.substr(a + 1, b - a - 1))},
                         {"when", std::string(line.substr(b + 1, c == std::string_view::npos ? c : c - b - 1))}});
    }
  }
  return json{{"repo", true}, {"branch", *branch}, {"ahead", ahead}, {"behind", behind},
              {"changes", changes}, {"commits", commits}};
}

Result<json> run_dev_tools(std::string_view action, std::string_view folder_text) {
  const std::string trimmed(trim_unicode(folder_text));
  std::error_code ec;
  fs::path folder;
  // System calls end a path at a NUL, so text containing one is not resolved. `folder` then stays
  // empty and fails the directory test below.
  if (!trimmed.empty() && trimmed.find('\0') == std::string::npos) folder = fs::canonical(trimmed, ec);
  if (trimmed.empty() || ec || !fs::is_directory(folder, ec))
    return fail("The project has no folder yet");
  if (action == "terminal") {
    if (!platform::open_terminal_in(folder)) return fail("The program could not be started");
    return json{{"ok", true}};
  }
  if (action == "explorer") {
    if (!platform::open_in_system(folder.string())) return fail("The program could not be started");
    return json{{"ok", true}};
  }
  if (action == "vscode") return open_in_vscode(folder);
  if (action == "git") return git_state(folder);
  return fail("Unknown developer action");
}

}  // namespace velmar::localtools
