/*
 * Carries a user's own Codex configuration over into a run's separate Codex home. The user's
 * config.toml is read into a filtered setup of marketplaces, plugins and tool servers. Ordinary
 * values of that setup become `section.name.key=value` entries, while secret server keys are left
 * out of those and merged into the run's own config.toml instead. One key test decides both sides
 * of that split.
 */
#include "accounts/codex_setup.h"

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "accounts/text_utils.h"

namespace velmar::accounts {
namespace fs = std::filesystem;
namespace {

// An empty file succeeds with empty text, because only the input stream is checked: copying no
// characters marks the output buffer as failed, not the input. On failure `out` keeps its former
// value.
bool read_text(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  out = buffer.str();
  return true;
}

std::optional<toml::table> parse_toml(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string toml_string(std::string_view s) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
  // negative chars they would fall under the control-character test and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A key made of letters, digits, "-" and "_" stays bare. Any other, such as "a.b", is quoted,
// since a bare dot would mean a nested table. An empty key is quoted too.
std::string toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key)
    if (!is_ascii_alnum(c) && c != '-' && c != '_') bare = false;
  return bare ? std::string(key) : toml_string(key);
}

template <typename T>
std::string stream_text(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace

bool is_setup_entry_name(std::string_view text) { return is_plain_id(text, 100); }

// Returns copies, so the result outlives the parsed document. Entries that are not tables are
// skipped, and a missing section gives an empty list.
std::vector<std::pair<std::string, toml::table>> toml_table_entries(const toml::table& document, std::string_view key) {
  std::vector<std::pair<std::string, toml::table>> out;
  const toml::table* section = document[key].as_table();
  if (!section) return out;
  for (auto&& [name, value] : *section)
    if (const toml::table* t = value.as_table()) out.emplace_back(std::string(name.str()), *t);
  return out;
}

UserCodexSetup read_user_codex_setup(const fs::path& codex_home) {
  UserCodexSetup setup;
  std::string text;
  // A missing file is treated as an empty document and so gives an empty setup, the same result as
  // text that does not parse.
  if (!read_text(codex_home / "config.toml", text)) text.clear();
  auto document = parse_toml(text);
  if (!document) return setup;

  for (auto& [name, table] : toml_table_entries(*document, "marketplaces"))
    if (is_setup_entry_name(name)) setup.marketplaces.emplace_back(std::move(name), std::move(table));

  for (auto& [key, table] : toml_table_entries(*document, "plugins")) {
    const size_t at = key.find('@');
    if (at == std::string::npos) continue;
    const std::string plugin = key.substr(0, at), marketplace = key.substr(at + 1);
    if (!is_setup_entry_name(plugin) || !is_setup_entry_name(marketplace)) continue;
    const auto enabled = table["enabled"].value<bool>();
    // A plugin must say `enabled = true` itself; a missing or non-boolean value leaves it out.
    // Servers below work the other way round and stay unless they say false.
    if (!table["enabled"].is_boolean() || !enabled || !*enabled) continue;
    if (marketplace == "openai-bundled") continue;
    // "x@openai-curated" is kept as "x@openai-curated-remote". If the user also lists that second
    // name right after it, the comparison with the last kept entry avoids adding it twice.
    std::string kept = marketplace == "openai-curated" ? plugin + "@openai-curated-remote" : key;
    if (!setup.plugins.empty() && setup.plugins.back() == kept) continue;
    setup.plugins.push_back(std::move(kept));
  }

  for (auto& [name, table] : toml_table_entries(*document, "mcp_servers")) {
    if (!is_setup_entry_name(name)) continue;
    if (table["enabled"].is_boolean() && !table["enabled"].value_or(true)) continue;
    // Velmar sets CODEX_HOME for its own runs; a server that overrides it would escape the run's home.
    if (const toml::table* env = table["env"].as_table(); env && env->contains("CODEX_HOME")) continue;
    setup.mcp_servers.emplace_back(std::move(name), std::move(table));
  }
  return setup;
}

// Writes a value as TOML on one line, nesting arrays and inline tables by recursion, so that it
// fits after the equals sign of a single entry. A table with a = 1 becomes `{ a = 1 }` and an
// empty one `{}`.
std::string toml_value_text(const toml::node& node) {
  if (auto s = node.as_string()) return toml_string(s->get());
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
  if (auto f = node.as_floating_point()) {
    const double v = f->get();
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", v);
    // A whole number may print without a point, and "3" would read back as an integer; "3.0" keeps
    // it a float. Text with an exponent is a float already.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
  }
  if (auto d = node.as_date()) return stream_text(d->get());
  if (auto t = node.as_time()) return stream_text(t->get());
  if (auto dt = node.as_date_time()) return stream_text(dt->get());
  if (auto a = node.as_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& element : *a) {
      out += first ? "" : ", ";
      first = false;
      out += toml_value_text(element);
    }
    return out + "]";
  }
  if (auto t = node.as_table()) {
    std::string out = "{";
    bool first = true;
    for (auto&& [k, v] : *t) {
      out += first ? " " : ", ";
      first = false;
      out += toml_key(k.str()) + " = " + toml_value_text(v);
    }
    return out + (first ? "}" : " }");
  }
  return "\"\"";
}

// The entry list leaves these keys out, while the two secret writers take nothing else. A key
// added here therefore moves from the list to the file in one step.
bool is_secret_setup_key(std::string_view key) {
  return key == "env" || key == "http_headers" || key == "bearer_token";
}

std::vector<std::string> list_user_setup_entries(const UserCodexSetup& setup) {
  std::vector<std::string> out;
  auto add_section = [&](std::string_view section, const std::vector<std::pair<std::string, toml::table>>& entries,
                         bool drop_secrets) {
    for (const auto& [name, table] : entries) {
      for (auto&& [key, value] : table) {
        const std::string_view k = key.str();
        // Only server entries lose their secret keys; marketplace entries are listed with any key
        // that passes the name test.
        if (!is_setup_entry_name(k) || (drop_secrets && is_secret_setup_key(k))) continue;
        out.push_back(fmt::format("{}.{}.{}={}", section, name, k, toml_value_text(value)));
      }
    }
  };
  add_section("marketplaces", setup.marketplaces, false);
  add_section("mcp_servers", setup.mcp_servers, true);
  return out;
}

// Gives the secret keys as TOML text, one section per server. A server without such keys adds no
// section.
std::string user_setup_secret_config(const UserCodexSetup& setup) {
  std::string out;
  for (const auto& [name, table] : setup.mcp_servers) {
    std::string body;
    for (auto&& [key, value] : table) {
      const std::string_view k = key.str();
      if (is_secret_setup_key(k)) body += std::string(k) + " = " + toml_value_text(value) + "\n";
    }
    if (!body.empty()) out += "[mcp_servers." + name + "]\n" + body + "\n";
  }
  return out;
}

// Merges the secret keys into the run's configuration and replaces the file in one step. Other
// settings already there are kept, and a missing file starts from an empty document.
Result<void> write_user_setup_secrets(const fs::path& run_codex_home, const UserCodexSetup& setup) {
  const fs::path target = run_codex_home / "config.toml";
  toml::table document;
  std::string existing;
  if (read_text(target, existing)) {
    auto parsed = parse_toml(existing);
    // Text that does not parse stops the work, since writing on would replace the whole file and
    // lose its contents.
    if (!parsed) return fail("Cannot prepare the Codex configuration");
    document = std::move(*parsed);
  }
  for (const auto& [name, table] : setup.mcp_servers) {
    for (auto&& [key, value] : table) {
      if (!is_secret_setup_key(key.str())) continue;
      // Tables are created only once a secret key needs them, so a setup without secrets adds no
      // empty sections. Later keys reuse the same table, which keeps the server's other settings.
      if (!document["mcp_servers"].is_table()) document.insert_or_assign("mcp_servers", toml::table{});
      toml::table& servers = *document["mcp_servers"].as_table();
      if (!servers[name].is_table()) servers.insert_or_assign(name, toml::table{});
      servers[name].as_table()->insert_or_assign(key.str(), value);
    }
  }
  std::ostringstream formatted;
  formatted << toml::toml_formatter(document);
  const std::string text = formatted.str();
  // The temporary file sits beside the target because rename replaces a file atomically only
  // within one file system. mkstemp writes the final name into this string, which the rename and
  // the cleanup then use.
  std::string temp = (run_codex_home / ".config.toml.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());  // 0600 from the start
  if (fd < 0) return fail("Cannot prepare the Codex configuration");
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A write may take only part of the text, so the loop goes on from the count so far. An error
    // ends it early, and the length test below notices.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename, so the new name does not come to point at
  // content that was never stored.
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail("Cannot prepare the Codex configuration");
  }
  return {};
}

// A file that cannot be read gives the same empty text as an empty one. Trimming comes before the
// cut, so outer white space does not use up the 24,000 characters.
std::string read_capped_text_file(const fs::path& path) {
  std::string text;
  if (!read_text(path, text)) return {};
  return first_chars(trim_white_space(text), 24000);
}

}  // namespace velmar::accounts
