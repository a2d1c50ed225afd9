#include "import/chat_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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

// One file to copy out of the archive into a conversation's folder.
struct PlannedCopy {
  uint64_t position = 0;
  fs::path folder;
  std::string prefix, stem, ext;
  bool copied = false;  // the .part file holds the whole entry
  fs::path stored;      // the final path once moved into place
};

// A file of a message: one stored by an earlier run, or a planned copy.
struct FileLink {
  std::optional<size_t> copy;
  fs::path existing;
  bool reused = false;  // a second reference to a copy planned in this run
};

struct PendingMessage {
  std::string conversation_id, node;
  std::vector<FileLink> files;
};

struct IndexedEntry {
  uint64_t position = 0, size = 0;
};

// Files are copied after the conversations are read, in one walk of the
// archive in its own order: reading them in reference order would walk the
// archive from the start for each one.
struct Context {
  health::WorkspaceServices& services;
  fs::path archive;
  std::vector<std::string> accounts;
  std::unordered_map<std::string, IndexedEntry> index;  // file id -> entry
  std::unordered_map<std::string, std::string> asset_names;
  uint64_t missing = 0, already = 0, bytes = 0, too_large = 0, stored = 0;
  uint64_t planned_bytes = 0;
  std::set<std::string> conversations;
  // Per conversation id, the files of its folder by safe prefix: read from
  // the folder once, then kept up to date with the copies planned.
  std::unordered_map<std::string, std::unordered_map<std::string, FileLink>> folders;
  std::vector<PlannedCopy> copies;
  std::vector<PendingMessage> pending;
};

constexpr size_t kMessagesPerTransaction = 128;

std::unordered_map<std::string, FileLink>& folder_files(Context& ctx, const std::string& conversation_id,
                                                        const fs::path& folder) {
  auto [found, fresh] = ctx.folders.try_emplace(conversation_id);
  if (!fresh) return found->second;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t blank = name.find(' ');
    if (blank == std::string::npos || blank == 0 || name.ends_with(".part")) continue;
    found->second[name.substr(0, blank)] = FileLink{std::nullopt, it->path()};
  }
  return found->second;
}

// Copies the current entry into `part`; false when it is bigger than the
// limits allow (the partial file removed).
Result<bool> copy_current_entry(Context& ctx, ZipReader& zip, const fs::path& part, std::string& head,
                                uint64_t& size) {
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::string(kCannotCopy));
  auto data = zip.entry_data(kMaxChatFileBytes);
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

fs::path part_path(const PlannedCopy& copy) { return copy.folder / (copy.prefix + ".part"); }

// A copy whose .part file holds the whole entry: the name it will be moved
// to (the extension sniffed when the names gave none), and the counts.
void settle_copy(Context& ctx, PlannedCopy& copy, std::string_view head, uint64_t size) {
  if (copy.ext.empty()) copy.ext = sniffed_extension(head);
  copy.stored = copy.folder / (copy.prefix + " " + copy.stem + (copy.ext.empty() ? "" : "." + copy.ext));
  copy.copied = true;
  ++ctx.stored;
  ctx.bytes += size;
}

// One walk of the archive copying every planned entry into its .part file
// (an entry wanted by several conversations is read once, then copied on
// disk). Stops at the first failure; what was copied before it stays.
Result<void> copy_planned_entries(Context& ctx) {
  if (ctx.copies.empty()) return {};
  std::vector<size_t> order(ctx.copies.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ctx.copies[a].position < ctx.copies[b].position; });
  auto zip = ZipReader::open(ctx.archive);
  if (!zip) return fail(std::string(kUnreadableEntry));
  size_t next = 0;
  for (uint64_t position = 0; next < order.size(); ++position) {
    auto entry = zip->next();
    if (!entry || !*entry) return fail(std::string(kUnreadableEntry));
    if (ctx.copies[order[next]].position != position) continue;
    std::optional<size_t> first;  // the copy this entry's bytes went to
    std::string head;
    uint64_t size = 0;
    for (; next < order.size() && ctx.copies[order[next]].position == position; ++next) {
      PlannedCopy& copy = ctx.copies[order[next]];
      std::error_code ec;
      fs::create_directories(copy.folder, ec);
      if (ec) return fail(std::string(kCannotStore));
      if (!first) {
        VELMAR_TRY(copied, copy_current_entry(ctx, *zip, part_path(copy), head, size));
        if (!*copied) {
          // Too large for every conversation that wants it.
          for (; next < order.size() && ctx.copies[order[next]].position == position; ++next) ++ctx.too_large;
          break;
        }
        first = order[next];
      } else {
        if (ctx.bytes + size > kMaxChatFilesRunBytes) {
          ++ctx.too_large;
          continue;
        }
        fs::copy_file(part_path(ctx.copies[*first]), part_path(copy), fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(std::string(kCannotCopy));
      }
      settle_copy(ctx, copy, head, size);
    }
  }
  return {};
}

// Makes what was written to the attachment folders durable.
Result<void> sync_attachments(const Context& ctx) {
  const fs::path base = ctx.services.root / "attachments";
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kCannotStore));
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  if (!synced) return fail(std::string(kCannotStore));
  return {};
}

// Every copied file reaches the disk before it takes its final name, and the
// names before any message records them: a crash leaves only .part files
// (ignored and rewritten by the next run) or files no message names yet.
Result<void> settle_copies(Context& ctx) {
  bool any = false;
  for (const PlannedCopy& copy : ctx.copies) any = any || copy.copied;
  if (!any) return {};
  auto settled = [&]() -> Result<void> {
    VELMAR_TRY_VOID(sync_attachments(ctx));
    for (PlannedCopy& copy : ctx.copies) {
      if (!copy.copied) continue;
      std::error_code ec;
      fs::rename(part_path(copy), copy.stored, ec);
      if (ec) return fail(std::string(kCannotStore));
    }
    return sync_attachments(ctx);
  }();
  // Files not known to be on the disk are recorded on no message.
  if (!settled)
    for (PlannedCopy& copy : ctx.copies) copy.copied = false;
  return settled;
}

Result<void> record_message_files(store::WorkspaceStore& ws, const std::string& conversation_id,
                                  const std::string& node, const json& files) {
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

// The files of a message as recorded: name and path of each one in place.
json message_files(Context& ctx, const PendingMessage& message) {
  json files = json::array();
  for (const FileLink& link : message.files) {
    const fs::path* path = &link.existing;
    if (link.copy) {
      const PlannedCopy& copy = ctx.copies[*link.copy];
      if (!copy.copied) {
        if (link.reused) ++ctx.too_large;
        continue;
      }
      if (link.reused) ++ctx.already;
      path = &copy.stored;
    }
    files.push_back({{"name", path->filename().string()}, {"path", path->string()}});
  }
  return files;
}

// Records the files on their messages, a batch of messages per transaction
// so that the workspace is held only briefly at a time.
Result<void> record_pending(Context& ctx) {
  for (size_t from = 0; from < ctx.pending.size(); from += kMessagesPerTransaction) {
    const size_t to = std::min(ctx.pending.size(), from + kMessagesPerTransaction);
    std::vector<json> lists;
    for (size_t i = from; i < to; ++i) lists.push_back(message_files(ctx, ctx.pending[i]));
    VELMAR_TRY(locked, store::lock_workspace(ctx.services.store));
    store::WorkspaceStore& ws = locked->store();
    auto written = store::with_transaction(ws, [&]() -> Result<void> {
      for (size_t i = from; i < to; ++i) {
        if (lists[i - from].empty()) continue;
        VELMAR_TRY_VOID(record_message_files(ws, ctx.pending[i].conversation_id, ctx.pending[i].node,
                                             lists[i - from]));
      }
      return {};
    });
    if (!written) return written;
    for (size_t i = from; i < to; ++i)
      if (!lists[i - from].empty()) ctx.conversations.insert(ctx.pending[i].conversation_id);
  }
  return {};
}

// Copies, settles and records what the conversations asked for; the first
// failure is returned, after what did succeed has been recorded.
Result<void> store_planned_files(Context& ctx) {
  auto copied = copy_planned_entries(ctx);
  auto settled = settle_copies(ctx);
  for (const PlannedCopy& copy : ctx.copies) {
    if (copy.copied) continue;
    std::error_code ec;
    fs::remove(part_path(copy), ec);
  }
  auto recorded = record_pending(ctx);
  if (!copied) return copied;
  if (!settled) return settled;
  return recorded;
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
    auto& in_folder = folder_files(ctx, conversation_id, folder);
    for (const auto& [node, list] : refs) {
      PendingMessage message{conversation_id, node, {}};
      for (const MessageFileRef& ref : list) {
        const auto file_id = parse_chat_file_id(ref.id);
        const auto found = file_id ? ctx.index.find(*file_id) : ctx.index.end();
        if (found == ctx.index.end()) {
          ++ctx.missing;
          continue;
        }
        const std::string prefix = safe_prefix(*file_id);
        if (auto existing = in_folder.find(prefix); existing != in_folder.end()) {
          FileLink link = existing->second;
          if (link.copy)
            link.reused = true;  // counted once its copy is known to have worked
          else
            ++ctx.already;
          message.files.push_back(std::move(link));
          continue;
        }
        const uint64_t size = found->second.size;
        if (size > kMaxChatFileBytes || ctx.planned_bytes + size > kMaxChatFilesRunBytes) {
          ++ctx.too_large;
          continue;
        }
        auto asset = ctx.asset_names.find(*file_id);
        auto [stem, ext] = stored_name(ref.name, asset == ctx.asset_names.end() ? "" : asset->second);
        ctx.copies.push_back({found->second.position, folder, prefix, std::move(stem), std::move(ext)});
        ctx.planned_bytes += size;
        const FileLink link{ctx.copies.size() - 1, {}};
        in_folder[prefix] = link;
        message.files.push_back(link);
      }
      if (!message.files.empty()) ctx.pending.push_back(std::move(message));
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
      if (auto file_id = parse_chat_file_id((*entry)->name))
        ctx.index.emplace(*file_id, IndexedEntry{position, (*entry)->size});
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
  // What the conversations read before a failure asked for is still stored.
  auto stored = store_planned_files(ctx);
  if (!streamed) return std::unexpected(streamed.error());
  if (!stored) return std::unexpected(stored.error());
  return json{{"conversations", ctx.conversations.size()}, {"stored", ctx.stored},   {"already", ctx.already},
              {"missing", ctx.missing},                    {"tooLarge", ctx.too_large}, {"bytes", ctx.bytes}};
}

}  // namespace velmar::imports
