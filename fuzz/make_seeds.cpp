// Writes the seed inputs of every fuzz target into the folder given:
// <folder>/<target>/<name>. Small valid files of each format, and the files
// that once made a reader fail, so that a regression is found at once.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "office_bombs.h"
#include "office_samples.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace velmar::files::testing;

namespace {

fs::path root;

fs::path seed_path(const std::string& target, const std::string& name) {
  fs::create_directories(root / target);
  return root / target / name;
}

void seed(const std::string& target, const std::string& name, const std::string& data) {
  std::ofstream(seed_path(target, name), std::ios::binary | std::ios::trunc) << data;
}

void xlsx_seeds() {
  write_zip(seed_path("xlsx", "report.xlsx"), report_xlsx());
  write_far_corners_xlsx(seed_path("xlsx", "far-corners.xlsx"));
}

void xlsb_seeds() {
  std::string workbook = record(0x0099, le32(0)) + record(0x009C, le32(0) + le32(1) + wide("rId1") + wide("Figures"));
  std::string styles = record(0x0269, le32(1)) + record(0x002F, std::string("\xFF\xFF\x0E\x00", 4) + std::string(12, '\0')) +
                       record(0x026A, "");
  auto cell = [](uint32_t col, uint32_t style) { return le32(col) + le32(style); };
  std::string sheet = record(0x0000, le32(0) + std::string(8, '\0')) + record(0x0007, cell(0, 0) + le32(0)) +
                      record(0x0002, cell(1, 0) + le32((42u << 2) | 2)) + record(0x0000, le32(1) + std::string(8, '\0')) +
                      record(0x0005, cell(0, 0) + le64(45292)) + record(0x0006, cell(1, 0) + wide("direct")) +
                      record(0x0004, cell(2, 0) + std::string(1, '\1')) + record(0x0003, cell(3, 0) + std::string(1, '\x07'));
  write_zip(seed_path("xlsb", "small.xlsb"),
            {{"xl/workbook.bin", workbook},
             {"xl/_rels/workbook.bin.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/relationships/worksheet\" "
              "Target=\"worksheets/sheet1.bin\"/></Relationships>"},
             {"xl/sharedStrings.bin", record(0x0013, std::string(1, '\0') + wide("Label"))},
             {"xl/styles.bin", styles},
             {"xl/worksheets/sheet1.bin", sheet}});
}

void xls_seeds() {
  std::string bof = biff(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  std::string format = biff(0x041E, le16(164) + le16(8) + std::string(1, '\0') + "dd/mm/yy");
  std::string xfs;
  for (uint16_t fmt : {0, 0, 164}) xfs += biff(0x00E0, le16(0) + le16(fmt) + std::string(16, '\0'));
  std::string sst = biff(0x00FC, le32(2) + le32(2) + le16(4) + std::string(1, '\0') + "Name" + le16(6) +
                                     std::string(1, '\0') + "Pri") +
                    biff(0x003C, std::string(1, '\1') + std::string("c\0e\0\xAC\x20", 6));
  std::string globals = bof + format + xfs + sst;
  std::string eof = biff(0x000A, "");
  auto entry = [](uint32_t offset) {
    return biff(0x0085, le32(offset) + std::string(2, '\0') + std::string(1, '\1') + std::string(1, '\0') + "A");
  };
  uint32_t sheet_at = static_cast<uint32_t>(globals.size() + entry(0).size() + eof.size());
  std::string cells = biff(0x00FD, le16(0) + le16(0) + le16(0) + le32(0)) +
                      biff(0x0203, le16(1) + le16(0) + le16(0) + le64(2.5)) +
                      biff(0x027E, le16(1) + le16(1) + le16(2) + le32((45292u << 2) | 2)) +
                      biff(0x00BD, le16(2) + le16(0) + le16(0) + le32((7u << 2) | 2) + le16(0) + le32((8u << 2) | 2) + le16(1)) +
                      biff(0x0205, le16(2) + le16(2) + le16(0) + std::string("\x07\x01", 2)) +
                      biff(0x0204, le16(3) + le16(0) + le16(0) + le16(3) + std::string(1, '\0') + "abc") +
                      biff(0x0006, le16(3) + le16(1) + le16(0) + std::string(6, '\0') + le16(0xFFFF) + std::string(6, '\0')) +
                      biff(0x0207, le16(2) + std::string(1, '\0') + "ok");
  std::string sheet = biff(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0')) + cells + eof;
  seed("xls", "small.xls", compound_file(globals + entry(sheet_at) + eof + sheet));
  seed("xls", "repeated-sheet.xls", repeated_sheet_xls());
}

void ods_seeds() {
  write_zip(seed_path("ods", "small.ods"),
            {{"content.xml",
              "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"S1\">"
              "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b"
              "<text:tab/><text:line-break/></text:p><text:p>c</text:p></table:table-cell>"
              "<table:table-cell table:number-columns-repeated=\"2\"/>"
              "<table:table-cell office:value-type=\"float\" office:value=\"3.5\"><text:p>3,5</text:p></table:table-cell>"
              "</table:table-row><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
              "table:number-columns-repeated=\"4\" office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
              "</table:table-row><table:table-row><table:covered-table-cell office:value-type=\"date\" "
              "office:date-value=\"2024-02-29\"/></table:table-row>"
              "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

void document_seeds() {
  write_zip(seed_path("docx", "small.docx"),
            {{"word/document.xml",
              "<w:document><w:body><w:p><w:r><w:t>One</w:t><w:tab/><w:t xml:space=\"preserve\"> two </w:t><w:br/>"
              "</w:r></w:p><w:p><w:r><w:t>&lt;three&#x263A;</w:t></w:r></w:p></w:body></w:document>"}});
  seed("pdf", "small.pdf", make_pdf("Quarterly numbers"));
  seed("pdf", "empty.pdf", make_pdf(""));
  seed("html", "small.html",
       "<html><head><title>T</title><style>p{}</style><script>if (a < b) x = '</p>';</script></head><body>"
       "<!-- note --><p>One &amp; two &#x263A; &nbsp;&unknown; & done</p><div>three<br>four</div><ul><li>x</li></ul>"
       "</body></html>");
  std::string scripts;
  while (scripts.size() < 200'000) scripts += "<script>var a = 1;</script><STYLE>p{}</style><p>t</p>";
  seed("html", "many-scripts.html", scripts);
  seed("xml", "small.xml",
       "<?xml version=\"1.0\"?><!DOCTYPE x><a:root xmlns:a=\"u\" b='1' c=\"&lt;&#65;&#x42;\"><!-- c --><a:c r=\"A1\"/>"
       "text &amp; more<![CDATA[<raw>]]></a:root>");
  write_zip(seed_path("zip", "small.zip"), {{"a.txt", "hello"}, {"dir/", "", true}, {"dir/b.bin", std::string(1000, '\0')}});
}

void text_seeds() {
  seed("text", "utf8.txt", "plain \xE2\x82\xAC text\n");
  seed("text", "utf16le.txt", std::string("\xFF\xFEh\0i\0\x3D\xD8\x00\xDE", 10));
  seed("text", "utf16be.txt", std::string("\xFE\xFF\0h\0i\xD8", 7));
  seed("text", "cp1250.txt", "\x8A\x9E\xB9 \xE8");
}

void mime_seeds() {
  seed("mime", "mixed.eml",
       "From: =?UTF-8?B?xIxlbmVr?= <c@example.com>\r\nSubject: Hi\r\nDate: Sun, 06 Nov 1994 08:49:37 +0200\r\n"
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n"
       "Content-Type: text/html; charset=iso-8859-2\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "<p>=E8au</p><script>x</script>\r\n--XX\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nx\r\n"
       "--XX\r\nContent-Disposition: attachment; filename=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "JVBERg==\r\n--XX--\r\n");
  std::string deep = "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 1; i < 300; ++i)
    deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
  seed("mime", "deep.eml", deep);
}

void json_seeds() {
  seed("json", "object.json", R"({"a":[1,2.5e3,"x\u00e9\"",true,null,{"b":{}}],"c":-0})");
  seed("json", "deep.json", std::string(60'000, '[') + std::string(60'000, ']'));
  std::string lines = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
                      R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"t","arguments":{"a":[1]}}})" "\n"
                      R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})" "\n"
                      "{not json\n\n";
  seed("mcp", "session.jsonl", lines);
  const std::string chats =
      R"({"format":"velmar-conversations","version":1,"conversations":[{"id":"c1","title":"T","current_node":"b",)"
      R"("mapping":{"r":{"message":null},"a":{"parent":"r","message":{"author":{"role":"user"},"create_time":1,)"
      R"("content":{"parts":["hi",{"text":"x"}]}}},"b":{"parent":"a","message":{"content":"yo"}},"x":{"parent":"x"}}},)"
      R"({"uuid":"u","name":"N","chat_messages":[{"uuid":"m","sender":"human","text":"","content":[{"text":"t"}]}]},)"
      R"({"velmarExportVersion":1,"id":"v","source":{"provider":"openai"},"messages":[{"id":"m","role":"user"}]}]})";
  seed("export", "conversations.json", "\xEF\xBB\xBF" + chats);
  seed("export", "gemini.json",
       R"([{"time":"2024-05-01T23:30:00-05:00","title":"Prompted Hi","safeHtmlItem":[{"html":"<p>A &amp;lt;</p><br/>B"}]}])");
  write_zip(seed_path("export", "export.zip"),
            {{"conversations.json", chats}, {"Gemini/MyActivity.json", "[]"}, {"file-1.png", "png"}});
  seed("policy", "policy.json",
       R"({"root":"/w","home":"/d/work-programs/0b0e6a36-2f7c-4c7e-9d3e-8d2c1c1f0a11","codex":"/c",)"
       R"("programs":{"make":{"exe":"/usr/bin/make","prefix":["-s"]},"make":{"exe":"/bin/make","prefix":[]}}})");
  seed("mcp", "deep.jsonl", R"({"id":1,"method":"ping","params":)" + std::string(30'000, '[') + "\n" +
                                R"({"id":2,"method":"ping"})" + "\n");
  seed("ideas", "list.json", R"({"tasks":[{"id":"a-1","title":"Idea","done":false,"createdAt":"2026-01-01"},)"
                             R"({"id":"b_2","title":"","done":true}]})");
  seed("ideas", "bad.json", R"({"tasks":[{"id":"x y","title":1,"done":"true"}]})");
}

void skill_header_seeds() {
  seed("skill_header", "folded.md",
       "---\nname: writer\ndescription: >\n  first\n  second\nmetadata:\n  owner: \"me\"\n  tier: 1\nlicense: MIT\n"
       "allowed-tools: Bash\n# note\n---\n\n# Writer\nRun !`make`.\n");
  seed("skill_header", "odd.md", "---\r\n&a x\n\tkey: v\nname: [a]\n  stray\nmetadata:\n  : v\n  k: {x}\nno colon\n");
}

void page_seeds() {
  seed("page", "utf8.html",
       "text/html; charset=utf-8\n<html><head><style>p{}</style><script>x='</p>'</script></head><body>"
       "<h1>Prices &amp; news</h1><p>One&nbsp;\xE2\x82\xAC 5 &#x263A; &#128512; &bogus;</p>\r\n<div>a<br>b</div>"
       "<ul><li>x</li><li>x</li></ul><svg><text>drop</text></svg><template>t</template></body></html>");
  seed("page", "meta-charset.html",
       "\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"><p>\xB9\xE8 \xA9</p>");
  constexpr char utf16[] = "text/html; charset=\"utf-16\"\n\xFF\xFE<\0p\0>\0h\0i\0\x3D\xD8";
  seed("page", "utf16.html", std::string(utf16, sizeof utf16 - 1));
  seed("page", "cp1250.txt", "\n\x8A\x9E\xB9 \xE8\n\n   \t line  two \n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmar_fuzz_seeds <folder>\n";
    return 2;
  }
  root = argv[1];
  xlsx_seeds();
  xlsb_seeds();
  xls_seeds();
  ods_seeds();
  document_seeds();
  text_seeds();
  json_seeds();
  mime_seeds();
  skill_header_seeds();
  page_seeds();
  return 0;
}
