// Build-time generator of the embedded asset set: every file under a folder
// becomes one Brotli stream in a perfect-hash table, with the CSP hash
// sources of the script files and of each page's inline scripts, written out
// as one C++ source file.
//
//   embed_assets <folder> <output.cpp> <qualified function name>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/perfect_hash.h"

namespace fs = std::filesystem;
using velmar::gtk::Displacement;
using velmar::gtk::perfect_hash;
using velmar::gtk::perfect_hash_slot;

namespace {

struct Asset {
  std::string key;
  std::string contents;
  std::string compressed;
};

struct Table {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_to_index;  // slot -> input index
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string hash_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + b64 + "'";
}

// The contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string text = lower(html);
  std::size_t pos = 0;
  while ((pos = text.find("<script", pos)) != std::string::npos) {
    const char after = pos + 7 < text.size() ? text[pos + 7] : '>';
    if (!(after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '/')) {
      pos += 7;
      continue;
    }
    const std::size_t tag_end = text.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = text.substr(pos, tag_end - pos);
    const std::size_t close = text.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                         tag.find("\nsrc=") != std::string::npos;
    if (!has_src) {
      std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      if (!body.empty()) scripts.push_back(std::move(body));
    }
    pos = close + 8;
  }
  return scripts;
}

std::optional<Table> try_build(const std::vector<std::string>& keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 4) / 5);
  std::vector<velmar::gtk::PerfectHash> hashes;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(perfect_hash(seed, keys[i]));
    members[hashes.back().g % buckets].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  for (std::size_t i = 0; i < buckets; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  Table table{seed, std::vector<Displacement>(buckets, Displacement{0, 0}), std::vector<std::size_t>(n, SIZE_MAX)};
  std::vector<std::size_t> generation(n, 0);
  std::size_t current = 0;
  std::vector<std::size_t> slots;
  for (std::size_t bucket : order) {
    if (members[bucket].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++current;
        slots.clear();
        bool ok = true;
        for (std::size_t member : members[bucket]) {
          const std::size_t slot = perfect_hash_slot(hashes[member], Displacement{d1, d2}, n);
          if (table.slot_to_index[slot] != SIZE_MAX || generation[slot] == current) {
            ok = false;
            break;
          }
          generation[slot] = current;
          slots.push_back(slot);
        }
        if (!ok) continue;
        table.displacements[bucket] = Displacement{d1, d2};
        for (std::size_t k = 0; k < slots.size(); ++k) table.slot_to_index[slots[k]] = members[bucket][k];
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return table;
}

Table build_table(const std::vector<std::string>& keys) {
  for (std::uint64_t seed = 0x76656c6d61720001ULL;; ++seed) {
    if (auto table = try_build(keys, seed)) return *table;
  }
}

// Bytes as an ordinary string literal: printable ASCII as itself, the rest
// as three-digit octal escapes (which, unlike hex escapes, end by length).
void write_literal(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << "\"";
}

// A key as a comment: only plain characters, so no newline or trailing
// backslash can end or continue the comment.
std::string comment_text(const std::string& key) {
  std::string out;
  for (unsigned char c : key) out.push_back(std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '?');
  return out;
}

std::string quoted(const std::string& text) {
  std::ostringstream out;
  write_literal(out, text);
  return out.str();
}

void write_displacements(std::ostream& out, const char* name, const Table& table) {
  out << "constexpr velmar::gtk::Displacement " << name << "[] = {";
  for (std::size_t i = 0; i < table.displacements.size(); ++i) {
    if (i % 6 == 0) out << "\n    ";
    out << "{" << table.displacements[i].d1 << "u, " << table.displacements[i].d2 << "u}, ";
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <folder> <output.cpp> <qualified function name>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const fs::path output = argv[2];
    const std::string function = argv[3];

    std::vector<Asset> assets;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      std::string key = "/" + fs::relative(item.path(), root).generic_string();
      assets.push_back(Asset{std::move(key), read_all(item.path()), {}});
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
    if (assets.empty()) throw std::runtime_error("no files under " + root.string());

    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    std::size_t total = 0, packed = 0;
    for (Asset& asset : assets) {
      asset.compressed = compress(asset.contents);
      total += asset.contents.size();
      packed += asset.compressed.size();
      const std::string key = lower(asset.key);
      if (ends_with(key, ".js")) script_hashes.push_back(hash_source(asset.contents));
      if (ends_with(key, ".html")) {
        std::vector<std::string> inline_hashes;
        for (const std::string& script : inline_scripts(asset.contents)) inline_hashes.push_back(hash_source(script));
        std::sort(inline_hashes.begin(), inline_hashes.end());
        pages.emplace_back(asset.key, std::move(inline_hashes));
      }
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::vector<std::string> keys;
    for (const Asset& asset : assets) keys.push_back(asset.key);
    const Table table = build_table(keys);
    std::vector<std::string> page_keys;
    for (const auto& page : pages) page_keys.push_back(page.first);
    const Table page_table = pages.empty() ? Table{} : build_table(page_keys);

    const std::size_t split = function.rfind("::");
    const std::string ns = split == std::string::npos ? "" : function.substr(0, split);
    const std::string name = split == std::string::npos ? function : function.substr(split + 2);

    std::ostringstream out;
    out << "// Generated by embed_assets from the built interface; do not edit.\n"
        << "// " << assets.size() << " files, " << total << " bytes, " << packed << " bytes compressed.\n"
        << "#include <string_view>\n\n#include \"platform/gtk/embedded_assets.h\"\n\n"
        << "namespace {\n\nusing namespace std::string_view_literals;\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      out << "// " << comment_text(assets[i].key) << "\nconst unsigned char kAsset" << i << "[] =";
      write_literal(out, assets[i].compressed);
      out << ";\n";
    }
    out << "\nconst velmar::gtk::AssetEntry kAssets[] = {\n";
    for (std::size_t slot = 0; slot < assets.size(); ++slot) {
      const std::size_t i = table.slot_to_index[slot];
      out << "    {" << quoted(assets[i].key) << "sv, kAsset" << i << ", " << assets[i].compressed.size() << "u},\n";
    }
    out << "};\n\n";
    write_displacements(out, "kAssetDisplacements", table);
    out << "\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes) out << "    " << quoted(hash) << "sv,\n";
    if (script_hashes.empty()) out << "    \"\"sv,  // placeholder: no script files\n";
    out << "};\n\n";
    for (std::size_t p = 0; p < pages.size(); ++p) {
      out << "constexpr std::string_view kPageHashes" << p << "[] = {";
      for (const std::string& hash : pages[p].second) out << quoted(hash) << "sv, ";
      if (pages[p].second.empty()) out << "\"\"sv";
      out << "};\n";
    }
    out << "\nconst velmar::gtk::PageHashesEntry kPages[] = {\n";
    for (std::size_t slot = 0; slot < pages.size(); ++slot) {
      const std::size_t p = page_table.slot_to_index[slot];
      out << "    {" << quoted(pages[p].first) << "sv, kPageHashes" << p << ", " << pages[p].second.size() << "u},\n";
    }
    if (pages.empty()) out << "    {\"\"sv, nullptr, 0u},\n";
    out << "};\n\n";
    if (!pages.empty()) {
      write_displacements(out, "kPageDisplacements", page_table);
    } else {
      out << "constexpr velmar::gtk::Displacement kPageDisplacements[] = {{0u, 0u}};\n";
    }
    out << "\n}  // namespace\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    out << "const velmar::gtk::EmbeddedAssets& " << name << "() {\n"
        << "  static const velmar::gtk::EmbeddedAssets assets{\n"
        << "      {" << table.seed << "ull, kAssetDisplacements, kAssets},\n"
        << "      std::span<const std::string_view>(kScriptHashes, " << script_hashes.size() << "),\n"
        << "      {" << page_table.seed << "ull, std::span<const velmar::gtk::Displacement>(kPageDisplacements, "
        << (pages.empty() ? 0 : page_table.displacements.size()) << "), std::span<const velmar::gtk::PageHashesEntry>(kPages, "
        << pages.size() << ")},\n"
        << "  };\n  return assets;\n}\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

    fs::create_directories(output.parent_path());
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) throw std::runtime_error("cannot write " + output.string());
    std::cout << "embedded " << assets.size() << " files: " << total << " bytes, " << packed << " compressed\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
}
