// The identifier rules, Dropbox paths, listed entries and next-page links.
#include <gtest/gtest.h>

#include "promotion/cloud_readers.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;

TEST(CloudReaders, IdentifiersKeepToTheirCharset) {
  EXPECT_TRUE(check_cloud_identifier("1AbC-_!.z"));
  // 500 characters is the longest identifier allowed; the list below has one of 501.
  EXPECT_TRUE(check_cloud_identifier(std::string(500, 'a')));
  // Slashes, question marks and spaces are refused, and so is "%", so an encoded slash such as
  // "a%2Fb" does not pass either. Letters outside ASCII fail too.
  for (const std::string& bad : {std::string(), std::string("a b"), std::string("a/b"), std::string("caf\xc3\xa9"),
                                std::string(501, 'a'), std::string("a?b"), std::string("a%2Fb")}) {
    auto checked = check_cloud_identifier(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "Invalid cloud file identifier");
  }
}

TEST(CloudReaders, DropboxPathsNormalizeAndContain) {
  // The root becomes an empty text, and the containment test at the end takes an empty folder as
  // holding every path.
  EXPECT_EQ(*normalize_dropbox_path("/"), "");
  for (const char* same : {"/Photos/Summer", "/photos/summer/", "/PHOTOS/SUMMER//"})
    EXPECT_EQ(*normalize_dropbox_path(same), "/photos/summer") << same;
  // Slashes are removed at the end of a path but kept inside it, so "/a//b" stays different from
  // "/a/b".
  EXPECT_EQ(*normalize_dropbox_path("/a//b"), "/a//b");
  // The path must start with a slash and have no "." or ".." part, backslash or line break. The
  // last one is too long, with 1801 characters.
  for (const std::string& bad : {std::string("photos"), std::string("/a/../b"), std::string("/a/./b"),
                                std::string("/a\\b"), std::string("/a\nb"), std::string(), std::string("/") + std::string(1800, 'a')}) {
    auto normal = normalize_dropbox_path(bad);
    ASSERT_FALSE(normal) << bad;
    EXPECT_EQ(normal.error().message, "Use an absolute Dropbox folder path");
  }
  EXPECT_TRUE(dropbox_path_within("/photos", "/photos"));
  EXPECT_TRUE(dropbox_path_within("/photos", "/photos/a.jpg"));
  // The texts share the start "/photos", but the next character is not a slash, so this is a
  // neighbour and not a child.
  EXPECT_FALSE(dropbox_path_within("/photos", "/photos2/a.jpg"));
  EXPECT_TRUE(dropbox_path_within("", "/anything"));
}

TEST(CloudReaders, OnlyFoldersAndPhotosOrVideosBecomeEntries) {
  struct Case {
    const char* service;
    Json item;
    bool listed;
  };
  // A file is listed by its ending in either case, so "Clip.MOV" passes, while ".jpg" is an ending
  // without a name. Folders need no ending: Drive marks them by type and OneDrive by a "folder"
  // member. Shortcuts and remote items are left out even with a picture's name, as are a name that
  // is not text and an item that is not an object.
  const Case cases[] = {
      {"drive", {{"id", "f1"}, {"name", "Clip.MOV"}, {"size", "12"}}, true},
      {"drive", {{"id", "f2"}, {"name", "notes.txt"}}, false},
      {"drive", {{"id", "f3"}, {"name", ".jpg"}}, false},
      {"drive", {{"id", "f4"}, {"name", "old.backup"}, {"mimeType", "application/vnd.google-apps.folder"}}, true},
      {"drive", {{"id", "f5"}, {"name", "a.png"}, {"shortcutDetails", {{"targetId", "x"}}}}, false},
      {"onedrive", {{"id", "o1"}, {"name", "a.webp"}, {"remoteItem", Json::object()}}, false},
      {"onedrive", {{"id", "o2"}, {"name", "Album"}, {"folder", Json::object()}}, true},
      {"onedrive", {{"id", "o3"}, {"name", ".."}, {"folder", Json::object()}}, false},
      {"dropbox", {{".tag", "file"}, {"path_lower", "/p/a.jpeg"}, {"name", "A.JPEG"}, {"size", 5}}, true},
      {"dropbox", {{".tag", "file"}, {"path_lower", "/p/a"}, {"name", 7}}, false},
      {"dropbox", Json::array(), false},
  };
  for (const Case& c : cases) {
    auto entry = cloud_entry_of_item(c.service, c.item);
    EXPECT_EQ(entry.has_value(), c.listed) << c.item.dump();
  }
  // Index 8 is the Dropbox photo, so a case added before it moves this number. The entry takes its
  // id from the lower-case path and its name as written.
  const Json entry = *cloud_entry_of_item("dropbox", cases[8].item);
  EXPECT_EQ(entry, (Json{{"id", "/p/a.jpeg"}, {"name", "A.JPEG"}, {"folder", false}, {"bytes", 5}}));
}

TEST(CloudReaders, GraphNextLinksGiveACursorOnlyFromGraphItself) {
  // The token comes back decoded: "%2B" turns into "+" and "%3D" into "=".
  EXPECT_EQ(graph_next_cursor("https://graph.microsoft.com/v1.0/me/drive/items/x/children?$top=100&$skiptoken=a%2Bb%3D"),
            "a+b=");
  // The default port may be written out, and the "$" of the parameter may itself be encoded.
  EXPECT_EQ(graph_next_cursor("https://graph.microsoft.com:443/v1.0/x?%24skiptoken=t"), "t");
  // In order: plain http, a longer host that merely begins with the right name, a user part before
  // the host, another port, no token, and no path at all. None gives a cursor.
  for (const char* none : {"http://graph.microsoft.com/v1.0/x?$skiptoken=t", "https://graph.microsoft.com.evil.test/x?$skiptoken=t",
                           "https://user@graph.microsoft.com/x?$skiptoken=t", "https://graph.microsoft.com:8443/x?$skiptoken=t",
                           "https://graph.microsoft.com/x?$top=1", "https://graph.microsoft.com"})
    EXPECT_FALSE(graph_next_cursor(none)) << none;
}

TEST(CloudReaders, SizesNamesAndTheDropboxArgument) {
  EXPECT_EQ(cloud_size_of(Json(12)), 12u);
  // A size may arrive as decimal text, with a leading plus sign allowed.
  EXPECT_EQ(cloud_size_of(Json("+536870912")), 536870912u);
  // Negative numbers, fractions, trailing letters and a sign alone are refused, and the last text
  // is too large for 64 bits.
  for (const Json& bad : {Json(-1), Json(1.5), Json("12a"), Json(""), Json("+"), Json(nullptr), Json("99999999999999999999999")})
    EXPECT_FALSE(cloud_size_of(bad)) << bad.dump();
  EXPECT_TRUE(is_plain_cloud_file_name("holiday photo.jpg"));
  for (const char* unsafe : {"a:b.jpg", "a/b.jpg", "a\\b.jpg", "..", ""}) EXPECT_FALSE(is_plain_cloud_file_name(unsafe)) << unsafe;
  // The result is pure ASCII. The accented letter becomes one escape, and the emoji, which lies
  // beyond 16 bits, becomes a pair of them.
  EXPECT_EQ(dropbox_api_arg("/caf\xc3\xa9/\xf0\x9f\x98\x80.jpg"), R"({"path":"/caf\u00e9/\ud83d\ude00.jpg"})");
}

}  // namespace
}  // namespace velmar::promotion
