/*
 * Reads cloud folders for the three storage services, with one request builder per service and
 * bearer_json sending the metadata, listing and root requests. Listing a page first gets a token,
 * then has resolve_cloud_item prove that the folder lies inside the account's rootId, and only
 * then asks for the content. The answers of the services are reduced to one shape: entries from
 * cloud_entry_of_item and a cursor that is null on the last page. No state is kept between calls;
 * the caller brings the cursor back for the next page.
 */
#include "promotion/cloud_browse.h"

#include "base/json_members.h"
#include "promotion/cloud_readers.h"
#include "promotion/services.h"
#include "promotion/tokens.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;

// The path is joined as given and must begin with a slash. Callers put an identifier into it only
// after check_cloud_identifier.
std::string https(std::string_view host, const std::string& path) { return "https://" + std::string(host) + path; }

// The address must not carry a query yet, since the question mark is added here.
std::string with_query(std::string address, const std::vector<std::pair<std::string, std::string>>& fields) {
  return address + "?" + form_body(fields);
}

ServiceRequest dropbox_post(const std::string& path, const Json& body) {
  ServiceRequest request;
  request.method = "POST";
  request.url = https(kDropboxApiHost, path);
  request.headers.push_back("Content-Type: application/json");
  request.body = body.dump();
  return request;
}

ServiceRequest get(std::string url) {
  ServiceRequest request;
  request.url = std::move(url);
  return request;
}

}  // namespace

// A missing network client has its own message; other send failures get the caller's text. An
// answer that did arrive goes to read_service_json without a look at its status here.
Result<Json> bearer_json(ServiceRequest request, const std::string& token, const std::string& unavailable) {
  request.headers.push_back("Authorization: Bearer " + token);
  auto answer = send_service_request(request, kMaxServiceAnswer);
  if (!answer) {
    if (answer.error() == SendFailure::no_client) return fail("Service networking unavailable");
    return fail(unavailable);
  }
  return read_service_json(*answer);
}

// An account without a driveId uses the signed-in user's own drive. With drive "d1" and item "i2"
// the path is /v1.0/drives/d1/items/i2; with no drive it is /v1.0/me/drive/items/i2.
Result<std::string> graph_item_address(const Json& account, const std::string& id) {
  VELMAR_TRY(item, check_cloud_identifier(id));
  const std::string drive = json_text(account, "driveId");
  if (!drive.empty()) {
    VELMAR_TRY(checked, check_cloud_identifier(drive));
    return https(kMicrosoftGraphHost, "/v1.0/drives/" + *checked + "/items/" + *item);
  }
  return https(kMicrosoftGraphHost, "/v1.0/me/drive/items/" + *item);
}

Result<Json> fetch_cloud_item_metadata(const Json& account, const std::string& token, const std::string& id) {
  const std::string service = json_text(account, "service");
  ServiceRequest request;
  if (service == "dropbox") {
    VELMAR_TRY(path, normalize_dropbox_path(id));
    request = dropbox_post("/2/files/get_metadata", Json{{"path", *path}});
  } else if (service == "drive") {
    VELMAR_TRY(item, check_cloud_identifier(id));
    // Drive answers only the fields named here. Without "parents" the walk in resolve_cloud_item
    // would find no way up and refuse items below the root; without "shortcutDetails" it could not
    // tell a shortcut.
    request = get(with_query(https(kGoogleApisHost, "/drive/v3/files/" + *item),
                             {{"fields", "id,name,mimeType,size,parents,shortcutDetails"}, {"supportsAllDrives", "true"}}));
  } else if (service == "onedrive") {
    VELMAR_TRY(address, graph_item_address(account, id));
    // resolve_cloud_item needs parentReference to climb and remoteItem to spot links into another
    // drive.
    request = get(with_query(*address, {{"$select", "id,name,size,file,folder,parentReference,remoteItem"}}));
  } else {
    return fail("Choose a cloud media account");
  }
  return bearer_json(std::move(request), token, "Cloud metadata unavailable");
}

// Dropbox is decided from the two paths before any request. For the others the item is fetched
// first, then its parents one by one until the id equals rootId.
Result<Json> resolve_cloud_item(const Json& account, const std::string& token, const std::string& id) {
  const std::string* root = json_string(account, "rootId");
  if (root == nullptr) return fail("Select a cloud folder first");
  const std::string service = json_text(account, "service");
  if (service == "dropbox") {
    VELMAR_TRY(normal_root, normalize_dropbox_path(*root));
    VELMAR_TRY(path, normalize_dropbox_path(id));
    if (!dropbox_path_within(*normal_root, *path)) return fail("Dropbox item is outside the selected folder");
    // Dropbox has no metadata for its root, so a small folder record takes its place.
    if (path->empty()) return Json{{".tag", "folder"}, {"path_lower", ""}};
    return fetch_cloud_item_metadata(account, token, id);
  }
  if (service != "drive" && service != "onedrive") return fail("Choose a cloud media account");
  VELMAR_TRY_VOID(check_cloud_identifier(*root));
  VELMAR_TRY(asked, fetch_cloud_item_metadata(account, token, id));
  // A shortcut can sit inside the chosen folder while its target lies elsewhere, so the chain of
  // parents would prove nothing about the target.
  for (const char* key : {"shortcutDetails", "remoteItem"})
    if (const Json* linked = json_member(*asked, key); linked != nullptr && !linked->is_null())
      return fail("Cloud shortcuts must be connected as their own explicit source");
  Json current = *asked;
  // Bounds the requests and ends a chain that loops. The first round tests the item itself, so
  // rootId passes after one fetch and a direct child after two. At most 40 items are compared,
  // which puts the root no more than 39 levels above the item.
  for (int examined = 0;; ++examined) {
    if (examined >= kMaxCloudAncestry) return fail("Cloud folder ancestry exceeded its safe limit");
    if (json_member_or_null(current, "id") == Json(*root)) return std::move(*asked);
    const Json* parent = nullptr;
    if (service == "drive") {
      const Json& parents = json_member_or_null(current, "parents");
      if (parents.is_array() && !parents.empty() && parents.front().is_string()) parent = &parents.front();
    } else if (const Json* reference = json_member(current, "parentReference")) {
      if (const Json* parent_id = json_member(*reference, "id"); parent_id != nullptr && parent_id->is_string())
        parent = parent_id;
    }
    // The top of the chain was reached without meeting rootId.
    if (parent == nullptr) return fail("Cloud item is outside the selected folder");
    // The id is copied into a string for the call; `parent` points into `current` and is void once
    // that is replaced.
    VELMAR_TRY(next, fetch_cloud_item_metadata(account, token, parent->get<std::string>()));
    current = std::move(*next);
  }
}

Result<Json> list_cloud_folder_page(const health::WorkspaceServices& services, const Json& account,
                                    const std::optional<std::string>& folder, const std::optional<std::string>& cursor) {
  const std::string service = json_text(account, "service");
  const std::string* root = json_string(account, "rootId");
  if (root == nullptr) return fail("Select a source folder");
  const std::string listed = folder.value_or(*root);
  // Refused before any request, the folder's proof included.
  if (cursor && cursor->size() > kMaxCloudCursor) return fail("Cloud page cursor is too long");
  VELMAR_TRY(token, get_service_access_token(services, account));
  // Only success matters here, so the metadata is dropped. The proof is repeated for each page,
  // since the folder arrives from the caller every time.
  VELMAR_TRY_VOID(resolve_cloud_item(account, *token, listed));
  ServiceRequest request;
  std::string normal_folder;
  if (service == "dropbox") {
    VELMAR_TRY(path, normalize_dropbox_path(listed));
    normal_folder = *path;
    // A continuation names no folder; Dropbox takes it from the cursor. The entries are therefore
    // checked against the folder again below.
    request = cursor ? dropbox_post("/2/files/list_folder/continue", Json{{"cursor", *cursor}})
                     : dropbox_post("/2/files/list_folder",
                                    Json{{"path", *path}, {"recursive", false}, {"limit", kCloudPageSize}});
  } else if (service == "drive") {
    VELMAR_TRY(id, check_cloud_identifier(listed));
    // The id stands inside a quoted string of the search expression, which is why it is checked
    // first. nextPageToken has to be among the fields, or Drive would leave it out and paging
    // would end after one page.
    std::vector<std::pair<std::string, std::string>> query = {
        {"q", "'" + *id + "' in parents and trashed = false"},
        {"fields", "nextPageToken,files(id,name,mimeType,size,shortcutDetails)"},
        {"pageSize", std::to_string(kCloudPageSize)},
        {"supportsAllDrives", "true"},
        {"includeItemsFromAllDrives", "true"}};
    if (cursor) query.emplace_back("pageToken", *cursor);
    request = get(with_query(https(kGoogleApisHost, "/drive/v3/files"), query));
  } else if (service == "onedrive") {
    VELMAR_TRY(address, graph_item_address(account, listed));
    std::vector<std::pair<std::string, std::string>> query = {{"$top", std::to_string(kCloudPageSize)},
                                                              {"$select", "id,name,size,file,folder,remoteItem"}};
    // The cursor is only the token out of the previous link; the address is built anew, so no link
    // is followed as it came.
    if (cursor) query.emplace_back("$skiptoken", *cursor);
    request = get(with_query(*address + "/children", query));
  } else {
    return fail("Unsupported cloud source");
  }
  VELMAR_TRY(answer, bearer_json(std::move(request), *token, "Cloud folder unavailable"));
  const char* list_key = service == "dropbox" ? "entries" : service == "drive" ? "files" : "value";
  Json items = Json::array();
  // A missing list reads as null, and looping over null does nothing, so the page comes out empty.
  for (const Json& item : json_member_or_null(*answer, list_key)) {
    if (!item.is_object()) continue;  // a stray value of a non-array answer
    auto entry = cloud_entry_of_item(service, item);
    if (!entry) continue;
    // A cursor made for another folder would bring foreign entries; those outside the listed
    // folder are skipped without an error.
    if (service == "dropbox") {
      const Json& id = (*entry)["id"];
      if (!id.is_string() || !dropbox_path_within(normal_folder, id.get<std::string>())) continue;
    }
    items.push_back(std::move(*entry));
  }
  Json next = nullptr;
  if (service == "dropbox") {
    // Dropbox sends a cursor with the last page too, so has_more decides whether there is a next
    // one.
    if (json_true(*answer, "has_more"))
      if (const std::string* more = json_string(*answer, "cursor")) next = *more;
  } else if (service == "drive") {
    if (const std::string* token_text = json_string(*answer, "nextPageToken")) next = *token_text;
  } else if (const std::string* link = json_string(*answer, "@odata.nextLink")) {
    // When no cursor can be read from the link, the page counts as the last.
    if (auto skip = graph_next_cursor(*link)) next = *skip;
  }
  return Json{{"folder", listed}, {"items", std::move(items)}, {"cursor", std::move(next)}};
}

// Needs no rootId, unlike the functions above, so it works before a folder has been chosen.
// Dropbox is answered without a request.
Result<std::string> cloud_drive_root(const Json& account, const std::string& token) {
  const std::string service = json_text(account, "service");
  if (service == "dropbox") return std::string("/");
  ServiceRequest request;
  if (service == "drive") {
    request = get(with_query(https(kGoogleApisHost, "/drive/v3/files/root"), {{"fields", "id"}}));
  } else if (service == "onedrive") {
    const std::string drive = json_text(account, "driveId");
    std::string path = "/v1.0/me/drive/root";
    if (!drive.empty()) {
      VELMAR_TRY(checked, check_cloud_identifier(drive));
      path = "/v1.0/drives/" + *checked + "/root";
    }
    request = get(with_query(https(kMicrosoftGraphHost, path), {{"$select", "id"}}));
  } else {
    return fail("Choose a cloud storage service");
  }
  VELMAR_TRY(answer, bearer_json(std::move(request), token, "Cloud root unavailable"));
  const std::string* id = json_string(*answer, "id");
  if (id == nullptr) return fail("Cloud root unavailable");
  return *id;
}

}  // namespace velmar::promotion
