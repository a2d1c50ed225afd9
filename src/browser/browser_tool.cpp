/*
 * Installs one pinned npm package into a tools folder, checks that the installed tree is
 * unchanged, and builds the command that runs it. An install lets npm fill a fresh staging folder,
 * checks the result, renames it into the package's place and then writes a manifest of digests
 * beside it. The intact check computes the manifest again and compares it with the stored one.
 * install_mutex lets one install run at a time in this process; background_mutex guards a separate
 * table with the state and back-off of background installs, from which the status answers are
 * made.
 */
#include "browser/browser_tool.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/digest.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "browser/browser_tool_files.h"
#include "platform/cli_dirs.h"
#include "platform/process.h"
#include "platform/system_open.h"

namespace velmar::browser {
namespace {

// Relative to a package folder, so the same check works on the staging folder and on the installed
// one.
constexpr std::string_view kEntry = "node_modules/chrome-devtools-mcp/build/src/bin/chrome-devtools-mcp.js";
// Bounds for tree_manifest: a tree with more entries than this, or more than 512 MiB of file
// bytes, gets no manifest and so never counts as valid.
constexpr size_t kManifestFiles = 20'000;
constexpr uintmax_t kManifestBytes = 512u << 20;

// Held for a whole ensure_installed call, npm's run included.
std::mutex install_mutex;

constexpr std::chrono::seconds kFirstBackoff{60};
constexpr std::chrono::seconds kLongestBackoff{3600};

// The background installations, by tools folder. Leaked on purpose: an
// installation thread may still finish while the process ends.
struct Background {
  // Set before the job is spawned and cleared by the job itself, under background_mutex both
  // times.
  bool running = false;
  int failures = 0;
  std::optional<std::string> last_error;
  // Starts at the clock's epoch, so a folder that has not failed yet is not held back.
  std::chrono::steady_clock::time_point retry_after{};
};
// Guards the table below. It is not held while npm runs, so a status question need not wait for an
// installation.
std::mutex background_mutex;
// Hold background_mutex for as long as the table, or a reference into it, is in use.
std::map<std::string, Background>& backgrounds() {
  static auto* table = new std::map<std::string, Background>();
  return *table;
}

// Doubles once for each failure after the first: 1 gives 60 s, 2 gives 120 s, 6 gives 1920 s. With
// 7 the loop reaches 3840 s and the cap makes it 3600 s. The loop stops at the cap, so a large
// count cannot overflow.
std::chrono::seconds backoff_after(int failures) {
  std::chrono::seconds wait = kFirstBackoff;
  for (int i = 1; i < failures && wait < kLongestBackoff; ++i) wait *= 2;
  return std::min(wait, kLongestBackoff);
}

// Follows symbolic links, and answers false when the path cannot be examined.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// None when the file cannot be opened or is longer than the limit; exactly the limit is accepted.
// The size is tested after each chunk, so an oversized file is given up early and never held
// whole.
std::optional<std::string> read_file(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read normally comes up short and puts the stream in a failed state; gcount still
    // tells how many bytes it brought.
    out.append(buffer, static_cast<size_t>(in.gcount()));
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

bool write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the result. A
  // failed open leaves the stream failed too.
  out.close();
  return static_cast<bool>(out);
}

// Beside the package folder, not in it. The name holds the version, so another pinned version
// looks for a manifest of its own.
fs::path manifest_path(const fs::path& tools) { return tools / (package_folder_name() + ".manifest.json"); }

// The manifest records the lockfile it was installed from, so a new lock
// built into Velmar means a new install.
Json manifest_document(const Json& files) {
  // Used both to write the manifest and to check it, so one comparison covers package, version,
  // lockfile and files.
  return {{"package", std::string(kToolPackage)},
          {"version", std::string(kToolVersion)},
          {"lock", sha256_hex(kToolPackageLock)},
          {"files", files}};
}

void remove_all_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// mkdir fails on a name that exists, so success means a new, empty folder open to this user only.
// It lies inside the tools folder so that the later rename stays on one file system.
Result<fs::path> make_staging(const fs::path& tools) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::path candidate = tools / (".tmp" + random_letters(6));
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
  }
  return fail("Cannot stage the browser tool");
}

// Install steps under the lock; the package folder is intact when it ends well.
Result<void> ensure_installed(const fs::path& node, const fs::path& tools, const NpmInstall& options) {
  // Taken before the intact check: a caller that waited for another's installation then finds its
  // copy and returns without running npm.
  std::lock_guard lock(install_mutex);
  std::error_code ec;
  fs::create_directories(tools, ec);
  // The folder itself decides, not the error code above.
  if (!fs::is_directory(tools, ec)) return fail("Cannot prepare browser tools");
  const fs::path package = package_folder(tools);
  if (browser_tool_intact(tools)) return {};

  VELMAR_TRY(staging, make_staging(tools));
  // Removes the staging folder on every early return below, until keep is set.
  struct Cleanup {
    fs::path path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) remove_all_quietly(path);
    }
  } cleanup{*staging};

  // npm ci needs both files: it installs what the lockfile lists and fails when the two disagree.
  if (!write_file(*staging / "package.json", kToolPackageJson) ||
      !write_file(*staging / "package-lock.json", kToolPackageLock)) {
    return fail("Cannot stage the browser tool");
  }
  VELMAR_TRY_VOID(run_isolated_npm_install(node, tools, *staging, options));
  // npm ending well is not enough. The package is checked and digested while still in staging, so
  // a bad result never displaces what is installed.
  if (!read_browser_tool_package(*staging)) return fail("The browser tool installation did not validate");
  // Paths are recorded relative to the package folder, so this manifest still holds after the
  // rename.
  auto files = tree_manifest(*staging);
  if (!files) return fail("The browser tool installation did not validate");

  struct stat st {};
  // lstat also sees a dangling link at this path. Whatever is there did not pass the intact check;
  // it is moved aside under a unique name, since a folder cannot be renamed onto one that has
  // contents.
  if (::lstat(package.c_str(), &st) == 0) {
    fs::path aside = tools / ("invalid-browser-tool-" + new_uuid());
    fs::rename(package, aside, ec);
    if (ec) return fail("Cannot replace the invalid browser tool cache");
  }
  fs::rename(*staging, package, ec);
  if (ec) return fail("Cannot finish installing browser tools");
  // The staging path has become the package folder, so there is nothing left to remove.
  cleanup.keep = true;
  const std::string manifest = manifest_document(*files).dump();
  const fs::path written = manifest_path(tools);
  // Written under another name and renamed, so a reader never meets half a manifest. If the
  // process ends before the rename, a package without a matching manifest is simply installed
  // again next time.
  const fs::path partial = written.string() + ".part";
  if (!write_file(partial, manifest)) return fail("Cannot finish installing browser tools");
  fs::rename(partial, written, ec);
  if (ec) return fail("Cannot finish installing browser tools");
  return {};
}

bool has_prefix_ci(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  return ascii_lower(name.substr(0, prefix.size())) == ascii_lower(prefix);
}

// The launch description: Node.js on the pinned entry script, pointed at
// the browser.
Result<Json> tool_entry(const fs::path& tools, const char* flag, const std::string& address,
                        const std::vector<std::string>& folders) {
  VELMAR_TRY(node, find_node_for_browser_tool());
  // The path goes into JSON, which holds UTF-8. Replacing bad bytes would name another program, so
  // such a path is refused.
  if (!is_valid_utf8(node->string())) return fail("Browser tool setup failed");
  // The flag and its address are neighbouring arguments; the caller's flag decides whether the
  // address is an HTTP one or a WebSocket endpoint.
  Json args = Json::array({utf8_lossy(entry_script(package_folder(tools)).string()), flag, address,
                           "--no-usage-statistics", "--categoryPerformance=false", "--categoryEmulation=false"});
  // Each folder gets a flag of its own, in the caller's order.
  for (const std::string& folder : folders) {
    args.push_back("--workspace");
    args.push_back(folder);
  }
  return Json{{"command", node->string()},
              {"args", std::move(args)},
              {"env", {{"CHROME_DEVTOOLS_MCP_NO_UPDATE_CHECKS", "1"}, {"CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS", "1"}}}};
}

}  // namespace

std::string package_folder_name() { return std::string(kToolPackage) + "-" + std::string(kToolVersion); }
fs::path package_folder(const fs::path& tools) { return tools / package_folder_name(); }
fs::path entry_script(const fs::path& package) { return package / std::string(kEntry); }

Result<fs::path> find_node_for_browser_tool() {
  // The first folder with a match wins. The path is returned as found, links unresolved;
  // find_npm_script resolves it where it needs to.
  for (const fs::path& folder : platform::cli_search_folders()) {
    const fs::path candidate = folder / "node";
    if (is_regular(candidate)) return candidate;
  }
  return fail(std::string(kNoNode));
}

bool read_browser_tool_package(const fs::path& folder) {
  auto text = read_file(folder / "node_modules/chrome-devtools-mcp/package.json", 1u << 20);
  if (!text) return false;
  const Json doc = parse_outside_json(*text);
  // Text that yields anything but a JSON object counts as no package.
  if (!doc.is_object()) return false;
  auto name = doc.find("name");
  auto version = doc.find("version");
  if (name == doc.end() || !name->is_string() || *name != kToolPackage) return false;
  if (version == doc.end() || !version->is_string() || *version != kToolVersion) return false;
  return is_regular(entry_script(folder));
}

// Keys look like "node_modules/a/index.js". Files and links get an entry, folders do not; the
// sorted map makes the order independent of the walk.
std::optional<Json> tree_manifest(const fs::path& package) {
  const fs::path root = package / "node_modules";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a node_modules that is a link is refused instead
  // of followed.
  if (!fs::is_directory(fs::symlink_status(root, ec)) || ec) return std::nullopt;
  std::map<std::string, std::string> entries;
  uintmax_t total = 0;
  // With no options set, the walk does not descend into linked folders.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(package).generic_string();
    auto status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_symlink(status)) {
      // A link is recorded by its target text, not by what it leads to. The prefix keeps it from
      // ever equalling a file's digest.
      entries[relative] = "link:" + fs::read_symlink(path, ec).generic_string();
      if (ec) return std::nullopt;
    } else if (fs::is_regular_file(status)) {
      auto bytes = read_file(path, kManifestBytes);
      if (!bytes) return std::nullopt;
      total += bytes->size();
      // The limit given to read_file bounds a single file; this one bounds the sum.
      if (total > kManifestBytes) return std::nullopt;
      entries[relative] = sha256_hex(*bytes);
    } else if (!fs::is_directory(status)) {
      return std::nullopt;  // no devices, sockets or pipes in a package
    }
    if (entries.size() > kManifestFiles) return std::nullopt;
  }
  Json files = Json::object();
  // JSON keys must be UTF-8, while file names on disk may be any bytes.
  for (auto& [path, digest] : entries) files[utf8_lossy(path)] = std::move(digest);
  return files;
}

// Goes from cheap to costly: the package's own JSON, the stored manifest, then a digest of every
// file. The last step reads the whole tree, so a call is not free.
bool browser_tool_intact(const fs::path& tools) {
  const fs::path package = package_folder(tools);
  if (!read_browser_tool_package(package)) return false;
  auto stored = read_file(manifest_path(tools), 64u << 20);
  if (!stored) return false;
  const Json recorded = parse_outside_json(*stored);
  auto files = tree_manifest(package);
  // Equality is on the whole document, so an added, missing or changed file fails it, as does a
  // lockfile other than the built-in one.
  return files && recorded.is_object() && recorded == manifest_document(*files);
}

Result<fs::path> find_npm_script(const fs::path& node) {
  const fs::path parent = node.parent_path();
  // For /usr/local/bin/node these are /usr/local/bin/node_modules/npm/bin/npm-cli.js and
  // /usr/local/lib/node_modules/npm/bin/npm-cli.js.
  std::vector<fs::path> candidates = {parent / "node_modules/npm/bin/npm-cli.js",
                                      parent.parent_path() / "lib/node_modules/npm/bin/npm-cli.js"};
  std::error_code ec;
  fs::path linked = fs::canonical(parent / "npm", ec);
  // The script is run by Node.js itself, so a shell wrapper named npm is no use; only a link that
  // ends at a .js file is taken.
  if (!ec && linked.extension() == ".js") candidates.push_back(linked);
  // When node is a link, npm lies near the real program and not near the link.
  fs::path resolved = fs::canonical(node, ec);
  if (!ec) {
    const fs::path up = resolved.parent_path().parent_path();
    candidates.push_back(up / "lib/node_modules/npm/bin/npm-cli.js");
    candidates.push_back(up / "libexec/lib/node_modules/npm/bin/npm-cli.js");
  }
  // Debian keeps npm under /usr/share/nodejs.
  candidates.push_back("/usr/share/nodejs/npm/bin/npm-cli.js");
  for (const fs::path& candidate : candidates) {
    if (is_regular(candidate)) return candidate;
  }
  return fail("npm was not found next to Node.js; repair its installation");
}

std::map<std::string, std::string> scrubbed_npm_environment(const fs::path& staging) {
  std::map<std::string, std::string> env = platform::current_environment();
  for (auto it = env.begin(); it != env.end();) {
    // Holds the name in lower case, so it is compared with lower-case words.
    const std::string upper = ascii_lower(it->first);
    if (has_prefix_ci(it->first, "NPM_CONFIG_") || upper == "node_options" || upper == "node_path") {
      // erase answers the next entry, so the iterator is advanced only in the other branch.
      it = env.erase(it);
    } else {
      ++it;
    }
  }
  // Set after the loop, which would otherwise have erased them again.
  env["NPM_CONFIG_USERCONFIG"] = (staging / "user.npmrc").string();
  env["NPM_CONFIG_GLOBALCONFIG"] = (staging / "global.npmrc").string();
  return env;
}

namespace {

constexpr size_t kNpmrcBytes = 1u << 20;

// One `key = value` line of an npmrc; the key as npm reads it.
std::string npmrc_key(std::string_view line) {
  // " cafile = /x" gives "cafile". A line without an equals sign gives an empty key, and a
  // commented line such as ";cafile=/x" gives ";cafile"; neither matches a key looked for here.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return std::string(trim_unicode(line.substr(0, equals)));
}

// Answers the first value that is not empty, without its matching quotes: prefix = "/usr" gives
// /usr.
std::optional<std::string> npmrc_value(const std::string& text, std::string_view key) {
  for (std::string_view line : split_text(text, '\n')) {
    if (npmrc_key(line) != key) continue;
    std::string_view value = trim_unicode(line.substr(line.find('=') + 1));
    // The length test keeps a lone quote character from serving as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

fs::path system_npmrc(const fs::path& node, const fs::path& npm_script) {
  // npm's own configuration beside it may name the file or the prefix
  // (Debian's names /etc/npmrc).
  const auto builtin = read_file(npm_script.parent_path().parent_path() / "npmrc", kNpmrcBytes);
  if (builtin) {
    // The order of precedence is globalconfig, then prefix, then the PREFIX variable, then the
    // folder above the one that holds node.
    if (auto named = npmrc_value(*builtin, "globalconfig")) return *named;
    if (auto prefix = npmrc_value(*builtin, "prefix")) return fs::path(*prefix) / "etc/npmrc";
  }
  if (const char* prefix = std::getenv("PREFIX"); prefix && *prefix) return fs::path(prefix) / "etc/npmrc";
  std::error_code ec;
  const fs::path real = fs::canonical(node, ec);
  // /usr/bin/node gives /usr/etc/npmrc. If node cannot be resolved, its path is used as given.
  return (ec ? node : real).parent_path().parent_path() / "etc/npmrc";
}

std::string system_npm_network_settings(const fs::path& npmrc) {
  // How to reach a registry through this machine's network, and nothing that
  // changes what is installed or run.
  static constexpr std::string_view kCarried[] = {"cafile", "ca", "ca[]", "proxy", "https-proxy", "noproxy"};
  const auto text = read_file(npmrc, kNpmrcBytes);
  // No readable file means no settings, and the private global file is then written empty.
  if (!text) return {};
  std::string kept;
  for (std::string_view line : split_text(*text, '\n')) {
    // "ca[]" lines do not start with a bracket, so they are not mistaken for a section.
    if (trim_unicode(line).starts_with('[')) break;  // a section's settings are for its own scope
    const std::string key = npmrc_key(line);
    if (std::find(std::begin(kCarried), std::end(kCarried), key) == std::end(kCarried)) continue;
    // The line is copied as it stands, quotes included, because npm will parse it again.
    kept.append(line);
    kept.push_back('\n');
  }
  return kept;
}

Result<void> run_isolated_npm_install(const fs::path& node, const fs::path& tools, const fs::path& staging,
                                      const NpmInstall& options) {
  VELMAR_TRY(script, find_npm_script(node));
  // The private global file replaces the system's, whose certificate
  // authority a registry behind a private CA needs.
  const std::string network = system_npm_network_settings(system_npmrc(node, *script));
  // Both files are written even when empty, because the environment names them. They lie outside
  // node_modules, so the manifest does not list them.
  if (!write_file(staging / "user.npmrc", "") || !write_file(staging / "global.npmrc", network)) {
    return fail("Cannot isolate npm configuration");
  }
  platform::ProcessSpec spec;
  spec.program = node.string();
  // Node.js gets npm's script as its first argument, so no shell takes part. --ignore-scripts
  // keeps the packages' own install scripts from running, and --engine-strict makes npm refuse a
  // Node.js version that a package rules out. The cache lies outside staging, so it outlives a
  // failed attempt.
  spec.args = {script->string(), "ci",          "--ignore-scripts", "--omit=dev",
               "--no-audit",     "--no-fund",   "--engine-strict",  "--registry=" + options.registry,
               "--cache",        (tools / "npm-cache").string()};
  spec.working_directory = staging;
  spec.environment = scrubbed_npm_environment(staging);
  spec.timeout = options.timeout;
  spec.output_limit = 256u << 10;
  auto ran = platform::run_process(spec);
  if (!ran) return fail("Cannot start the first browser tool installation");
  // Asked before the exit status, so that a timeout gets its own message.
  if (ran->timed_out) return fail("Browser tool installation timed out; retry when online");
  if (!ran->succeeded()) return fail("Browser tool installation failed; check Node.js and the network, then retry");
  return {};
}

Result<void> install_browser_tool(const fs::path& tools, const NpmInstall& options) {
  VELMAR_TRY(node, find_node_for_browser_tool());
  return ensure_installed(*node, tools, options);
}

Result<Json> stage_browser_tool(const fs::path& tools, uint16_t port, const std::vector<std::string>& folders,
                                const NpmInstall& options) {
  VELMAR_TRY(node, find_node_for_browser_tool());
  if (!is_valid_utf8(node->string())) return fail("Browser tool setup failed");
  // Runs on the caller's thread and may last as long as npm's timeout; the description is built
  // only after it has succeeded.
  VELMAR_TRY_VOID(ensure_installed(*node, tools, options));
  return tool_entry(tools, "--browserUrl", "http://127.0.0.1:" + std::to_string(port), folders);
}

Result<Json> browser_tool_entry(const fs::path& tools, const std::string& endpoint,
                                const std::vector<std::string>& folders) {
  return tool_entry(tools, "--wsEndpoint", endpoint, folders);
}


bool request_browser_tool_install(const fs::path& tools, const InstallSpawner& spawn, const NpmInstall& options) {
  const std::string key = tools.string();
  {
    std::lock_guard lock(background_mutex);
    Background& entry = backgrounds()[key];
    // The test and the setting of running share one lock, so two callers cannot both start a job
    // for the same folder.
    if (entry.running || std::chrono::steady_clock::now() < entry.retry_after) return false;
    entry.running = true;
  }
  // The lock is released by now: a spawner may run the job at once on this thread, and the job
  // takes the same mutex. The job captures copies because it may outlive the caller's arguments.
  spawn([tools, options, key] {
    auto installed = install_browser_tool(tools, options);
    std::lock_guard lock(background_mutex);
    Background& entry = backgrounds()[key];
    entry.running = false;
    if (installed) {
      // Success forgets earlier failures, so the back-off starts again at one minute.
      entry = Background{};
    } else {
      ++entry.failures;
      entry.last_error = installed.error().message;
      // The count has already been raised, so the first failure waits 60 s.
      entry.retry_after = std::chrono::steady_clock::now() + backoff_after(entry.failures);
    }
  });
  return true;
}

Json browser_tool_status(const fs::path& tools) {
  // The files on disk come before the table, so a copy installed in the foreground counts as well.
  if (browser_tool_intact(tools)) return {{"state", "installed"}};
  if (auto node = find_node_for_browser_tool(); !node) return {{"state", "failed"}, {"message", node.error().message}};
  std::lock_guard lock(background_mutex);
  auto it = backgrounds().find(tools.string());
  // An entry that neither runs nor holds an error is what a success leaves; if that copy has since
  // changed, the tool is missing again.
  if (it == backgrounds().end() || (!it->second.running && !it->second.last_error)) return {{"state", "missing"}};
  const Background& entry = it->second;
  if (entry.running) return {{"state", "installing"}, {"message", std::string(kToolInstalling)}};
  // Rounded up, so 0.2 s left shows as 1; a time already past shows as 0.
  const auto left = std::chrono::ceil<std::chrono::seconds>(entry.retry_after - std::chrono::steady_clock::now());
  return {{"state", "failed"}, {"message", *entry.last_error}, {"retryInSeconds", std::max<int64_t>(0, left.count())}};
}

std::string browser_tool_unready_message(const fs::path& tools) {
  const Json status = browser_tool_status(tools);
  // Only a failure has a text of its own; the other states share the installing text.
  if (status.value("state", "") == "failed") return status.value("message", std::string(kToolInstalling));
  return std::string(kToolInstalling);
}

}  // namespace velmar::browser
