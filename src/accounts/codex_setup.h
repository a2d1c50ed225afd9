#pragma once
// The user's own Codex setup (plugin marketplaces, plugins, tool servers in
// <home>/config.toml), read without ever writing that file, and turned into
// "-c" overrides for a Codex run.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "base/error.h"

namespace velmar::accounts {

struct UserCodexSetup {
  std::vector<std::pair<std::string, toml::table>> marketplaces;
  std::vector<std::string> plugins;
  std::vector<std::pair<std::string, toml::table>> mcp_servers;
};

// Never fails: a missing or broken file gives an empty setup.
UserCodexSetup read_user_codex_setup(const std::filesystem::path& codex_home);

// The most of a Codex config.toml read for the model providers it names.
inline constexpr size_t kMaxProviderConfigBytes = 1u << 20;

// The sub-tables under a top-level key, in key order.
std::vector<std::pair<std::string, toml::table>> toml_table_entries(const toml::table& document, std::string_view key);

// 1 to 100 bytes of ASCII letters, digits, "-" or "_".
bool is_setup_entry_name(std::string_view text);

// A value in TOML value syntax on one line: texts as escaped basic strings,
// tables inline. No quote or line break in a value can end it early.
std::string toml_value_text(const toml::node& node);

// Keys of a tool server that carry secrets (its environment and HTTP
// headers). They never go on a command line, where every local user can
// read them; the run gets them through a private config file instead.
bool is_secret_setup_key(std::string_view key);

// "section.name.key=value" overrides for "-c", secret keys left out.
std::vector<std::string> list_user_setup_entries(const UserCodexSetup& setup);

// The tool servers' secret keys as a TOML document ([mcp_servers.<name>]
// tables), empty when there are none.
std::string user_setup_secret_config(const UserCodexSetup& setup);

// Merges the secret keys into the config.toml of the run's own Codex home
// (never the user's), written 0600 through a private temporary file.
Result<void> write_user_setup_secrets(const std::filesystem::path& run_codex_home, const UserCodexSetup& setup);

// The file's text, trimmed, at most 24000 characters; empty on any failure.
std::string read_capped_text_file(const std::filesystem::path& path);

}  // namespace velmar::accounts
