/*
 * Turns the settings records of the store into promotion accounts: it recognises, redacts, checks,
 * writes and disconnects them. Saving and disconnecting both go through load_promotion_account, so
 * an id that names another kind of settings record is refused before anything is written. Both
 * also write a fresh revision, which is how a cloud import notices that its account changed while
 * it was downloading.
 */
#include "promotion/accounts.h"

#include <algorithm>

#include "base/digest.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "promotion/services.h"
#include "store/entities.h"

namespace velmar::promotion {
namespace {

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Includes the account being edited when it already belongs to the project, so
// save_promotion_account counts only for a new or moved account.
Result<size_t> count_project_accounts(store::WorkspaceStore& store, const std::string& project) {
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::settings));
  return static_cast<size_t>(std::count_if(records->begin(), records->end(), [&](const Json& r) {
    return is_promotion_account_record(r) && json_text(r, "projectId") == project;
  }));
}

}  // namespace

// Either mark is enough: the kind, or an id that begins with the account prefix.
bool is_promotion_account_record(const Json& record) {
  if (!record.is_object()) return false;
  if (const std::string* kind = json_string(record, "kind"); kind && *kind == "promotion-account") return true;
  const std::string* id = json_string(record, "id");
  return id != nullptr && id->starts_with(kAccountPrefix);
}

Json redact_promotion_account(Json record) {
  if (!record.is_object()) return record;
  // The pointer looks into the record, so has_secret is settled before the erase below. An empty
  // secret counts as none.
  const std::string* secret = json_string(record, "clientSecret");
  const bool has_secret = secret != nullptr && !secret->empty();
  record.erase("tokens");
  record.erase("clientSecret");
  record["hasClientSecret"] = has_secret;
  return record;
}

Result<Json> load_promotion_account(store::WorkspaceStore& store, std::string_view id,
                                    std::optional<std::string_view> service) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, id));
  // A record without a service compares as null, which equals no requested service, so it is
  // refused too.
  if (!*record || !is_promotion_account_record(**record) ||
      (service && json_member_or_null(**record, "service") != Json(std::string(*service))))
    return fail("Service connection not found");
  return std::move(**record);
}

Result<Json> save_promotion_account(store::WorkspaceStore& store, const Json& payload) {
  const std::string service = json_text(payload, "service");
  if (!service_provider(service)) return fail("Choose a supported service");
  const std::string* name = json_string(payload, "name");
  // The limit of 80 counts bytes, not characters.
  if (name == nullptr || name->size() > 80 || is_blank(*name)) return fail("Name this service account");
  const Json& client_id = json_member_or_null(payload, "clientId");
  if (!client_id.is_string() || client_id.get_ref<const std::string&>().size() > 500 ||
      has_line_break(client_id.get_ref<const std::string&>()))
    return fail("Invalid application client ID");
  const std::string* project = json_string(payload, "projectId");
  if (project == nullptr) return fail("Choose a project");
  VELMAR_TRY(project_record, store::read_entity(store, store::EntityKind::projects, *project));
  if (!*project_record) return fail("Choose an existing project");
  const std::string id = json_text(payload, "id");
  std::optional<Json> existing;
  // An id that cannot be loaded ends the save; it does not create an account under that id.
  if (!id.empty()) {
    VELMAR_TRY(loaded, load_promotion_account(store, id));
    existing = std::move(*loaded);
  }
  // With ten accounts in a project, editing one of them in place still passes, while adding or
  // moving in another fails.
  if (!existing || json_text(*existing, "projectId") != *project) {
    VELMAR_TRY(count, count_project_accounts(store, *project));
    if (*count >= kMaxAccountsPerProject) return fail("A project supports up to ten service connections");
  }
  // Built anew rather than patched, so a field of the old record that is not listed here or copied
  // below is lost.
  Json record = {{"id", existing ? json_text(*existing, "id") : std::string(kAccountPrefix) + new_uuid()},
                 {"kind", "promotion-account"},
                 {"service", service},
                 {"name", *name},
                 {"clientId", client_id},
                 {"projectId", *project},
                 {"revision", new_uuid()},
                 {"status", "not-connected"},
                 {"rootId", json_text(payload, "rootId")},
                 {"driveId", json_text(payload, "driveId")}};
  const Json& secret = json_member_or_null(payload, "clientSecret");
  if (secret.is_string()) {
    const std::string& text = secret.get_ref<const std::string&>();
    if (text.size() > 2000 || has_line_break(text)) return fail("Invalid application credential");
    // The text "saved" stands for the secret already stored, so the window can save other fields
    // without holding the secret.
    record["clientSecret"] = text == "saved" ? (existing ? json_member_or_null(*existing, "clientSecret") : Json()) : secret;
  } else if (secret.is_null()) {
    record["clientSecret"] = "";
  } else {
    return fail("Invalid application credential");
  }
  // Tokens were issued to one service and one OAuth application, so they survive only when
  // service, client id and secret are all unchanged. A rename sent with the secret "saved" keeps
  // the sign-in; a new client id leaves the record "not-connected" and without tokens.
  if (existing && json_member_or_null(*existing, "service") == record["service"] &&
      json_member_or_null(*existing, "clientId") == record["clientId"] &&
      json_member_or_null(*existing, "clientSecret") == record["clientSecret"]) {
    if (const Json* tokens = json_member(*existing, "tokens")) record["tokens"] = *tokens;
    record["status"] = json_member_or_null(*existing, "status");
    if (const Json* at = json_member(*existing, "authorizedAt")) record["authorizedAt"] = *at;
  }
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, record));
  return record;
}

// The client id and secret stay, so the user can sign in again without entering them.
Result<Json> disconnect_promotion_account(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(account, load_promotion_account(store, id));
  Json record = std::move(*account);
  record.erase("tokens");
  record["status"] = "not-connected";
  record["revision"] = new_uuid();
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, record));
  return record;
}

std::optional<std::string> stored_access_token(const Json& record) {
  const Json* tokens = json_member(record, "tokens");
  if (tokens == nullptr) return std::nullopt;
  return json_text_if(*tokens, "access_token");
}

}  // namespace velmar::promotion
