/*
 * Carries out one named action on a stored account and returns JSON for the caller. Actions that
 * consult the remote service load a copy of the account under the workspace lock, release the
 * lock, and then make their calls. Where such an action also writes, it locks again, reloads the
 * record and compares `revision`, so that an answer about an older connection is never stored over
 * a newer one. Account records are returned through redact_promotion_account.
 */
#include "promotion/command.h"

#include "base/digest.h"
#include "base/json_members.h"
#include "promotion/accounts.h"
#include "promotion/cloud_browse.h"
#include "promotion/cloud_import.h"
#include "promotion/cloud_readers.h"
#include "promotion/services.h"
#include "promotion/signin.h"
#include "promotion/tokens.h"
#include "publishing/channels.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;

// The lock ends when this returns, so the caller holds a copy that may already be out of date;
// whoever writes afterwards has to lock and load again, as check_account and select_folder do.
Result<Json> load(const health::WorkspaceServices& services, const std::string& id) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return load_promotion_account(guard->store(), id);
}

Result<Json> list_accounts(const health::WorkspaceServices& services) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(records, store::list_entities(guard->store(), store::EntityKind::settings));
  Json out = Json::array();
  // The settings kind is filtered here because it is not reserved for accounts; each match is
  // moved into its redaction, which is why the loop variable is not const.
  for (Json& record : *records)
    if (is_promotion_account_record(record)) out.push_back(redact_promotion_account(std::move(record)));
  return out;
}

// Asks the service who the account belongs to and stores the answer with the time of the check.
// The request runs between two locks, so a slow service doesn't block other users of the
// workspace.
Result<Json> check_account(const health::WorkspaceServices& services, const std::string& id) {
  VELMAR_TRY(account, load(services, id));
  VELMAR_TRY(identity, fetch_service_identity(services, *account));
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(current, load_promotion_account(guard->store(), id));
  // A changed revision or a lost authorization means the fetched identity describes an earlier
  // connection, so it is dropped. The fresh record is the one written, which keeps other changes
  // made meanwhile, and `revision` is left alone here so that channels bound to it stay current.
  if (json_member_or_null(*current, "revision") != json_member_or_null(*account, "revision") ||
      json_text(*current, "status") != "authorized")
    return fail("Service connection changed during verification; check it again");
  (*current)["identity"] = std::move(*identity);
  (*current)["checkedAt"] = store::unix_now_secs();
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, *current));
  return redact_promotion_account(std::move(*current));
}

// Makes the account's publishing channel, or refreshes the one it already has, so repeating the
// action doesn't add a second. The lock is held from the load to the save, which keeps the search
// and the write together.
Result<Json> create_channel(const health::WorkspaceServices& services, const std::string& id, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(account, load_promotion_account(guard->store(), id));
  const std::string service = json_text(*account, "service");
  // These are the platforms that deliver_post_via_connected_account can serve; an account of
  // another service is refused before anything is written.
  if (service != "gmail" && service != "linkedin" && service != "youtube" && service != "outlook")
    return fail("This account is a media source, not a publishing channel");
  VELMAR_TRY(channels, publishing::list_publish_channels(guard->store()));
  // Stays null when no channel names this account. The first match is copied whole, so its id,
  // mode, daily limit and enabled flag survive the refresh.
  Json channel;
  for (const Json& existing : *channels)
    if (const Json* credentials = json_member(existing, "credentials");
        credentials && json_member_or_null(*credentials, "connectionId") == (*account)["id"]) {
      channel = existing;
      break;
    }
  if (channel.is_null())
    channel = {{"id", "publish-channel:" + new_uuid()},
               {"mode", "approve"},
               {"dailyLimit", 3},
               {"enabled", true},
               {"credentials", {{"privacy", "private"}}}};
  channel["name"] = (*account)["name"];
  channel["projectId"] = json_member_or_null(*account, "projectId");
  channel["platform"] = service;
  channel["credentials"]["connectionId"] = (*account)["id"];
  // Delivery compares this with the account's revision. After the account has changed, running
  // this action again binds the existing channel to the current connection.
  channel["credentials"]["connectionRevision"] = json_member_or_null(*account, "revision");
  // Without a text in the payload, an existing channel keeps its privacy and a new one stays
  // "private".
  if (const std::string* privacy = json_string(payload, "privacy")) channel["credentials"]["privacy"] = *privacy;
  return publishing::save_publish_channel(guard->store(), std::move(channel));
}

// Lists one page of a folder. "browseFiles" starts from the drive's own root, while "listFiles"
// keeps the stored `rootId`, the folder chosen as the media source.
Result<Json> browse_files(const health::WorkspaceServices& services, const std::string& id, const Json& payload,
                          bool from_drive_root) {
  VELMAR_TRY(account, load(services, id));
  if (from_drive_root) {
    // The window walks the whole drive to choose a folder; nothing is written.
    VELMAR_TRY(token, get_service_access_token(services, *account));
    // The replacement root lives in this local copy of the account and ends with the call.
    VELMAR_TRY(root, cloud_drive_root(*account, *token));
    (*account)["rootId"] = *root;
  }
  return list_cloud_folder_page(services, *account, json_text_if(payload, "folder"), json_text_if(payload, "cursor"));
}

// Makes a folder the account's media source, after the service has confirmed that it exists and is
// a folder.
Result<Json> select_folder(const health::WorkspaceServices& services, const std::string& id, const Json& payload) {
  VELMAR_TRY(account, load(services, id));
  const std::string* folder = json_string(payload, "folder");
  if (folder == nullptr) return fail("Choose a folder");
  VELMAR_TRY(token, get_service_access_token(services, *account));
  const std::string service = json_text(*account, "service");
  // The item is looked up against a trial copy whose root is the proposed one, so the folder
  // chosen earlier plays no part. Dropbox names items by path and gets its whole tree as root.
  Json proposed = *account;
  proposed["rootId"] = service == "dropbox" ? std::string("/") : *folder;
  VELMAR_TRY(item, resolve_cloud_item(proposed, *token, *folder));
  if (!cloud_item_is_folder(service, *item)) return fail("Choose a folder as the media source");
  if (json_string(*account, "id") == nullptr) return fail("Missing cloud account");
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(current, load_promotion_account(guard->store(), id));
  // The lookup ran without the lock. If two selections both start from revision A and the first
  // stores B, the second finds B here and is refused instead of overwriting it. The new revision
  // also tells holders of the old one that the source has changed.
  if (json_member_or_null(*current, "revision") != json_member_or_null(*account, "revision"))
    return fail("Connection changed; choose the folder again");
  (*current)["rootId"] = *folder;
  (*current)["folderName"] = json_member_or_null(*item, "name");
  (*current)["revision"] = new_uuid();
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, *current));
  return redact_promotion_account(std::move(*current));
}

}  // namespace

// "save" takes its fields from the whole payload; the actions on one existing account use `id`. An
// action not named here fails without touching the store.
Result<Json> promotion_account_action(const health::WorkspaceServices& services, const std::string& action,
                                      const Json& payload) {
  const std::string id = json_text(payload, "id");
  if (action == "catalog") return service_catalogue();
  if (action == "list") return list_accounts(services);
  if (action == "save") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(saved, save_promotion_account(guard->store(), payload));
    return redact_promotion_account(std::move(*saved));
  }
  if (action == "connect") {
    VELMAR_TRY(account, load(services, id));
    return start_account_authorization(services, std::move(*account));
  }
  // Both actions go to the same function; the flag is what tells cancelling from merely asking.
  if (action == "session" || action == "cancel") return authorization_session(id, action == "cancel");
  if (action == "check") return check_account(services, id);
  if (action == "disconnect") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(account, disconnect_promotion_account(guard->store(), id));
    return redact_promotion_account(std::move(*account));
  }
  if (action == "createChannel") return create_channel(services, id, payload);
  if (action == "browseFiles" || action == "listFiles") return browse_files(services, id, payload, action == "browseFiles");
  if (action == "selectFolder") return select_folder(services, id, payload);
  if (action == "importFile") {
    VELMAR_TRY(account, load(services, id));
    // The empty run id marks an import asked for directly, outside a media run.
    return import_cloud_file(services, *account, json_text(payload, "fileId"), std::nullopt);
  }
  return fail("Unknown account connection action");
}

}  // namespace velmar::promotion
