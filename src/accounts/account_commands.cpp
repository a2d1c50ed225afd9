/*
 * Keeps API keys apart from the accounts they belong to: a key is a settings record whose id is
 * derived from the account id. Saving a key also resets what earlier checks found on the account.
 * The two window commands take the workspace lock themselves, while the functions given a store
 * work under the caller's lock.
 */
#include "accounts/account_commands.h"

#include "accounts/account_records.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;

Result<std::optional<std::string>> read_api_key(store::WorkspaceStore& store, std::string_view account_id) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, api_key_record_id(account_id)));
  // Having no key is a success holding an empty optional; only a store failure is an error, so
  // callers have two layers to test.
  if (!*record) return std::optional<std::string>();
  const std::string key = text_field(**record, "key");
  if (key.empty()) return std::optional<std::string>();
  return std::optional<std::string>(key);
}

Result<std::string> ensure_import_account(store::WorkspaceStore& store, std::string_view provider) {
  VELMAR_TRY(accounts, store::list_entities(store, store::EntityKind::accounts));
  for (const auto& account : *accounts) {
    // The type is tested first because get_ref throws on a value that is not text. The first
    // account of the provider that has an id wins, whatever its method, so imports can join an
    // account the user set up.
    if (account.is_object() && account.contains("provider") && account["provider"].is_string() &&
        account["provider"].get_ref<const std::string&>() == provider) {
      const std::string id = text_field(account, "id");
      if (!id.empty()) return id;
    }
  }
  std::string method, alias;
  if (provider == "openai") {
    method = "codex", alias = "ChatGPT (import)";
  } else if (provider == "gemini") {
    method = "api", alias = "Gemini (import)";
  } else if (provider == "anthropic") {
    method = "claude-code", alias = "Claude (import)";
  } else {
    // Reached only when no stored account already carries this provider text.
    return fail("Choose a supported export provider");
  }
  // The id is fixed per provider, such as "import-openai", and the loop above finds that record on
  // the next import.
  const std::string id = "import-" + std::string(provider);
  json record = {{"id", id},
                 {"alias", alias},
                 {"provider", std::string(provider)},
                 {"method", method},
                 {"profile", "isolated"},
                 {"status", "not-configured"},
                 {"models", json::array()},
                 {"capabilities", json::array()},
                 {"diagnostics", "Imported history only"},
                 {"executable", ""},
                 {"endpoint", ""},
                 {"lastSuccess", nullptr},
                 {"usage", nullptr}};
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::accounts, record));
  return id;
}

Result<json> save_api_key(const AccountServices& services, std::string_view id, std::string_view key) {
  // Done before locking, so a rejected key neither waits for the workspace nor changes anything.
  VELMAR_TRY(trimmed, normalize_api_key(key));
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, id));
  if (!*account || !(*account)->is_object()) return fail("Account not found");
  json updated = std::move(**account);
  // The identity and status were established with the earlier key and say nothing about the new
  // one; a later check_account has to establish them again.
  updated["verifiedIdentityGroup"] = nullptr;
  updated["verifiedIdentityBinding"] = nullptr;
  updated["duplicateOf"] = nullptr;
  updated["status"] = "not-configured";
  updated["capabilities"] = json::array();
  // Both records in one savepoint: a key must never change without the
  // account's earlier check results being reset with it.
  auto written = store::with_savepoint(store, "save_api_key", [&]() -> Result<void> {
    json key_record = {{"id", api_key_record_id(id)}, {"key", *trimmed}};
    // Returning the error from the savepoint body keeps the account reset from being written after
    // a failed key write.
    if (auto w = store::write_entity(store, store::EntityKind::settings, key_record); !w) return w;
    return store::write_entity(store, store::EntityKind::accounts, updated);
  });
  if (!written) return std::unexpected(written.error());
  return json(nullptr);
}

Result<json> import_account(const AccountServices& services, std::string_view provider) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(id, ensure_import_account(guard->store(), provider));
  return json(*id);
}

Result<json> list_accounts_for_window(store::WorkspaceStore& store) {
  VELMAR_TRY(accounts, store::list_entities(store, store::EntityKind::accounts));
  json out = json::array();
  for (const auto& account : *accounts) {
    // One key that cannot be read fails the whole list instead of showing that account as having
    // none.
    VELMAR_TRY(key, read_api_key(store, text_field(account, "id")));
    // Only whether a key exists is passed on, not its text.
    out.push_back(account_for_window(account, key->has_value()));
  }
  return out;
}

}  // namespace velmar::accounts
