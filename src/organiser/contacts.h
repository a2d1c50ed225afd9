#pragma once
// Business contacts: the one list in the settings record
// "business-contacts", the rules by which imported contacts are matched and
// merged into it, the contacts files (vCard: any version read leniently, 3.0
// written; CSV with Czech or English headings) and the window's import and
// export through the file dialogs. Readers of files have hard limits and
// never fail: a file with nothing usable gives an empty list.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::organiser {

inline constexpr size_t kMaxContacts = 2000;
inline constexpr size_t kMaxContactsFileBytes = 5'242'880;
// At most this many contacts are read from one file (the list keeps fewer).
inline constexpr size_t kMaxContactsRead = 20'000;

// A fresh id (UUID v4), `tags` empty, every other field "".
nlohmann::json new_business_contact();
// The stored list (empty when absent or malformed), or the store's message.
Result<nlohmann::json> load_business_contacts(store::WorkspaceStore& store);
// Trimmed, lower-case, Czech diacritics removed.
std::string fold_contact_text(std::string_view text);
// The lower-cased e-mail, else fold(name) + "|" + fold(company).
std::string contact_key(const nlohmann::json& contact);
// Fills gaps of matching stored contacts, adds labels, appends new ones.
// Answers (added, updated) or "Velmar keeps at most 2000 contacts".
Result<std::pair<size_t, size_t>> merge_business_contacts(nlohmann::json& stored, const nlohmann::json& imported);

std::string vcard_escape(std::string_view text);
std::string vcard_unescape(std::string_view text);
std::vector<nlohmann::json> read_vcard_contacts(std::string_view text);
std::vector<nlohmann::json> read_csv_contacts(std::string_view text);
std::string write_contacts_vcard(const nlohmann::json& contacts);
std::string write_contacts_csv(const nlohmann::json& contacts);

// File bytes as text: UTF-8 as it is, else by a byte-order mark (UTF-8,
// UTF-16), else windows-1250.
std::string decode_contacts_file(std::string_view bytes);

// The dialogs of the import and export. Each answers the chosen path, or
// nullopt when the user cancelled.
struct ContactsDialogs {
  std::function<Result<std::optional<std::filesystem::path>>()> open_file;
  std::function<Result<std::optional<std::filesystem::path>>(const std::string& default_name,
                                                             const std::string& filter_name,
                                                             const std::string& extension)>
      save_file;
};

// "import" → {found, added, updated, items} and "export" ({format: "vcf"} or
// CSV) → {path, count}; null when a dialog was cancelled. No lock is held
// while a dialog is open.
Result<nlohmann::json> run_contacts_file_task(store::SharedWorkspaceStore& workspace, const ContactsDialogs& dialogs,
                                              std::string_view action, const nlohmann::json& payload);

}  // namespace velmar::organiser
