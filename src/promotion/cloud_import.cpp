/*
 * Copies one cloud file into the media library and serves the two media tools of a run. The run's
 * grant and the project's setting are checked first, under short workspace locks; the network work
 * holds no lock. An import proves the item lies in the chosen folder, streams it into a private
 * staging folder, compares the byte count with the announced size, and checks the account's
 * revision again before handing the file to the library. The staging folder goes away on every
 * return path.
 */
#include "promotion/cloud_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/json_members.h"
#include "media/library.h"
#include "media/scope.h"
#include "promotion/accounts.h"
#include "promotion/cloud_browse.h"
#include "promotion/cloud_readers.h"
#include "promotion/services.h"
#include "promotion/tokens.h"
#include "store/entities.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// How much of an answer outside 2xx is read and dropped before the transfer is stopped.
constexpr size_t kMaxDiscardedBody = 65536;

// The staging folder of one import, removed with its content however the import ends.
struct StagingFolder {
  // Empty until a folder was made, and then there is nothing to remove.
  fs::path path;
  ~StagingFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Owner-only: a download is the user's file before it reaches the library.
Result<fs::path> make_staging_folder(const fs::path& root) {
  const fs::path downloads = root / "promotion-downloads";
  // An existing folder is accepted, but the lstat below insists on a real directory: a symbolic
  // link of that name would lead the download elsewhere.
  if (::mkdir(downloads.c_str(), 0700) != 0 && errno != EEXIST) return fail("Cannot prepare cloud copy");
  struct stat st {};
  if (::lstat(downloads.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Cannot prepare cloud copy");
  std::string pattern = (downloads / "read-XXXXXX").string();
  // Replaces the six X in place with a unique ending and creates the folder for the owner only, so
  // imports running side by side do not share one.
  if (::mkdtemp(pattern.data()) == nullptr) return fail("Cannot stage cloud media");
  return fs::path(pattern);
}

// Receives the body of a 2xx answer into the staged file, stopping at the cap.
struct Download {
  // Borrowed, and needed by the first piece; root, name and announced must be set before the
  // transfer starts. With announced left at 0 the first byte would be refused.
  const fs::path* root = nullptr;
  std::string name;
  uint64_t announced = 0;
  uint64_t total = 0;
  StagingFolder staging;
  fs::path file;
  int fd = -1;
  size_t discarded = 0;
  // The reason receive() stopped a 2xx body; the import reports it in place of a plain
  // "interrupted".
  std::optional<std::string> problem;

  // This body runs before the members are destroyed, so the file is closed by the time `staging`
  // removes the folder.
  ~Download() {
    if (fd >= 0) ::close(fd);
  }
  // Called on the first 2xx piece, so a redirect or an error answer leaves nothing on disk.
  bool open_file() {
    auto folder = make_staging_folder(*root);
    if (!folder) {
      problem = folder.error().message;
      return false;
    }
    // Recorded before the file is opened, so the folder is removed even when that fails.
    staging.path = *folder;
    file = *folder / name;
    // The file must be new: an existing file or link of that name makes the open fail.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      problem = "Cannot create cloud media copy";
      return false;
    }
    return true;
  }
  // Returning false stops the transfer. The same object serves the OneDrive redirect and the
  // download after it, so the redirect's body must not reach the file.
  bool receive(int status, std::string_view piece) {
    if (status < 200 || status > 299) {
      discarded += piece.size();
      return discarded <= kMaxDiscardedBody;  // the status decides; the body is not needed
    }
    if (fd < 0 && !open_file()) return false;
    total += piece.size();
    // Tested before writing: with 1000 bytes announced, pieces of 600 and 500 bring the total to
    // 1100, and nothing of the second is written.
    if (total > kMaxCloudFileBytes || total > announced) {
      problem = "Cloud file changed or exceeded its size limit";
      return false;
    }
    // write() may take only part of a piece: after 4096 of 8192 bytes the next round goes on at
    // 4096. A signal means trying again; a result of 0 counts as failure, since it would repeat
    // without end.
    for (size_t done = 0; done < piece.size();) {
      const ssize_t wrote = ::write(fd, piece.data() + done, piece.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        problem = "Cannot save cloud copy";
        return false;
      }
      done += static_cast<size_t>(wrote);
    }
    return true;
  }
};

// On a bad id or service the reason goes into `fault` and the returned request is incomplete, so
// the caller must look at `fault` before sending. The token is not added here.
ServiceRequest download_request(const std::string& service, const Json& account, const std::string& id,
                                Result<void>& fault) {
  ServiceRequest request;
  if (service == "dropbox") {
    auto path = normalize_dropbox_path(id);
    if (!path) {
      fault = std::unexpected(path.error());
      return request;
    }
    // Dropbox takes the path from a header here, not from a JSON body as its metadata calls do.
    request.method = "POST";
    request.url = "https://" + std::string(kDropboxContentHost) + "/2/files/download";
    request.headers.push_back("Dropbox-API-Arg: " + dropbox_api_arg(*path));
  } else if (service == "drive") {
    auto checked = check_cloud_identifier(id);
    if (!checked) {
      fault = std::unexpected(checked.error());
      return request;
    }
    // With alt=media Drive answers the content; without it, the metadata.
    request.url = "https://" + std::string(kGoogleApisHost) + "/drive/v3/files/" + *checked + "?" +
                  form_body({{"alt", "media"}, {"supportsAllDrives", "true"}});
  } else if (service == "onedrive") {
    auto address = graph_item_address(account, id);
    if (!address) {
      fault = std::unexpected(address.error());
      return request;
    }
    // Graph usually answers this address with a redirect to a storage host, which
    // import_cloud_file follows itself.
    request.url = *address + "/content";
  } else {
    fault = fail("Unsupported cloud source");
  }
  return request;
}

}  // namespace

// Each suffix starts with a dot and needs something before it: "a.sharepoint.com" passes,
// "sharepoint.com" and "notsharepoint.com" do not. The comparison is by exact bytes, so the host
// must be in lower case.
bool is_onedrive_download_host(const std::string& host) {
  for (std::string_view suffix : {".sharepoint.com", ".1drv.com", ".files.1drv.com", ".onedrive.live.com"})
    if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
  return false;
}

Result<Json> import_cloud_file(const health::WorkspaceServices& services, const Json& account,
                               const std::string& file_id, const std::optional<std::string>& run_id) {
  VELMAR_TRY(token, get_service_access_token(services, account));
  VELMAR_TRY(metadata, resolve_cloud_item(account, *token, file_id));
  const std::string service = json_text(account, "service");
  auto entry = cloud_entry_of_item(service, *metadata);
  if (!entry || json_true(*entry, "folder")) return fail("Choose a supported photo or video");
  const std::string* name = json_string(*entry, "name");
  if (name == nullptr) return fail("Cloud filename missing");
  if (!is_plain_cloud_file_name(*name)) return fail("Cloud filename is unsafe");
  const auto size = cloud_size_of(json_member_or_null(*metadata, "size"));
  if (!size) return fail("Cloud file size unavailable");
  // The announced size becomes the cap while receiving and the exact count expected at the end.
  if (*size == 0 || *size > kMaxCloudFileBytes) return fail("Cloud media must be 1 byte–512 MB");

  Result<void> fault;
  ServiceRequest request = download_request(service, account, file_id, fault);
  VELMAR_TRY_VOID(fault);
  request.headers.push_back("Authorization: Bearer " + *token);
  Download download;
  download.root = &services.root;
  download.name = *name;
  download.announced = *size;
  // Holds a reference to `download` and serves both requests, so bytes and discards are counted
  // across the two.
  const BodyPiece receive = [&download](int status, std::string_view piece) { return download.receive(status, piece); };
  auto answer = stream_service_request(request, receive, {}, kDownloadTimeout);
  if (!answer) {
    if (answer.error() == SendFailure::no_client) return fail("Service networking unavailable");
    return fail("Cloud download unavailable");
  }
  if (service == "onedrive" && answer->status >= 300 && answer->status <= 399) {
    if (answer->location.empty()) return fail("OneDrive download address unavailable");
    const std::string& location = answer->location;
    // The location comes from the answer, so it must be a full address whose https host is on the
    // list before anything is sent there. The same host test is handed to the second request.
    if (!is_absolute_address(location)) return fail("Invalid OneDrive download address");
    const std::string host = https_443_host(location);
    if (host.empty() || !is_onedrive_download_host(host)) return fail("OneDrive returned an unexpected download host");
    // The download address carries its own authorization: the token stays with Graph.
    ServiceRequest redirected;
    redirected.url = location;
    answer = stream_service_request(redirected, receive, is_onedrive_download_host, kDownloadTimeout);
    if (!answer) {
      if (answer.error() == SendFailure::no_client) return fail("Service networking unavailable");
      return fail("OneDrive download unavailable");
    }
  }
  // The status comes first: a long error page can also stop the transfer at the discard cap, and
  // the HTTP number says more than "interrupted".
  if (answer->status < 200 || answer->status > 299)
    return fail("Cloud download failed (HTTP " + std::to_string(answer->status) + ")");
  if (download.problem) return fail(*download.problem);
  if (answer->interrupted || answer->stopped) return fail("Cloud download interrupted");
  // No piece of a 2xx body arrived. The empty file then fails the size check below, as the size is
  // at least 1.
  if (download.fd < 0 && !download.open_file()) return fail(*download.problem);
  // A delayed write error may show only at close, so the result counts. The descriptor is reset
  // either way, or the destructor would close it a second time.
  const bool closed = ::close(download.fd) == 0;
  download.fd = -1;
  if (!closed) return fail("Cannot save cloud copy");
  // Catches a short file; a longer one was already refused in receive().
  if (download.total != *size) return fail("Cloud file was incomplete");
  {
    // The download ran without the lock, so the account may have been saved or disconnected
    // meanwhile; either gives it a new revision. The block ends the lock before the copy starts.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(current, load_promotion_account(guard->store(), json_text(account, "id")));
    if (json_member_or_null(*current, "revision") != json_member_or_null(account, "revision"))
      return fail("Cloud connection changed while downloading");
  }
  // Runs while `download` still exists; the staged file is removed only after the copy returns.
  return media::copy_media_into_library(services, json_text(account, "projectId"), download.file, run_id);
}

// The request holds the grant as it was when the run was prepared. Revision, folder and drive must
// still equal the stored account, and its project must be among the request's, so any later save
// of the account calls for a new run.
Result<Json> granted_cloud_sources_of_run(store::WorkspaceStore& store, const Json& request,
                                          const std::string& account_id) {
  const Json* granted = nullptr;
  for (const Json& source : json_member_or_null(request, "mediaSources")) {
    const std::string* id = source.is_object() ? json_string(source, "id") : nullptr;
    if (id != nullptr && *id == account_id) {
      granted = &source;
      break;
    }
  }
  if (granted == nullptr) return fail("Cloud source was not granted to this run");
  VELMAR_TRY(account, load_promotion_account(store, account_id));
  const auto projects = media::media_projects_of_request(request);
  const std::string* project = json_string(*account, "projectId");
  const bool same = json_member_or_null(*account, "revision") == json_member_or_null(*granted, "revision") &&
                    project != nullptr && std::find(projects.begin(), projects.end(), *project) != projects.end() &&
                    json_member_or_null(*account, "rootId") == json_member_or_null(*granted, "rootId") &&
                    json_member_or_null(*account, "driveId") == json_member_or_null(*granted, "driveId");
  if (!same) return fail("Cloud folder or account changed; prepare a new run");
  return std::move(*account);
}

// Only the account id is taken from the arguments to choose the account; its folder, drive and
// project come from the stored record.
Result<Json> run_cloud_media_tool(const health::WorkspaceServices& services, const Json& task, const std::string& name,
                                  const Json& arguments) {
  Json account;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(granted, granted_cloud_sources_of_run(guard->store(), task, json_text(arguments, "accountId")));
    account = std::move(*granted);
  }
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    auto enabled = media::read_project_media_setting(guard->store(), json_text(account, "projectId"));
    // A setting that cannot be read counts as switched off.
    if (!enabled || !*enabled) return fail("Enable this project's cloud media access first");
  }
  if (name == "list_cloud_media")
    return list_cloud_folder_page(services, account, json_text_if(arguments, "folder"), json_text_if(arguments, "cursor"));
  if (name == "import_cloud_media") {
    const Json& run = json_member_or_null(task, "id");
    return import_cloud_file(services, account, json_text(arguments, "id"),
                             run.is_string() ? std::optional<std::string>(run.get<std::string>()) : std::nullopt);
  }
  return fail("Unknown managed media tool");
}

}  // namespace velmar::promotion
