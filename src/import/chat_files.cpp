#include "import/chat_files.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include "base/json_limits.h"
#include "files/attachments.h"
#include "import/byte_source.h"
#include "import/export_envelope.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"
#include "store/store.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kCannotStore = "Cannot store attachments";
constexpr std::string_view kCannotCopy = "Cannot copy a file from the ZIP";
constexpr uint64_t kMaxAssetListBytes = 64u << 20;

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits, space and ()-_ only, at most `limit` characters.
std::string clean_name(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (alnum(c) || c == ' ' || c == '(' || c == ')' || c == '-' || c == '_') out += c;
  }
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string safe_prefix(std::string_view id) {
  std::string out;
  for (char c : id)
    if (out.size() < 48 && (alnum(c) || c == '-' || c == '_')) out += c;
  return out;
}

std::string sniffed_extension(std::string_view head) {
  if (head.starts_with("\x89PNG")) return "png";
  if (head.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (head.starts_with("GIF8")) return "gif";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "webp";
  return "";
}

// "<stem>.<ext>" from the first usable name, else "file".
std::pair<std::string, std::string> stored_name(std::string_view first, std::string_view second) {
  for (std::string_view name : {first, second}) {
    const std::string last = last_name_part(name);
    const size_t dot = last.rfind('.');
    std::string stem = clean_name(dot == std::string::npos || dot == 0 ? last : last.substr(0, dot), 60);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : clean_name(last.substr(dot + 1), 8);
    if (!stem.empty()) return {stem, ext};
  }
  return {"file", ""};
}

struct Context {
  health::WorkspaceServices& services;
  fs::path archive;
  std::vector<std::string> accounts;
  std::unordered_map<std::string, uint64_t> index;  // file id -> entry position
  std::unordered_map<std::string, std::string> asset_names;
  uint64_t missing = 0, already = 0, bytes = 0, too_large = 0, stored = 0;
  std::set<std::string> conversations;
};

// Copies entry `position` of the archive to `target` (through a .part file);
// false with `too_large` set when it is bigger than the limits allow.
Result<bool> copy_entry(Context& ctx, uint64_t position, const fs::path& part, std::string& head, uint64_t& size) {
  auto zip = ZipReader::open(ctx.archive);
  if (!zip) return fail(std::string(kUnreadableEntry));
  for (uint64_t i = 0;; ++i) {
    auto entry = zip->next();
    if (!entry || !*entry) return fail(std::string(kUnreadableEntry));
    if (i < position) continue;
    if ((*entry)->size > kMaxChatFileBytes || ctx.bytes + (*entry)->size > kMaxChatFilesRunBytes) return false;
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::string(kCannotCopy));
    auto data = zip->entry_data(kMaxChatFileBytes);
    char buffer[1 << 16];
    size = 0;
    for (;;) {
      auto got = data->read(buffer, sizeof buffer);
      if (!got) {
        out.close();
        std::error_code ec;
        fs::remove(part, ec);
        if (size + sizeof buffer > kMaxChatFileBytes) return false;
        return fail(std::string(kCannotCopy));
      }
      if (*got == 0) break;
      if (head.size() < 16) head.append(buffer, std::min<size_t>(*got, 16 - head.size()));
      out.write(buffer, static_cast<std::streamsize>(*got));
      size += *got;
    }
    out.close();
    if (!out) return fail(std::string(kCannotCopy));
    if (ctx.bytes + size > kMaxChatFilesRunBytes) {
      std::error_code ec;
      fs::remove(part, ec);
      return false;
    }
    return true;
  }
}

Result<void> record_message_files(Context& ctx, const std::string& conversation_id, const std::string& node,
                                  const json& files) {
  VELMAR_TRY(locked, store::lock_workspace(ctx.services.store));
  store::WorkspaceStore& ws = locked->store();
  const std::string message_id = derived_id({conversation_id, node});
  auto select = ws.prepare("SELECT payload FROM messages WHERE id=?1 AND conversation_id=?2");
  if (!select || !select->bind_text(1, message_id) || !select->bind_text(2, conversation_id))
    return fail("Local database operation failed; data was not reset");
  auto row = select->step();
  if (!row) return fail("Local database operation failed; data was not reset");
  if (!*row) return {};  // not imported: left alone
  VELMAR_TRY(payload, store::open_json_value(select->column_blob_view(0)));
  select->reset();
  json& metadata = (*payload)["metadata"];
  if (!metadata.is_object()) metadata = json::object();
  metadata["attachments"] = files;
  VELMAR_TRY(sealed, store::seal_json_value(*payload));
  auto update = ws.prepare("UPDATE messages SET payload=?3 WHERE id=?1 AND conversation_id=?2");
  if (!update || !update->bind_text(1, message_id) || !update->bind_text(2, conversation_id) ||
      !update->bind_blob(3, *sealed) || !update->run())
    return fail("Local database operation failed; data was not reset");
  return {};
}

Result<void> import_conversation_files(Context& ctx, const json& conversation) {
  const json* id = conversation.is_object() && conversation.contains("id") ? &conversation["id"] : nullptr;
  if (!id || !id->is_string())
    id = conversation.is_object() && conversation.contains("conversation_id") ? &conversation["conversation_id"] : nullptr;
  if (!id || !id->is_string()) return {};
  const json* mapping = conversation.contains("mapping") ? &conversation["mapping"] : nullptr;
  if (!mapping || !mapping->is_object()) return {};
  const auto refs = message_file_refs(*mapping);
  if (refs.empty()) return {};
  for (const std::string& account : ctx.accounts) {
    const std::string conversation_id = derived_id({"openai", account, id->get<std::string>()});
    {
      VELMAR_TRY(locked, store::lock_workspace(ctx.services.store));
      VELMAR_TRY(exists, store::conversation_exists(locked->store(), conversation_id));
      if (!*exists) continue;
    }
    auto stored_in = files::imported_files_dir(ctx.services.root, conversation_id);
    if (!stored_in) return fail(std::string(kCannotStore));
    const fs::path folder = *stored_in;
    for (const auto& [node, list] : refs) {
      json files = json::array();
      for (const MessageFileRef& ref : list) {
        const auto file_id = parse_chat_file_id(ref.id);
        const auto found = file_id ? ctx.index.find(*file_id) : ctx.index.end();
        if (found == ctx.index.end()) {
          ++ctx.missing;
          continue;
        }
        const std::string prefix = safe_prefix(*file_id);
        std::optional<fs::path> existing;
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (name.starts_with(prefix + " ") && !name.ends_with(".part")) existing = it->path();
        }
        if (existing) {
          ++ctx.already;
          files.push_back({{"name", existing->filename().string()}, {"path", existing->string()}});
          continue;
        }
        fs::create_directories(folder, ec);
        if (ec) return fail(std::string(kCannotStore));
        const fs::path part = folder / (prefix + ".part");
        std::string head;
        uint64_t size = 0;
        VELMAR_TRY(copied, copy_entry(ctx, found->second, part, head, size));
        if (!*copied) {
          ++ctx.too_large;
          continue;
        }
        auto asset = ctx.asset_names.find(*file_id);
        auto [stem, ext] = stored_name(ref.name, asset == ctx.asset_names.end() ? "" : asset->second);
        if (ext.empty()) ext = sniffed_extension(head);
        const fs::path target = folder / (prefix + " " + stem + (ext.empty() ? "" : "." + ext));
        fs::rename(part, target, ec);
        if (ec) return fail(std::string(kCannotStore));
        ++ctx.stored;
        ctx.bytes += size;
        files.push_back({{"name", target.filename().string()}, {"path", target.string()}});
      }
      if (files.empty()) continue;
      if (auto recorded = record_message_files(ctx, conversation_id, node, files); !recorded) return recorded;
      ctx.conversations.insert(conversation_id);
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> parse_chat_file_id(std::string_view text) {
  const std::string part = last_name_part(text);
  if (part.size() > 4 && (part.starts_with("file-") || part.starts_with("file_"))) {
    size_t end = 5;
    while (end < part.size() && alnum(part[end])) ++end;
    if (end > 5) return part.substr(0, end);
  }
  if (part.size() > 4 && part.ends_with(".dat")) return part.substr(0, part.size() - 4);
  return std::nullopt;
}

std::vector<std::pair<std::string, std::vector<MessageFileRef>>> message_file_refs(const json& mapping) {
  std::vector<std::pair<std::string, std::vector<MessageFileRef>>> out;
  if (!mapping.is_object()) return out;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    const json& node = it.value();
    if (!node.is_object() || !node.contains("message") || !node["message"].is_object()) continue;
    const json& message = node["message"];
    std::vector<MessageFileRef> refs;
    auto add = [&](std::string id, std::string name) {
      if (id.empty()) return;
      for (const auto& r : refs)
        if (r.id == id) return;
      refs.push_back({std::move(id), std::move(name)});
    };
    if (message.contains("metadata") && message["metadata"].is_object()) {
      const json& metadata = message["metadata"];
      if (metadata.contains("attachments") && metadata["attachments"].is_array())
        for (const json& a : metadata["attachments"]) {
          if (!a.is_object()) continue;
          add(a.contains("id") && a["id"].is_string() ? a["id"].get<std::string>() : "",
              a.contains("name") && a["name"].is_string() ? a["name"].get<std::string>() : "");
        }
    }
    if (message.contains("content") && message["content"].is_object() && message["content"].contains("parts") &&
        message["content"]["parts"].is_array())
      for (const json& p : message["content"]["parts"]) {
        if (!p.is_object() || !p.contains("asset_pointer") || !p["asset_pointer"].is_string()) continue;
        const std::string pointer = p["asset_pointer"].get<std::string>();
        const size_t at = pointer.rfind("://");
        add(at == std::string::npos ? pointer : pointer.substr(at + 3), "");
      }
    if (!refs.empty()) out.emplace_back(it.key(), std::move(refs));
  }
  return out;
}

Result<json> import_chatgpt_files(health::WorkspaceServices& services, const std::string& path) {
  std::error_code ec;
  const fs::path canonical = path.find('\0') == std::string::npos ? fs::canonical(path, ec) : fs::path();
  if (ec || canonical.empty()) return fail("The selected file no longer exists");
  if (file_extension(canonical) != "zip") return fail("Choose the ZIP of a ChatGPT export");
  if (::access(canonical.c_str(), R_OK) != 0) return fail("Cannot open the selected ZIP");
  Context ctx{services, canonical};
  {
    VELMAR_TRY(zip, ZipReader::open(canonical));
    for (uint64_t position = 0;; ++position) {
      auto entry = zip->next();
      if (!entry) {
        if (entry.error().message == kTooManyEntries) return std::unexpected(entry.error());
        break;  // a damaged header ends the index; the conversations pass reports it
      }
      if (!*entry) break;
      if ((*entry)->folder) continue;
      if ((*entry)->name == "conversation_asset_file_names.json") {
        auto data = zip->entry_data(kMaxAssetListBytes);
        auto text = read_all(*data);
        if (!text) return fail("Unreadable file list in the ZIP");
        const json names = parse_outside_json(*text);
        if (names.is_object())
          for (auto it = names.begin(); it != names.end(); ++it)
            if (auto file_id = parse_chat_file_id(it.key()); file_id && it.value().is_string())
              ctx.asset_names.emplace(*file_id, it.value().get<std::string>());
      }
      if (auto file_id = parse_chat_file_id((*entry)->name)) ctx.index.emplace(*file_id, position);
    }
  }
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    VELMAR_TRY(accounts, store::list_conversation_accounts(locked->store()));
    ctx.accounts = std::move(*accounts);
  }
  const auto size = fs::file_size(canonical, ec);
  if (ec) return fail(std::string(kCannotInspectExport));
  if (size > kMaxZipExportBytes) return fail(std::string(kExportTooLarge));
  auto streamed = read_export_zip(canonical, [&](json conversation) -> std::optional<std::string> {
    if (auto done = import_conversation_files(ctx, conversation); !done) return done.error().message;
    return std::nullopt;
  });
  if (!streamed) return std::unexpected(streamed.error());
  return json{{"conversations", ctx.conversations.size()}, {"stored", ctx.stored},   {"already", ctx.already},
              {"missing", ctx.missing},                    {"tooLarge", ctx.too_large}, {"bytes", ctx.bytes}};
}

}  // namespace velmar::imports
