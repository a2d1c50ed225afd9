// Cloud folders through `promotion_account_action` and the run's media
// tools, against the services' loopback stand-in: the page of each
// service, the containment proof, choosing the folder and importing a file
// into the media library.
#include "promotion_fixture.h"

#include "media/media_server.h"
#include "media/media_tools.h"
#include "promotion/cloud_import.h"

namespace velmar::promotion::testing {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stores authorized cloud accounts as settings records, runs account actions against canned
// answers, and then looks at the request log, the download staging folder and the library records.
// A refused import has to leave nothing in the last two.
class CloudFolders : public PromotionTest {
 protected:
  // An authorized account of `service` whose folder is `root`.
  Json cloud(const std::string& service, const std::string& root, Json fields = Json::object()) {
    // The token expires an hour from now, so a call has no cause to refresh it and add a request
    // of its own to the log. The service name inside the token lets a test tell which account's
    // token was sent.
    Json record = authorized(service, {{"access_token", "tok-" + service},
                                       {"refresh_token", "refresh"},
                                       {"expiresAt", store::unix_now_secs() + 3600}});
    // An empty root stands for an account whose folder has not been chosen yet; the browsing tests
    // start from that state.
    record["rootId"] = root;
    // Merged last so that a test can override what stands above, for instance projectId with p2,
    // or add a driveId.
    record.update(fields);
    write(store::EntityKind::settings, record);
    return record;
  }
  // Copies the logged requests whose path contains the part, in the log's order, so at(0) is the
  // earliest match. The tests do not clear the log between steps, so a count includes earlier
  // calls.
  std::vector<SeenRequest> requests_to(const std::string& part) {
    std::vector<SeenRequest> found;
    for (const SeenRequest& r : stand_in_.seen())
      if (has(r.path, part)) found.push_back(r);
    return found;
  }
  // Keeps the page's order, so a comparison checks the sequence as well as the filtering. The page
  // must hold an items list, which is why callers assert success first.
  std::vector<std::string> names(const Json& page) {
    std::vector<std::string> out;
    for (const Json& item : page["items"]) out.push_back(item["name"]);
    return out;
  }
  std::vector<std::string> staged() {
    std::vector<std::string> out;
    std::error_code ec;
    // The error code overload turns a folder that does not exist into an empty range instead of an
    // exception. An empty result therefore means either no staging folder or nothing left in it.
    for (const auto& entry : fs::directory_iterator(dir_.path() / "promotion-downloads", ec))
      out.push_back(entry.path().filename().string());
    return out;
  }
  Json library_records() {
    // The store is reached through this guard, so the workspace stays locked until the rows have
    // been filtered and copied.
    auto guard = store::lock_workspace(services_.store);
    auto rows = store::list_entities(guard->store(), store::EntityKind::attachments);
    Json out = Json::array();
    // Attachments also hold records of other kinds, such as posts, so the kind decides what counts
    // as imported media.
    for (const Json& row : *rows)
      if (row.value("kind", "") == "promotion-asset") out.push_back(row);
    return out;
  }
};

// For each service one canned page mixes entries that belong in the result with entries that must
// be dropped. The test then checks the surviving names, the cursor for the next page and the exact
// form of the listing request.
TEST_F(CloudFolders, EachServiceListsOnePageOfTheChosenFolder) {
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    // Dropbox
    if (has(r.path, "/2/files/get_metadata")) return {200, R"({".tag":"folder","name":"Photos","path_lower":"/photos"})"};
    // Tested before the plain listing below, whose pattern is contained in this path and would
    // otherwise answer the continuation with the first page again.
    if (has(r.path, "/2/files/list_folder/continue"))
      return {200, R"({"entries":[{".tag":"file","name":"b.png","path_lower":"/photos/b.png","size":3}],"cursor":"c2","has_more":false})"};
    // Two of these four entries survive. Clip.MOV passes despite its upper-case extension, and
    // Old.backup passes because a folder's name is not judged by its ending. notes.txt is no
    // picture or video, and x.jpg lies in /photos2, which merely begins with the same letters as
    // /photos.
    if (has(r.path, "/2/files/list_folder"))
      return {200, R"({"entries":[{".tag":"file","name":"Clip.MOV","path_lower":"/photos/clip.mov","size":9},
        {".tag":"file","name":"notes.txt","path_lower":"/photos/notes.txt"},
        {".tag":"file","name":"x.jpg","path_lower":"/photos2/x.jpg"},
        {".tag":"folder","name":"Old.backup","path_lower":"/photos/old.backup"}],"cursor":"c1","has_more":true})"};
    // Google Drive
    if (has(r.path, "/drive/v3/files/folder1?")) return {200, R"({"id":"folder1","name":"Shots","mimeType":"application/vnd.google-apps.folder"})"};
    // The question mark directly after files tells a listing from the lookup of a single item. Of
    // the three entries, link.png is dropped as a shortcut and .jpg because nothing stands before
    // its extension.
    if (has(r.path, "/drive/v3/files?"))
      return {200, R"({"files":[{"id":"d1","name":"a.JPG","size":"4"},{"id":"d2","name":"link.png","shortcutDetails":{"targetId":"z"}},
        {"id":"d3","name":".jpg","size":"1"}],"nextPageToken":"next-drive"})"};
    // OneDrive
    if (has(r.path, "/children?"))
      return {200, R"({"value":[{"id":"o1","name":"v.webm","size":8,"file":{}},{"id":"o2","name":"shared.png","remoteItem":{"id":"q"}}],
        "@odata.nextLink":"https://graph.microsoft.com/v1.0/me/drive/items/root1/children?$skiptoken=sk%3D1"})"};
    // The question mark keeps this apart from the children listing, where root1 is followed by a
    // slash.
    if (has(r.path, "/v1.0/me/drive/items/root1?")) return {200, R"({"id":"root1","name":"Media","folder":{}})"};
    // An unplanned request gets a 404, so the action that sent it fails instead of passing
    // unnoticed.
    return {404, "{}"};
  });

  // The root is stored in mixed case while the service answers with a lower-case path. The page
  // reports the stored spelling, and the request body uses the lower-case one.
  const Json box = cloud("dropbox", "/Photos");
  auto page = act("listFiles", {{"id", box["id"]}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["folder"], "/Photos");
  EXPECT_EQ(names(*page), (std::vector<std::string>{"Clip.MOV", "Old.backup"}));
  EXPECT_EQ((*page)["cursor"], "c1");
  const auto listed = requests_to("/2/files/list_folder");
  // One action costs one listing request. Although has_more is true and filtering leaves two
  // entries, no further page is fetched to fill up the result; the cursor is handed to the caller
  // instead.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(Json::parse(listed[0].body), (Json{{"path", "/photos"}, {"recursive", false}, {"limit", 100}}));
  EXPECT_EQ(listed[0].authorization, "Bearer tok-dropbox");
  auto last = act("listFiles", {{"id", box["id"]}, {"cursor", "c1"}});
  ASSERT_TRUE(last) << last.error().message;
  // The service still sends the cursor c2 here, but has_more is false, so the result must signal
  // the end with null.
  EXPECT_TRUE((*last)["cursor"].is_null());

  const Json drive = cloud("drive", "folder1");
  page = act("listFiles", {{"id", drive["id"]}, {"cursor", "tok2"}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(names(*page), (std::vector<std::string>{"a.JPG"}));
  // Drive gives sizes as strings, and the listing passes them on unchanged: bytes is the text 4,
  // not a number.
  EXPECT_EQ((*page)["items"][0], (Json{{"id", "d1"}, {"name", "a.JPG"}, {"folder", false}, {"bytes", "4"}}));
  EXPECT_EQ((*page)["cursor"], "next-drive");
  const std::string query = requests_to("/drive/v3/files?").at(0).path;
  EXPECT_EQ(parameter(query, "pageSize"), "100");
  EXPECT_EQ(parameter(query, "pageToken"), "tok2");
  // Decoded, the query reads 'folder1' in parents and trashed = false. The quotes, spaces and
  // equals sign must be percent-encoded to survive as one parameter.
  EXPECT_EQ(parameter(query, "q"), "%27folder1%27%20in%20parents%20and%20trashed%20%3D%20false");

  const Json one = cloud("onedrive", "root1");
  page = act("listFiles", {{"id", one["id"]}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(names(*page), (std::vector<std::string>{"v.webm"}));
  // OneDrive returns a whole address for the next page. Just its skip token is kept, with the
  // encoding removed: sk%3D1 becomes sk=1.
  EXPECT_EQ((*page)["cursor"], "sk=1");
  // The parameter's name is compared in its encoded form; %24 is the dollar sign of $top.
  EXPECT_EQ(parameter(requests_to("/children?").at(0).path, "%24top"), "100");
}

TEST_F(CloudFolders, TheDriveRootIsBrowsedAndAFolderChosen) {
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    // The alias answers with an id alone. The folder's name and type have to come from a second
    // lookup under rootA, which the next branch answers.
    if (has(r.path, "/drive/v3/files/root?")) return {200, R"({"id":"rootA"})"};
    if (has(r.path, "/drive/v3/files/rootA?")) return {200, R"({"id":"rootA","name":"My Drive","mimeType":"application/vnd.google-apps.folder"})"};
    if (has(r.path, "/drive/v3/files/pick1?"))
      return {200, R"({"id":"pick1","name":"Campaign","mimeType":"application/vnd.google-apps.folder","parents":["rootA"]})"};
    // This item has no folder type but does lie in the drive's root, so choosing it can fail on
    // its type alone.
    if (has(r.path, "/drive/v3/files/file1?")) return {200, R"({"id":"file1","name":"a.jpg","size":"1","parents":["rootA"]})"};
    if (has(r.path, "/drive/v3/files?")) return {200, R"({"files":[{"id":"pick1","name":"Campaign","mimeType":"application/vnd.google-apps.folder"}]})"};
    return {404, "{}"};
  });
  const Json drive = cloud("drive", "");
  auto page = act("browseFiles", {{"id", drive["id"]}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["folder"], "rootA");
  EXPECT_EQ(names(*page), (std::vector<std::string>{"Campaign"}));
  EXPECT_EQ(read(drive["id"])["rootId"], "");  // browsing writes nothing

  // A refused choice comes before the valid one on the same account, so the later success also
  // shows that the refusal left the account usable.
  auto not_folder = act("selectFolder", {{"id", drive["id"]}, {"folder", "file1"}});
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message, "Choose a folder as the media source");
  auto chosen = act("selectFolder", {{"id", drive["id"]}, {"folder", "pick1"}});
  ASSERT_TRUE(chosen) << chosen.error().message;
  const Json stored = read(drive["id"]);
  EXPECT_EQ(stored["rootId"], "pick1");
  EXPECT_EQ(stored["folderName"], "Campaign");
  // A new folder gives the record a new revision. Runs store the revision of the sources granted
  // to them, so one prepared for the old folder can be told from one prepared for the new.
  EXPECT_NE(stored["revision"], drive["revision"]);
  // The action answers with the account record, and that answer must leave out the stored tokens.
  EXPECT_FALSE(chosen->contains("tokens"));
}

TEST_F(CloudFolders, DropboxAndSharePointAreBrowsedFromTheirOwnRoots) {
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    if (has(r.path, "/2/files/list_folder")) return {200, R"({"entries":[{".tag":"folder","name":"Photos","path_lower":"/photos"}],"has_more":false})"};
    // With a driveId the requests go to that library under /drives instead of the signed-in user's
    // own drive. The exclamation mark in the id stays unescaped in the path, and the library's
    // root must first be resolved to the item id libroot.
    if (has(r.path, "/v1.0/drives/b!lib-1/root?")) return {200, R"({"id":"libroot"})"};
    if (has(r.path, "/v1.0/drives/b!lib-1/items/libroot?")) return {200, R"({"id":"libroot","name":"Documents","folder":{}})"};
    if (has(r.path, "/v1.0/drives/b!lib-1/items/libroot/children?")) return {200, R"({"value":[{"id":"x1","name":"a.mp4","file":{},"size":3}]})"};
    return {404, "{}"};
  });
  const Json box = cloud("dropbox", "");
  auto page = act("browseFiles", {{"id", box["id"]}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["folder"], "/");
  // Dropbox names its root by an empty path, while the page shows the root to the user as a slash.
  // The two forms must not be mixed up in the request.
  EXPECT_EQ(Json::parse(requests_to("/2/files/list_folder").at(0).body)["path"], "");
  EXPECT_TRUE(requests_to("get_metadata").empty());  // the Dropbox root needs no request

  // The service is still onedrive; the driveId is what turns the account into a SharePoint
  // library.
  const Json library = cloud("onedrive", "", {{"driveId", "b!lib-1"}});
  page = act("browseFiles", {{"id", library["id"]}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(names(*page), (std::vector<std::string>{"a.mp4"}));
  // The listing carries no next link, so there is no further page to ask for.
  EXPECT_TRUE((*page)["cursor"].is_null());
}

TEST_F(CloudFolders, TheAncestryProofAcceptsThirtyNineLevelsAndNoMore) {
  // item-N has parent item-(N-1); item-0 is the chosen folder.
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    // Item numbers are read out of the path, so one handler serves a parent chain of any length.
    // The two named items below stand outside that chain.
    const size_t at = r.path.find("/drive/v3/files/item-");
    if (at == std::string::npos) {
      if (has(r.path, "/drive/v3/files/lost?")) return {200, R"({"id":"lost","name":"x.jpg","size":"1"})"};
      if (has(r.path, "/drive/v3/files/short?")) return {200, R"({"id":"short","name":"x.jpg","shortcutDetails":{"targetId":"t"}})"};
      return {404, "{}"};
    }
    // The prefix up to and including item- is 21 characters long, so parsing starts at the digits.
    // stoi stops at the question mark that begins the query.
    const int level = std::stoi(r.path.substr(at + 21));
    Json item = {{"id", "item-" + std::to_string(level)}, {"name", "f" + std::to_string(level)},
                 {"mimeType", "application/vnd.google-apps.folder"}};
    if (level > 0) item["parents"] = {"item-" + std::to_string(level - 1)};
    return {200, item.dump()};
  });
  const Json drive = cloud("drive", "item-0");
  auto deep = act("listFiles", {{"id", drive["id"]}, {"folder", "item-39"}});
  // The listing after the proof has no canned answer and gets a 404. A failed service request is
  // therefore accepted here: it shows that the walk up to item-0 succeeded and the action went on
  // to list.
  EXPECT_TRUE(deep || deep.error().message.starts_with("Service request failed")) << deep.error().message;
  // Looking up item-39 down to item-0 takes 40 requests. This is counted before the table below,
  // because item-40 walks the same chain again and would add to the total.
  EXPECT_EQ(requests_to("/drive/v3/files/item-").size(), 40u);
  struct Case {
    const char* folder;
    const char* message;
  };
  // item-40 would need one lookup more than the limit allows. The item lost names no parent, so
  // its chain ends without meeting item-0. The item short is a shortcut, refused for what it is
  // and not for where it lies. The last id contains a space and fails on its form.
  for (const Case& c : {Case{"item-40", "Cloud folder ancestry exceeded its safe limit"},
                        Case{"lost", "Cloud item is outside the selected folder"},
                        Case{"short", "Cloud shortcuts must be connected as their own explicit source"},
                        Case{"a b", "Invalid cloud file identifier"}}) {
    auto refused = act("listFiles", {{"id", drive["id"]}, {"folder", c.folder}});
    ASSERT_FALSE(refused) << c.folder;
    EXPECT_EQ(refused.error().message, c.message) << c.folder;
  }
  // The id with the space must not have been sent in either spelling, encoded or raw.
  EXPECT_TRUE(requests_to("a%20b").empty() && requests_to("a b").empty());
}

TEST_F(CloudFolders, BadInputsAreRefusedBeforeAnyRequest) {
  // Whatever is asked gets a successful folder answer, so a check made too late would show up as
  // an unexpected success or as an entry in the log.
  stand_in_.on([](const SeenRequest&) -> CannedAnswer { return {200, R"({".tag":"folder","name":"P","path_lower":"/p"})"}; });
  const Json box = cloud("dropbox", "/p");
  // root1 is well formed, so the refusal of this account's listing comes from the space in its
  // driveId.
  const Json one = cloud("onedrive", "root1", {{"driveId", "b!bad id"}});
  const Json mail = cloud("gmail", "x");
  struct Case {
    std::string action;
    Json payload;
    std::string message;
  };
  // /p2 shares its first letters with the root /p, which shows that containment is decided at a
  // path separator. The cursor case is one byte over the limit of 8,000. The mail account has a
  // different refusal for listing than for browsing.
  const std::vector<Case> cases = {
      {"listFiles", {{"id", box["id"]}, {"folder", "/p2"}}, "Dropbox item is outside the selected folder"},
      {"listFiles", {{"id", box["id"]}, {"folder", "/p/../q"}}, "Use an absolute Dropbox folder path"},
      {"listFiles", {{"id", box["id"]}, {"cursor", std::string(8001, 'c')}}, "Cloud page cursor is too long"},
      {"listFiles", {{"id", one["id"]}}, "Invalid cloud file identifier"},
      {"listFiles", {{"id", mail["id"]}}, "Choose a cloud media account"},
      {"browseFiles", {{"id", mail["id"]}}, "Choose a cloud storage service"},
      {"importFile", {{"id", box["id"]}, {"fileId", "/other/a.jpg"}}, "Dropbox item is outside the selected folder"},
      {"selectFolder", {{"id", box["id"]}}, "Choose a folder"},
  };
  for (const Case& c : cases) {
    auto answer = act(c.action, c.payload);
    ASSERT_FALSE(answer) << c.action << " " << c.payload.dump();
    EXPECT_EQ(answer.error().message, c.message) << c.action << " " << c.payload.dump();
  }
  // Checked once for the whole table, and before the call below sends a request of its own.
  EXPECT_TRUE(stand_in_.seen().empty());
  // 8,000 bytes still reach the service.
  EXPECT_TRUE(act("listFiles", {{"id", box["id"]}, {"cursor", std::string(8000, 'c')}}));
}

TEST_F(CloudFolders, EachServiceImportsAFileIntoTheLibrary) {
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    if (has(r.path, "/2/files/get_metadata"))
      return {200, R"({".tag":"file","name":"Café.jpg","path_lower":"/p/café.jpg","size":5})"};
    if (has(r.path, "/2/files/download")) return {200, "box!!"};
    // The content download and the metadata lookup share the path of d1 and differ in the query,
    // so the narrower test has to stand first.
    if (has(r.path, "/drive/v3/files/d1?") && has(r.path, "alt=media")) return {200, "drive-bytes"};
    if (has(r.path, "/drive/v3/files/top?")) return {200, R"({"id":"top","name":"Top","mimeType":"application/vnd.google-apps.folder"})"};
    // The size is a string, as Drive sends it, and must match the 11 bytes of drive-bytes for the
    // import to be complete.
    if (has(r.path, "/drive/v3/files/d1?")) return {200, R"({"id":"d1","name":"a.png","size":"11","parents":["top"]})"};
    // OneDrive answers a content request with a redirect to a download host, so this import takes
    // one more request than the others.
    if (has(r.path, "/v1.0/me/drive/items/o1/content")) {
      CannedAnswer moved{302, ""};
      moved.location = "https://tenant.sharepoint.com/download/o1?sig=abc";
      return moved;
    }
    if (has(r.path, "/v1.0/me/drive/items/o1?")) return {200, R"({"id":"o1","name":"v.mp4","size":7,"file":{},"parentReference":{"id":"r1"}})"};
    if (has(r.path, "/v1.0/me/drive/items/r1?")) return {200, R"({"id":"r1","name":"Media","folder":{}})"};
    // The two literals join into one of seven bytes, the size given in the metadata of o1.
    if (has(r.path, "/download/o1")) return {200, "onedrv"
                                                  "!"};
    return {404, "{}"};
  });
  struct Case {
    std::string service, root, file;
    uint64_t bytes;
  };
  for (const Case& c : {Case{"dropbox", "/p", "/p/Café.jpg", 5}, Case{"drive", "top", "d1", 11},
                        Case{"onedrive", "r1", "o1", 7}}) {
    const Json account = cloud(c.service, c.root);
    auto asset = act("importFile", {{"id", account["id"]}, {"fileId", c.file}});
    ASSERT_TRUE(asset) << c.service << ": " << asset.error().message;
    EXPECT_EQ((*asset)["projectId"], "p1");
    EXPECT_EQ((*asset)["bytes"], c.bytes) << c.service;
    EXPECT_TRUE(fs::exists((*asset)["path"].get<std::string>()));
    // After a successful import the staging folder must be empty too, since the file now lives in
    // the library.
    EXPECT_TRUE(staged().empty()) << c.service;
  }
  EXPECT_EQ(library_records().size(), 3u);
  const auto download = requests_to("/2/files/download").at(0);
  EXPECT_TRUE(has(download.head, R"(Dropbox-API-Arg: {"path":"/p/caf\u00e9.jpg"})")) << download.head;
  const auto redirected = requests_to("/download/o1").at(0);
  // The access token belongs to the Graph request, checked below, and must not follow the redirect
  // to the download host.
  EXPECT_TRUE(redirected.authorization.empty());
  EXPECT_TRUE(has(redirected.head, "tenant.sharepoint.com"));
  EXPECT_EQ(requests_to("/items/o1/content").at(0).authorization, "Bearer tok-onedrive");
}

TEST_F(CloudFolders, ImportsThatMustNotLandAreRefusedAndLeaveNothing) {
  struct Case {
    std::string name;        // the file's metadata
    // Kept as Json because one case needs text that is no number in place of the size.
    Json size;
    CannedAnswer download;
    std::string message;
  };
  // Builds a redirect answer. The status can be changed because one case uses 307 for its second
  // hop.
  const auto moved_to = [](std::string where, int status = 302) {
    CannedAnswer moved{status, ""};
    moved.location = std::move(where);
    return moved;
  };
  // The first two cases send more and fewer bytes than declared. 536870913 is one byte over 512 MB
  // (512 × 1024 × 1024). The redirect cases break one condition at a time: the host, https, the
  // default port, no user name in the address, and an address that is present and absolute.
  const std::vector<Case> cases = {
      {"a.jpg", 4, {200, "12345678"}, "Cloud file changed or exceeded its size limit"},
      {"a.jpg", 8, {200, "1234"}, "Cloud file was incomplete"},
      {"a.jpg", 0, {200, ""}, "Cloud media must be 1 byte–512 MB"},
      {"a.jpg", 536870913, {200, "1"}, "Cloud media must be 1 byte–512 MB"},
      {"a.jpg", "12x", {200, "1"}, "Cloud file size unavailable"},
      {"a:b.jpg", 1, {200, "1"}, "Cloud filename is unsafe"},
      {"a.txt", 1, {200, "1"}, "Choose a supported photo or video"},
      {"a.jpg", 1, {403, "{}"}, "Cloud download failed (HTTP 403)"},
      {"a.jpg", 1, moved_to("https://tenant.example.com/x"), "OneDrive returned an unexpected download host"},
      {"a.jpg", 1, moved_to("http://tenant.sharepoint.com/x"), "OneDrive returned an unexpected download host"},
      {"a.jpg", 1, moved_to("https://tenant.sharepoint.com:8443/x"), "OneDrive returned an unexpected download host"},
      {"a.jpg", 1, moved_to("https://user:pw@tenant.sharepoint.com/x"), "OneDrive returned an unexpected download host"},
      {"a.jpg", 1, moved_to(""), "OneDrive download address unavailable"},
      {"a.jpg", 1, moved_to("/relative/x"), "Invalid OneDrive download address"},
      {"a.jpg", 1, moved_to("https://tenant.sharepoint.com/again"), "Cloud download failed (HTTP 307)"},
  };
  const Json account = cloud("onedrive", "r1");
  for (const Case& c : cases) {
    // A new handler replaces the previous one for each case. The item o1 and its parent r1 stay
    // valid throughout, so a refusal can come from nothing but the fields of the case.
    stand_in_.on([c, &moved_to](const SeenRequest& r) -> CannedAnswer {
      if (has(r.path, "/items/o1?"))
        return {200, Json{{"id", "o1"}, {"name", c.name}, {"size", c.size}, {"file", Json::object()}, {"parentReference", {{"id", "r1"}}}}.dump()};
      if (has(r.path, "/items/o1/content")) return c.download;
      if (has(r.path, "/items/r1?")) return {200, R"({"id":"r1","name":"Media","folder":{}})"};
      // The second answer redirects again. One hop is followed and no more, so the 307 is reported
      // as a failed download.
      if (has(r.path, "/again")) return moved_to("https://tenant.sharepoint.com/again", 307);
      return {404, "{}"};
    });
    auto answer = act("importFile", {{"id", account["id"]}, {"fileId", "o1"}});
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_TRUE(staged().empty()) << c.message;
  }
  EXPECT_TRUE(library_records().empty());
}

TEST_F(CloudFolders, ADisconnectDuringTheDownloadKeepsTheFileOut) {
  const Json account = cloud("drive", "top");
  stand_in_.on([this, &account](const SeenRequest& r) -> CannedAnswer {
    if (has(r.path, "alt=media")) {
      // The account is disconnected from inside the download's answer, that is, after the metadata
      // and the ancestry were read but before the bytes arrive.
      EXPECT_TRUE(promotion_account_action(services_, "disconnect", {{"id", account["id"]}}));
      // Two bytes, just as the metadata says, so the download itself is complete and the refusal
      // must come from looking at the account again afterwards.
      return {200, "12"};
    }
    if (has(r.path, "/drive/v3/files/d1?")) return {200, R"({"id":"d1","name":"a.jpg","size":"2","parents":["top"]})"};
    if (has(r.path, "/drive/v3/files/top?")) return {200, R"({"id":"top","name":"Top","mimeType":"application/vnd.google-apps.folder"})"};
    return {404, "{}"};
  });
  auto answer = act("importFile", {{"id", account["id"]}, {"fileId", "d1"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Cloud connection changed while downloading");
  EXPECT_TRUE(library_records().empty());
  EXPECT_TRUE(staged().empty());
}

TEST_F(CloudFolders, ARunListsAndImportsOnlyItsGrantedFolder) {
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    if (has(r.path, "/2/files/get_metadata")) return {200, R"({".tag":"file","name":"a.jpg","path_lower":"/p/a.jpg","size":2})"};
    if (has(r.path, "/2/files/list_folder")) return {200, R"({"entries":[{".tag":"file","name":"a.jpg","path_lower":"/p/a.jpg","size":2}],"has_more":false})"};
    if (has(r.path, "/2/files/download")) return {200, "ok"};
    return {404, "{}"};
  });
  // One account is granted to the run, one is of the same service but not granted, and one is
  // granted but belongs to project p2 while the run serves p1.
  const Json box = cloud("dropbox", "/p");
  const Json other = cloud("dropbox", "/q");
  const Json elsewhere = cloud("dropbox", "/r", {{"projectId", "p2"}});
  // A copy of the account's identifying fields as they stood when the run was prepared. Later tool
  // calls compare the stored account with this copy.
  auto source = [](const Json& account) {
    return Json{{"id", account["id"]}, {"revision", account["revision"]}, {"service", "dropbox"},
                {"name", account["name"]}, {"rootId", account["rootId"]}, {"driveId", account["driveId"]}};
  };
  write(store::EntityKind::tasks, {{"id", "task-1"}, {"status", "running"}, {"mediaPreparation", true},
                                   {"projectId", "p1"}, {"mediaSources", {source(box), source(elsewhere)}}});
  // The media tools reach the cloud reader through this process-wide hook, so the test must
  // install it before the first call and remove it at the end.
  media::set_cloud_media_tool(run_cloud_media_tool);
  auto page = media::run_media_tool(services_, "task-1", "list_cloud_media", {{"accountId", box["id"]}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(names(*page), (std::vector<std::string>{"a.jpg"}));
  // The confined run's path: its media broker in this process answers the tool call.
  auto broker = media::start_media_broker(services_, "task-1");
  ASSERT_TRUE(broker) << broker.error().message;
  auto brokered = tools::call_run_broker((*broker)->socket(), (*broker)->token(),
                                         {{"tool", "list_cloud_media"}, {"arguments", {{"accountId", box["id"]}}}},
                                         "unreachable", "silent");
  ASSERT_FALSE(brokered.is_error.value_or(false)) << brokered.content.dump();
  // The broker returns the page as JSON text inside a content item, so it has to be parsed once
  // more.
  EXPECT_EQ(Json::parse(brokered.content[0]["text"].get<std::string>())["items"][0]["name"], "a.jpg");
  auto asset = media::run_media_tool(services_, "task-1", "import_cloud_media", {{"accountId", box["id"]}, {"id", "/p/a.jpg"}});
  ASSERT_TRUE(asset) << asset.error().message;
  // An asset imported by a run carries the run's id.
  EXPECT_EQ((*asset)["runId"], "task-1");

  auto refused = media::run_media_tool(services_, "task-1", "list_cloud_media", {{"accountId", other["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cloud source was not granted to this run");
  // A source of a project the run does not serve is refused even when listed.
  refused = media::run_media_tool(services_, "task-1", "list_cloud_media", {{"accountId", elsewhere["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cloud folder or account changed; prepare a new run");
  // Access stays switched off for the rest of the test, so the later messages also show which
  // check comes first.
  write(store::EntityKind::settings, {{"id", "promotion-media:p1"}, {"enabled", false}});
  refused = media::run_media_tool(services_, "task-1", "list_cloud_media", {{"accountId", box["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Enable this project's cloud media access first");
  Json moved = read(box["id"]);
  // Just the folder changes and the test leaves the revision alone, so the root itself must be
  // part of the comparison. Access is still off, yet the changed account is what gets reported, so
  // that check comes earlier.
  moved["rootId"] = "/p/sub";
  write(store::EntityKind::settings, moved);
  refused = media::run_media_tool(services_, "task-1", "list_cloud_media", {{"accountId", box["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cloud folder or account changed; prepare a new run");
  // Without the hook the call stops at once, ahead of the complaints about the moved folder and
  // the disabled access.
  media::set_cloud_media_tool(nullptr);
  refused = media::run_media_tool(services_, "task-1", "list_cloud_media", {{"accountId", box["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cloud reader unavailable");
}

}  // namespace
}  // namespace velmar::promotion::testing
