/*
 * Turns an account's method and optional hand-picked path into the program file to run. Without a
 * path, the search walks the platform's folders in order and takes the first regular file with the
 * right name; Claude Code alone has a second source, the desktop app's versioned copies, ranked by
 * version and then by file time. A hand-picked path is resolved through its links first, and the
 * result must carry the program's name or be the launcher that its npm package declares. Gemini
 * CLI takes two files, Node.js and a script, so it has its own lookup.
 */
#include "accounts/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "base/json_limits.h"

#include "base/text.h"
#include "platform/cli_dirs.h"
#include "platform/system_open.h"
#include "accounts/account_records.h"
#include "accounts/text_utils.h"

namespace velmar::accounts {
namespace fs = std::filesystem;
namespace {

// stat follows links, so a link to a program counts as the program, while a dangling link or an
// unreadable path is simply "no".
bool is_regular_file_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Seconds come before nanoseconds in the pair, so comparing two results with ">" orders them by
// time. A failed stat gives nothing rather than a zero time, which would pass for a very old file.
std::optional<std::pair<std::int64_t, std::uint32_t>> modified_time(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
}

// Adds at most one entry, and none when the platform helper reports no file at this path. The
// caller supplies the version numbers because they come from a folder name, not from the program
// file.
void push_candidate(std::vector<CliCandidate>& out, const fs::path& path, std::vector<std::uint64_t> versions) {
  std::vector<platform::CliCandidate> found;
  platform::push_existing_file_candidate(found, path, {});
  if (found.empty()) return;
  out.push_back({std::move(versions), found[0].modified_seconds, found[0].modified_nanos, found[0].path});
}

// The extension rule of names: the text after the last dot of a name that
// does not begin with that dot.
std::string extension_of(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  // "codex.app" gives "app" and "a.tar.gz" gives "gz"; ".app" and a name without a dot give
  // nothing.
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Only codex is tested for; every other method, an empty one included, gives "claude".
std::string program_name_for(std::string_view method) { return method == account_method::codex ? "codex" : "claude"; }

// npm installs the official programs as a launcher named in the package's
// own "bin" table (Codex's "bin/codex.js", Claude Code's "bin/claude.exe")
// behind a `codex`/`claude` link. A resolved file counts as that launcher
// only when the nearest package.json above it is the official package and
// names exactly this file for the program; any other script stays refused.
bool is_official_npm_launcher(const fs::path& canonical, const std::string& program) {
  const std::string_view package = program == "codex" ? "@openai/codex" : "@anthropic-ai/claude-code";
  constexpr std::uintmax_t kMaxManifestBytes = 256 * 1024;
  fs::path dir = canonical.parent_path();
  // For ".../@openai/codex/bin/codex.js" the first step looks in "bin" and the second finds the
  // package's manifest one folder up. The climb covers four folders at most and stops before the
  // root.
  for (int level = 0; level < 4 && !dir.empty() && dir != dir.root_path(); ++level, dir = dir.parent_path()) {
    const fs::path manifest = dir / "package.json";
    if (!is_regular_file_following_links(manifest)) continue;
    std::error_code ec;
    const auto size = fs::file_size(manifest, ec);
    // From here on the nearest manifest decides: a failed check refuses the file instead of
    // climbing on, so an outer package can't vouch for a script inside another one. The size is
    // checked before the buffer of that size is allocated.
    if (ec || size > kMaxManifestBytes) return false;
    std::ifstream in(manifest, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return false;
    const auto json = parse_outside_json(text);
    // contains() has to come before the lookup, since reading a missing key of a const JSON object
    // is undefined.
    if (!json.is_object() || !json.contains("name") || json["name"] != package) return false;
    const auto bin = json.find("bin");
    if (bin == json.end() || !bin->is_object()) return false;
    const auto entry = bin->find(program);
    if (entry == bin->end() || !entry->is_string()) return false;
    // The manifest's path may hold ".." or links, so it is resolved before being compared with the
    // already resolved file; otherwise two spellings of one file would differ.
    const fs::path launcher = fs::weakly_canonical(dir / entry->get<std::string>(), ec);
    return !ec && launcher == canonical;
  }
  return false;
}

std::optional<fs::path> search_program(std::string_view method) {
  const auto home = platform::home_dir();
  const std::string program = program_name_for(method);
  auto folders = platform::cli_search_folders();
  // Folder pass.
  for (const auto& folder : folders) {
    const fs::path candidate = folder / program;
    // Folder order decides here, not version: an older program in an earlier folder wins over a
    // newer one further on.
    if (is_regular_file_following_links(candidate)) return candidate;
  }
  if (method != account_method::claude_code) return std::nullopt;
  // Versioned copies kept by the Claude desktop app.
  if (home) {
    std::vector<CliCandidate> candidates;
    const fs::path root = *home / "Library/Application Support/Claude/claude-code";
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    if (!ec) {
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        // Programs are looked for at two depths, <entry>/claude and <entry>/<inner>/claude. Both
        // take their version from the outer folder, so "2.1.31/<inner>/claude" ranks as 2, 1, 31
        // whatever the inner folder is called.
        const fs::path entry = root / it->path().filename();
        if (!is_folder_following_links(entry)) continue;
        const auto versions = parse_version_numbers(utf8_lossy(it->path().filename().native()));
        push_candidate(candidates, entry / "claude", versions);
        std::error_code sub_ec;
        fs::directory_iterator sub(entry, sub_ec);
        // An entry that can't be listed loses only its inner folders; a program found directly in
        // it is already recorded.
        if (sub_ec) continue;
        for (; sub != end; sub.increment(sub_ec)) {
          if (sub_ec) break;
          const fs::path inner = entry / sub->path().filename();
          if (is_folder_following_links(inner)) push_candidate(candidates, inner / "claude", versions);
        }
      }
      if (!candidates.empty()) return choose_candidate(std::move(candidates));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint64_t> parse_version_numbers(std::string_view name) { return platform::version_numbers(name); }

std::optional<fs::path> choose_candidate(std::vector<CliCandidate> candidates) {
  if (candidates.empty()) return std::nullopt;
  // Versions compare number by number, so 2.1.31 beats 2.1.9, which a text comparison would turn
  // round, and 2.1 ranks below 2.1.0. The sort ascends and is stable, so back() is the best entry
  // and, on a full tie, the one recorded last.
  std::stable_sort(candidates.begin(), candidates.end(), [](const CliCandidate& a, const CliCandidate& b) {
    if (a.versions != b.versions)
      return std::lexicographical_compare(a.versions.begin(), a.versions.end(), b.versions.begin(), b.versions.end());
    if (a.modified_seconds != b.modified_seconds) return a.modified_seconds < b.modified_seconds;
    return a.modified_nanos < b.modified_nanos;
  });
  return candidates.back().path;
}

std::optional<fs::path> find_antigravity_cli() {
  std::vector<fs::path> places = {"/usr/local/bin/agy", "/home/linuxbrew/.linuxbrew/bin/agy"};
  // Without a home folder the two absolute paths and the search folders are still tried.
  if (const auto home = platform::home_dir()) {
    for (const char* rest : {".local/bin/agy", ".agy/bin/agy"}) places.push_back(*home / rest);
  }
  for (const fs::path& folder : platform::cli_search_folders()) places.push_back(folder / "agy");
  for (const fs::path& place : places)
    if (is_regular_file_following_links(place)) return place;
  return std::nullopt;
}

std::optional<fs::path> find_official_cli_candidates(std::string_view method) {
  if (method == account_method::codex || method == account_method::claude_code) return search_program(method);
  if (method == account_method::gemini_cli) {
    auto found = locate_gemini_cli();
    if (!found) return std::nullopt;
    // Only the script is passed on; a caller that also needs the Node.js path has to use
    // locate_gemini_cli itself.
    return found->script;
  }
  return std::nullopt;
}

bool is_codex_release_layout(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(ascii_lower(part.string()));
  // Keeps n - 5 below from wrapping round. "/opt/OpenAI/Codex/bin/x/codex" splits into seven
  // parts, the root being one, and parts 2, 3 and 4 are "openai", "codex" and "bin".
  if (parts.size() < 5) return false;
  const size_t n = parts.size();
  return parts[n - 5] == "openai" && parts[n - 4] == "codex" && parts[n - 3] == "bin";
}

Result<fs::path> resolve_account_executable(const nlohmann::json& account) {
  const std::string method = text_field(account, "method");
  const std::string program = program_name_for(method);
  const std::string executable = text_field(account, "executable");
  if (executable.empty()) {
    if (auto found = find_official_cli_candidates(method)) return *found;
    return fail(program + " was not found. Install the official CLI and select its executable.");
  }
  fs::path chosen(executable);
  // A macOS app is a folder, so picking one means the program inside it; the path built here still
  // goes through the checks below.
  if (ascii_lower(extension_of(chosen)) == "app" && is_folder_following_links(chosen)) {
    chosen = chosen / "Contents" / "Resources" / program;
    if (!is_regular_file_following_links(chosen))
      return fail(
          "This app does not contain the agent program. Install the official Codex or Claude Code program as the "
          "account's guide shows, then leave the field empty");
  }
  // System calls stop reading a path at a NUL byte, so such text could name a different file from
  // the one stored.
  if (executable.find('\0') != std::string::npos) return fail("CLI executable not found");
  std::error_code ec;
  // Links are resolved before the name is checked, so a link called "codex" that leads to
  // "wrapper.sh" is judged as "wrapper.sh".
  const fs::path canonical = fs::canonical(chosen, ec);
  if (ec) return fail("CLI executable not found");
  const std::string last = canonical.filename().string();
  if (last.empty() || (ascii_lower(last) != program && !is_official_npm_launcher(canonical, program)))
    return fail("Select the official codex or claude executable, not a shell wrapper");
  // A path picked inside a Codex release folder can fall behind a later install, so the search
  // result replaces it, but only when strictly newer. On equal times, or if either time can't be
  // read, the user's pick stays.
  if (method == account_method::codex && is_codex_release_layout(canonical)) {
    if (auto found = find_official_cli_candidates("codex")) {
      auto found_time = modified_time(*found);
      auto own_time = modified_time(canonical);
      if (found_time && own_time && *found_time > *own_time) return *found;
    }
  }
  return canonical;
}

Result<GeminiCli> locate_gemini_cli() {
  const auto folders = platform::cli_search_folders();
  std::optional<fs::path> node;
  // The first Node.js found is used for whichever script turns up later; the two need not share a
  // folder.
  for (const auto& folder : folders) {
    if (is_regular_file_following_links(folder / "node")) {
      node = folder / "node";
      break;
    }
  }
  if (!node) return fail("Node.js was not found. Install Node.js, then Gemini CLI.");
  for (const auto& folder : folders) {
    const fs::path gemini = folder / "gemini";
    if (!is_regular_file_following_links(gemini)) continue;
    std::error_code ec;
    const fs::path script = fs::canonical(gemini, ec);
    // The link is resolved because the script is handed to Node.js: a "gemini" that ends at
    // anything but a ".js" file is passed over and the next folder is tried.
    if (ec || extension_of(script) != "js") continue;
    return GeminiCli{*node, script};
  }
  return fail("Gemini CLI was not found. Install it with: npm install -g @google/gemini-cli");
}

}  // namespace velmar::accounts
