// The files tool server over a conversation's attachment folder.
#include <gtest/gtest.h>

#include "mcp_child.h"
#include "swap_race.h"
#include "office_bombs.h"
#include "office_samples.h"
#include "support/test_support.h"
#include "tools/files_server.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// A 2 x 1 PNG (one red, one blue pixel).
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00"
    "\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// Runs a read in two steps, first resolving the path inside the attachment folder and then reading
// the result, without starting the server. A failed first step is turned into an error result, so
// tests can compare both kinds of failure as text.
class FilesTest : public ::testing::Test {
 protected:
  fs::path folder() { return dir_.path() / "attachments"; }
  McpToolResult read(const json& arguments) {
    auto resolved = resolve_attachment_path(folder(), arguments);
    if (!resolved) return McpToolResult::text(resolved.error().message, true);
    return read_attachment_call(folder(), arguments, *resolved, pages_);
  }
  // Shared by all reads of one test, so a later read meets the text and page position that an
  // earlier one left behind.
  TextPages pages_;
  // A picture has no text field; the placeholder then makes a text comparison fail visibly instead
  // of throwing.
  std::string text_of(const McpToolResult& r) { return r.content.at(0).value("text", std::string("<not text>")); }
  TempDir dir_{"tools-files"};
};

TEST_F(FilesTest, Listing) {
  fs::create_directories(folder());
  EXPECT_EQ(list_attachments_text(folder()), "No files are attached.");
  // The numbers start at 1000 so that all names have four digits and sorting by name gives the
  // same order as counting. 401 files are one more than the listing shows.
  for (int i = 0; i < 401; ++i) write_file(folder() / "zip" / ("f" + std::to_string(1000 + i) + ".txt"), "ab");
  auto text = list_attachments_text(folder());
  EXPECT_TRUE(text.starts_with("zip/f1000.txt  2 B  ")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\n\u2026 more than 400 files\nFolder: " + folder().string()));
  // 400 file lines, the line about further files and the folder line make 402 lines, and so 401
  // line breaks.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 401);
}

TEST_F(FilesTest, PathsOutsideTheFolderAreRefused) {
  write_file(folder() / "a.txt", "inside");
  write_file(dir_.path() / "secret.txt", "outside");
  fs::create_symlink(dir_.path() / "secret.txt", folder() / "link.txt");
  fs::create_directories(folder() / "sub");
  struct Case {
    json arguments;
    std::string message;
  };
  // Three ways out of the folder, by parent steps, by an absolute path and by a symbolic link,
  // share one message, which does not reveal whether the target exists. A folder is reported like
  // a missing file, and a path that is no string is refused before any lookup.
  std::vector<Case> cases = {
      {{{"path", "../secret.txt"}}, "Use a path from list_attachments"},
      {{{"path", "/etc/hosts"}}, "Use a path from list_attachments"},
      {{{"path", "link.txt"}}, "Use a path from list_attachments"},
      {{{"path", "sub"}}, "File not found"},
      {{{"path", "missing.txt"}}, "File not found"},
      {{{"path", 5}}, "Give the file path from list_attachments"},
      {json(nullptr), "Give the file path from list_attachments"},
  };
  for (const auto& c : cases) {
    auto r = read(c.arguments);
    EXPECT_EQ(text_of(r), c.message) << c.arguments;
    EXPECT_EQ(r.is_error, true);
  }
  // A harmless dot in the path is accepted, so the check looks at where the path leads and not at
  // its spelling.
  EXPECT_EQ(text_of(read({{"path", "./a.txt"}})), "inside");
}

TEST_F(FilesTest, HardLinksAndNulsAreRefused) {
  write_file(dir_.path() / "secret.txt", "outside");
  fs::create_directories(folder());
  // A hard link is a full name of the same file inside the folder and has no target path to
  // compare, so the path check cannot catch it. It needs a test of its own, with its own message.
  fs::create_hard_link(dir_.path() / "secret.txt", folder() / "linked.txt");
  write_file(folder() / "a.txt", "inside");
  EXPECT_EQ(text_of(read({{"path", "linked.txt"}})), "Hard-linked files are not available through source tools");
  // The explicit lengths keep the zero byte in the string. System calls stop at that byte and
  // would see just a.txt, while a check on the full string sees something else, so such paths are
  // refused outright.
  EXPECT_EQ(text_of(read({{"path", std::string("a.txt\0/../../secret.txt", 23)}})), "Use a path from list_attachments");
  EXPECT_EQ(text_of(read({{"path", std::string("a.txt\0", 6)}})), "Use a path from list_attachments");
}

// A folder of the attachments and a link to a folder outside change places
// while the file inside is read: no read ever returns the outside file.
TEST_F(FilesTest, AFolderSwappedForALinkDuringReadsNeverLeadsOutside) {
  write_file(folder() / "zip" / "doc.txt", "inside");
  write_file(dir_.path() / "outside" / "doc.txt", "outside");
  fs::create_directory_symlink(dir_.path() / "outside", folder() / "swap");
  // A read that falls into the moment of a swap may fail with an error text; it counts towards
  // neither number.
  int inside = 0, outside = 0;
  {
    velmar::testing::NameSwapper swapper(folder() / "zip", folder() / "swap");
    for (int i = 0; i < 4000; ++i) {
      const std::string text = text_of(read({{"path", "zip/doc.txt"}}));
      inside += text == "inside";
      outside += text == "outside";
    }
    swapper.stop();
    // Without a single swap the loop would prove nothing. The check on inside below serves the
    // same end: zero outside reads mean little if each read failed.
    ASSERT_GT(swapper.swaps(), 0);
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
}

// The server keeps the last file's text and where its page ended: pages read
// in order, a jump back, and a file changed between two pages all give what a
// fresh read of the file would.
TEST_F(FilesTest, KeptPagesFollowTheFileAndTheOffset) {
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += i % 3 ? "\u00e9" : "z";  // two-byte letters between one-byte ones
  write_file(folder() / "wide.txt", text);
  std::string joined;
  size_t offset = 0;
  // Each page is compared with text_page run over the whole text, which knows nothing of kept
  // state, so a wrong remembered position shows at once.
  for (int page = 0; page < 3; ++page) {
    auto shown = text_of(read({{"path", "wide.txt"}, {"offset", offset}}));
    EXPECT_EQ(shown, text_page(text, offset, 122'880)) << offset;
    // The last page has no closing note. find then returns npos, and substr takes the whole page.
    auto cut = shown.find("\n\u2026 continues");
    joined += shown.substr(0, cut);
    offset += 122'880;
  }
  EXPECT_EQ(joined, text);
  // The offset lies before the place where the last page ended, so the kept position is of no use
  // and the page must be found from the start again.
  EXPECT_EQ(text_of(read({{"path", "wide.txt"}, {"offset", 7}})), text_page(text, 7, 122'880));
  // The path stays the same while the content changes, so keeping the text by name alone would
  // return the old letters here.
  std::string changed = "new " + text.substr(0, 1000);
  write_file(folder() / "wide.txt", changed);
  EXPECT_EQ(text_of(read({{"path", "wide.txt"}, {"offset", 2}})), text_page(changed, 2, 122'880));
  write_file(folder() / "other.txt", "other");
  EXPECT_EQ(text_of(read({{"path", "other.txt"}})), "other");
}

// The 300000 letters make two full pages of 122880 and a rest of 54240. Each cut page names the
// offset for the next call, and the rest comes without such a note. An offset that is text or
// negative counts as none and gives the first page.
TEST_F(FilesTest, TextPagesAndPictures) {
  std::string long_text;
  for (int i = 0; i < 300'000; ++i) long_text += static_cast<char>('a' + i % 26);
  write_file(folder() / "long.txt", long_text);
  auto first = text_of(read({{"path", "long.txt"}}));
  EXPECT_TRUE(first.ends_with("\n\u2026 continues; read again with offset 122880"));
  EXPECT_TRUE(text_of(read({{"path", "long.txt"}, {"offset", 122880}})).ends_with("offset 245760"));
  EXPECT_EQ(text_of(read({{"path", "long.txt"}, {"offset", 245760}})), long_text.substr(245760));
  EXPECT_EQ(text_of(read({{"path", "long.txt"}, {"offset", "5"}})), first);
  EXPECT_EQ(text_of(read({{"path", "long.txt"}, {"offset", -1}})), first);

  // The type is told from the ending without regard to case, and a PNG is delivered as JPEG too.
  write_file(folder() / "photo.PNG", kPng);
  auto picture = read({{"path", "photo.PNG"}});
  ASSERT_EQ(picture.content.size(), 1u);
  EXPECT_EQ(picture.content[0]["type"], "image");
  EXPECT_EQ(picture.content[0]["mimeType"], "image/jpeg");
  EXPECT_TRUE(picture.content[0]["data"].get<std::string>().starts_with("/9j/"));  // JPEG magic in Base64
  // The ending makes this file a picture, so its content is not offered as text when decoding
  // fails.
  write_file(folder() / "broken.jpg", "not a picture");
  EXPECT_EQ(text_of(read({{"path", "broken.jpg"}})), "This image cannot be opened");
  // Documents go through the document reader, fed from the open descriptor.
  write_file(folder() / "page.HTML", "<html><body><p>Hello <b>there</b></p></body></html>");
  auto page = read({{"path", "page.HTML"}});
  EXPECT_NE(text_of(page).find("Hello"), std::string::npos) << text_of(page);
  EXPECT_EQ(text_of(page).find("<b>"), std::string::npos) << text_of(page);
  // The zero byte marks the content as binary; the explicit length keeps it in the string.
  write_file(folder() / "blob.bin", std::string("\x01\x00\x02", 3));
  EXPECT_EQ(text_of(read({{"path", "blob.bin"}})), "This is a binary file; only its name and size are available");
}

TEST_F(FilesTest, ServerThroughTheExecutable) {
  write_file(folder() / "notes.txt", "hello");
  // Six lines go in and five answers come out: a notification without an id must stay unanswered.
  // The same method sent with an id is a request, and it gets the error for an unknown method.
  auto ex = testing::exchange({"--files-mcp", folder().string()},
                              testing::lines({R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                              R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})",
                                              testing::request(2, "initialize"),
                                              testing::tool_call(3, "read_attachment", {{"path", "notes.txt"}}),
                                              testing::tool_call(4, "write_attachment", json::object()),
                                              testing::request(5, "tools/list")}));
  ASSERT_EQ(ex.answers.size(), 5u) << ex.raw_output << ex.error_output;
  EXPECT_EQ(ex.answers[0]["error"]["code"], -32601);
  EXPECT_EQ(ex.answers[1]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(ex.answers[1]["result"]["serverInfo"], json({{"name", "velmar-files"}, {"version", "1.0"}}));
  EXPECT_EQ(testing::result_text(ex.answers[2]), "hello");
  EXPECT_FALSE(testing::result_is_error(ex.answers[2]));
  EXPECT_EQ(ex.answers[3]["error"]["message"], "Unknown tool: write_attachment");
  EXPECT_EQ(ex.answers[4]["result"]["tools"].size(), 2u);
  EXPECT_EQ(ex.exit_code, 0);
}

// Lists the files mapped into the child's memory as Linux reports them. The child must still be
// running, so callers read this before they close its input.
std::string maps_of(const testing::McpChild& child) {
  return velmar::testing::read_file("/proc/" + std::to_string(child.pid()) + "/maps");
}

// A tool server is the executable alone: the toolkit lives in the window
// module, which only the window role opens, and poppler and libvips in the
// readers module, opened on the first PDF or picture (memory files named
// velmar-window and velmar-readers). So none of their libraries is mapped
// once the server answers, nor named by the executable itself.
TEST_F(FilesTest, AToolServerLoadsNoWindowOrReaderLibraries) {
  fs::create_directories(folder());
  testing::McpChild child({"--files-mcp", folder().string()});
  child.send(testing::request(1, "initialize"));
  // Waiting for an answer makes sure that start-up is over; maps read earlier could lack libraries
  // still to be loaded.
  ASSERT_TRUE(child.read_answer());
  const std::string maps = maps_of(child);
  // A search in an empty text finds nothing, so without this check the loop would pass even if the
  // maps could not be read.
  ASSERT_FALSE(maps.empty());
  for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                              "libnotify.so", "velmar-window", "libpoppler", "libvips", "velmar-readers"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  child.close_input();
  EXPECT_EQ(child.wait_exit(), 0);
}

// The first PDF opens the readers from the executable's own bytes; a real
// PDF's text and a real picture conversion go through them.
TEST_F(FilesTest, TheExecutableReadsPdfsAndPicturesThroughItsReadersModule) {
  write_file(folder() / "report.pdf", files::testing::make_pdf("Quarterly numbers"));
  // An empty text makes a valid PDF with nothing to extract, which stands for a scan.
  write_file(folder() / "scan.pdf", files::testing::make_pdf(""));
  write_file(folder() / "photo.png", kPng);
  // The child is kept open between requests instead of using exchange, because its memory maps are
  // needed after the answers and before it exits.
  testing::McpChild child({"--files-mcp", folder().string()});
  child.send(testing::tool_call(1, "read_attachment", {{"path", "report.pdf"}}));
  auto pdf = child.read_answer();
  ASSERT_TRUE(pdf);
  EXPECT_FALSE(testing::result_is_error(*pdf)) << pdf->dump();
  EXPECT_NE(testing::result_text(*pdf).find("Quarterly numbers"), std::string::npos) << pdf->dump();
  child.send(testing::tool_call(2, "read_attachment", {{"path", "scan.pdf"}}));
  auto scan = child.read_answer();
  ASSERT_TRUE(scan);
  EXPECT_EQ(testing::result_text(*scan), "This PDF has no readable text (a scan needs OCR first)");
  child.send(testing::tool_call(3, "read_attachment", {{"path", "photo.png"}}));
  auto picture = child.read_answer();
  ASSERT_TRUE(picture);
  const json& content = (*picture)["result"]["content"];
  ASSERT_EQ(content.size(), 1u) << picture->dump();
  EXPECT_EQ(content[0]["mimeType"], "image/jpeg");
  EXPECT_TRUE(content[0]["data"].get<std::string>().starts_with("/9j/"));
  // This is the counterpart of the test above: after a PDF and a picture the reader libraries must
  // be mapped, which also shows that the names searched for there are the right ones. The window
  // module stays out even now.
  const std::string maps = maps_of(child);
  for (const char* library : {"velmar-readers", "libpoppler", "libvips"}) {
    EXPECT_NE(maps.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(maps.find("velmar-window"), std::string::npos);
  child.close_input();
  EXPECT_EQ(child.wait_exit(), 0);
}

// Workbooks that once ended the server (out of memory) or filled gigabytes
// get the limit's message, and so does a plain file larger than any stored
// one; the server goes on.
TEST_F(FilesTest, OversizedFilesAreRefusedAndServingGoesOn) {
  fs::create_directories(folder());
  files::testing::write_far_corners_xlsx(folder() / "corners.xlsx");
  write_file(folder() / "repeated.xls", files::testing::repeated_sheet_xls());
  write_file(folder() / "notes.txt", "hello");
  write_file(folder() / "huge.log", "");
  // 200 MB are 209715200 bytes, so this size is one byte over the limit.
  fs::resize_file(folder() / "huge.log", 209'715'201);  // sparse: no disk used
  // All four requests go to one process, with the small file last: its answer shows that the
  // server survived the three refusals.
  auto ex = testing::exchange({"--files-mcp", folder().string()},
                              testing::lines({testing::tool_call(1, "read_attachment", {{"path", "corners.xlsx"}}),
                                              testing::tool_call(2, "read_attachment", {{"path", "repeated.xls"}}),
                                              testing::tool_call(3, "read_attachment", {{"path", "huge.log"}}),
                                              testing::tool_call(4, "read_attachment", {{"path", "notes.txt"}})}));
  ASSERT_EQ(ex.answers.size(), 4u) << ex.raw_output << ex.error_output;
  for (int i : {0, 1}) {
    EXPECT_EQ(testing::result_text(ex.answers[i]), "The text of this file is longer than 32 MB");
    EXPECT_TRUE(testing::result_is_error(ex.answers[i]));
  }
  EXPECT_EQ(testing::result_text(ex.answers[2]), "This file is larger than 200 MB");
  EXPECT_EQ(testing::result_text(ex.answers[3]), "hello");
  EXPECT_EQ(ex.exit_code, 0);
}

}  // namespace
}  // namespace velmar::tools
