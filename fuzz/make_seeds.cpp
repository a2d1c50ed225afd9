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
  seed("marketing", "playbook.jsonl",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_playbook","arguments":{"topic":"seo"}}})" "\n"
       R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"read_playbook","arguments":{"topic":"../x"}}})" "\n");
  seed("marketing", "slots.json", R"([{"day":"Tuesday","time":"18:00","note":"n"},{"day":"Sunday","time":"9:00"}])");
  seed("marketing", "posts.json", R"([{"at":1700000000,"likes":3,"comments":1},{"at":-1},{"at":1.5e300}])");
  seed("marketing", "post.txt", "Fresh bread #oak,#table https://a.example \u00a0\u3000 \xF0\x9F\x98\x80");
  const std::string chats =
      R"({"format":"velmar-conversations","version":1,"conversations":[{"id":"c1","title":"T","current_node":"b",)"
      R"("mapping":{"r":{"message":null},"a":{"parent":"r","message":{"author":{"role":"user"},"create_time":1,)"
      R"("content":{"parts":["hi",{"text":"x"}]}}},"b":{"parent":"a","message":{"content":"yo"}},"x":{"parent":"x"}}},)"
      R"({"uuid":"u","name":"N","chat_messages":[{"uuid":"m","sender":"human","text":"","content":[{"text":"t"}]}]},)"
      R"({"velmarExportVersion":1,"id":"v","source":{"provider":"openai"},"messages":[{"id":"m","role":"user"}]}]})";
  seed("export", "conversations.json", "\xEF\xBB\xBF" + chats);
  seed("export", "gemini.json",
       R"([{"time":"2024-05-01T23:30:00-05:00","title":"Prompted Hi","safeHtmlItem":[{"html":"<p>A &amp;lt;</p><br/>B"}]}])");
  seed("export", "gemini-bad-offset.json",
       R"([{"time":"2024-05-01T23:30:00-@5:00","title":"Prompted Hi","safeHtmlItem":[{"html":"<p>A</p>"}]}])");
  write_zip(seed_path("export", "export.zip"),
            {{"conversations.json", chats}, {"Gemini/MyActivity.json", "[]"}, {"file-1.png", "png"}});
  seed("sessions", "codex.jsonl",
       R"({"type":"session_meta","payload":{"id":"s1","cwd":"/w/app"}})" "\n"
       R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Fix it"},{"type":"input_image"}]}})" "\n"
       R"({"type":"response_item","payload":{"type":"function_call_output","output":"x"}})" "\n"
       R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"Done"}})" "\n");
  seed("sessions", "claude.jsonl",
       R"({"type":"summary","sessionId":"c1","cwd":"/w/app/"})" "\n"
       R"({"type":"user","uuid":"u1","timestamp":"2026-01-01T00:00:00Z","message":{"role":"user","content":"Hi"}})" "\n"
       R"({"type":"assistant","uuid":"u1","message":{"role":"assistant","content":[{"type":"text","text":"Yo"},{"type":"tool_use"}]}})" "\n");
  const std::string parts_projects =
      R"([{"uuid":"p.1","name":" Alpha ","prompt_template":"Be brief","docs":[{"uuid":"d1","filename":"a.md","content":"text"},{"content":"x"}]},{"uuid":"p2"}])";
  const std::string parts_memories = R"([{"conversations_memory":"tea","project_memories":{"p.1":"m"}}])";
  seed("export_parts", "projects.json", parts_projects);
  write_zip(seed_path("export_parts", "export.zip"),
            {{"data/projects.json", parts_projects}, {"memories.json", parts_memories}});
  seed("export_parts", "pack.json",
       R"({"operationId":"6f1c2a4e-3b5d-4e6f-8a9b-0c1d2e3f4a5b","agentId":"ag","agent":null,"skills":[)"
       R"({"id":"skill-proposal:x1","name":"N","description":"","instructions":"Do","source":"pack:p","agentId":"ag","status":"approved"}]})");
  seed("policy", "policy.json",
       R"({"root":"/w","home":"/d/work-programs/0b0e6a36-2f7c-4c7e-9d3e-8d2c1c1f0a11","codex":"/c",)"
       R"("programs":{"make":{"exe":"/usr/bin/make","prefix":["-s"]},"make":{"exe":"/bin/make","prefix":[]}}})");
  seed("mcp", "deep.jsonl", R"({"id":1,"method":"ping","params":)" + std::string(30'000, '[') + "\n" +
                                R"({"id":2,"method":"ping"})" + "\n");
  const std::string acp_session =
      "Agent banner line\n"
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1,"agentInfo":{"name":"a"}}})" "\n"
      R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s","modes":{"availableModes":[{"id":"plan","name":"Plan"}]},)"
      R"("models":{"currentModelId":"m-low","availableModels":[{"modelId":"m-low"},{"modelId":"m-high"}]}}})" "\n"
      R"({"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"plan","entries":[{"content":"x","status":"completed"}]}}})" "\r\n"
      R"({"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"tool_call","title":"Read","kind":"read","locations":[{"path":"/a"}],"rawInput":{"ServerName":"velmar_browser"}}}})" "\n"
      R"({"jsonrpc":"2.0","id":"p1","method":"session/request_permission","params":{"toolCall":{"kind":"edit","locations":[{"path":"/etc/x"}]},"options":[{"optionId":"o","kind":"allow_once"},{"optionId":"r","kind":"reject_once"}]}})" "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{}})" "\n"
      R"({"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}}})" "\n"
      R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn","usage":{"inputTokens":1}}})" "\n";
  seed("acp", "session.jsonl", acp_session);
  seed("acp", "errors.jsonl",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"login","data":{"x":[1]}}})" "\n{not json\n[1]\n");
  seed("acp", "deep.jsonl", std::string(30'000, '[') + "\n" + R"({"id":1,"result":{"protocolVersion":"1"}})" + "\n");
  seed("ideas", "list.json", R"({"tasks":[{"id":"a-1","title":"Idea","done":false,"createdAt":"2026-01-01"},)"
                             R"({"id":"b_2","title":"","done":true}]})");
  seed("ideas", "bad.json", R"({"tasks":[{"id":"x y","title":1,"done":"true"}]})");
  seed("feedback", "report.json",
       R"({"diagnostics":"Velmar support report","email":" a@b.c ","files":["file-1.pdf",3],"kind":"review",)"
       R"("message":"It broke\u0000","name":"N","publish":true,"rating":5,"reportId":"R1-0a1b2c3d"})");
  seed("feedback", "escape.json", R"({"message":"m","files":["../../x.txt"],"rating":3.0})");
  seed("feedback", "answer.json", R"({"id":"F-1"})");
  seed("feedback", "os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
}

void local_tools_seeds() {
  seed("apt_policy", "candidate.txt",
       "blender:\n  Installed: (none)\n  Candidate: 3.4.1+dfsg-2+b1\n  Version table:\n     3.4.1+dfsg-2+b1 500\n"
       "        500 http://deb.debian.org/debian bookworm/main amd64 Packages\n");
  seed("apt_policy", "none.txt", "x:\n  Installed: (none)\n  Candidate: (none)\n");
  seed("local_catalog", "skill.md", "\xEF\xBB\xBF---\nname: \"docs\"\ndescription: >\n  folded\n  text\n---\nbody\n");
  seed("local_catalog", "manifest.json", R"({"version":"1.0","description":"d","mcpServers":{"a":{}}})");
}

void skill_header_seeds() {
  seed("skill_header", "folded.md",
       "---\nname: writer\ndescription: >\n  first\n  second\nmetadata:\n  owner: \"me\"\n  tier: 1\nlicense: MIT\n"
       "allowed-tools: Bash\n# note\n---\n\n# Writer\nRun !`make`.\n");
  seed("skill_header", "odd.md", "---\r\n&a x\n\tkey: v\nname: [a]\n  stray\nmetadata:\n  : v\n  k: {x}\nno colon\n");
}

void workflow_seeds() {
  seed("workflow", "three-steps.velmar-workflow.json",
       R"({"input":{"label":"Region"},"name":"Leads","steps":[{"agentName":"Scout","agentRole":null,"kind":"agent",)"
       R"("prompt":"Find leads"},{"kind":"approve","text":"Check"},{"agentName":" writer ","kind":"agent",)"
       R"("prompt":"Write"}],"velmar":"workflow","version":1})");
  seed("workflow", "not-a-workflow.json", R"({"velmar":"Workflow","steps":[]})");
}

void devtools_port_seeds() {
  seed("devtools_port", "port-file.txt", "9222\n/devtools/browser/0123456789abcdef\n");
  seed("devtools_port", "version.json",
       R"({"Browser":"Chrome/126.0.0.0","Protocol-Version":"1.3",)"
       R"("webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/0123456789abcdef"})");
  seed("devtools_relay", "command.json", R"({"id":7,"method":"Target.attachToTarget","params":{"flatten":true}})");
  seed("devtools_relay", "in-session.json", R"({"id":1.5,"sessionId":"S1","method":"Runtime.evaluate"})");
}

void svg_seeds() {
  seed("svg", "drawing.svg",
       "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<defs><linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient></defs>"
       "<rect width=\"10\" fill=\"url(#g)\" style=\"stroke:red\"/><use xlink:href=\"#g\"/>"
       "<text xml:space=\"preserve\">a &lt; b</text></svg>");
  seed("svg", "hostile.svg",
       "<!DOCTYPE svg [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><svg onload=\"x()\"><script>alert(1)</script>"
       "<foreignObject><p>&e;</p></foreignObject><image href=\"https://t.example/p.png\"/>"
       "<g style=\"fill:url(https://t.example/f)\"/><style>@import url(x.css);</style></svg>");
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

void account_seeds() {
  seed("sign_in", "claude.txt",
       "\x1b[1mBrowser didn't open?\x1b[0m Use the url below to sign in:\r\n\r\n"
       "https://claude.ai/oauth/authorize?code=true&client_id=9d1c&state=abc).\r\nPaste code here if prompted > ");
  seed("sign_in", "codex.txt",
       "Follow these steps to sign in with ChatGPT using device code authorization:\n"
       "1. Open this link in your browser\n   https://auth.openai.com/codex/device\n"
       "2. Enter this one-time code\n   ABCD-12345\n");
  seed("sign_in", "failed.txt", "Starting\nError: login failed > token exchange error: 400\nhttp://evil.example/login\n");
  seed("account_metadata", "app-server.jsonl",
       R"({"id":1,"result":{"userAgent":"codex"}})" "\n"
       R"({"id":2,"result":{"account":{"type":"chatgpt","email":"ann@example.com","planType":"plus"}}})" "\n"
       R"({"id":7,"method":"item/tool/call","params":{}})" "\n"
       R"({"id":10,"result":{"data":[{"model":"gpt-5","displayName":"GPT-5","isDefault":true,)"
       R"("supportedReasoningEfforts":[{"reasoningEffort":"high"}]}],"nextCursor":"p2"}})" "\n"
       R"({"id":11,"error":{"code":1}})" "\n"
       R"({"id":3,"result":{"accountId":"acc","rateLimits":{"limitId":"codex","primary":{"usedPercent":45,)"
       R"("windowDurationMins":300,"resetsAt":1700000000},"secondary":{"usedPercent":101}}}})" "\n"
       R"({"id":30,"result":{"summary":{"lifetimeTokens":12,"peakDailyTokens":-1}}})" "\n");
  seed("account_metadata", "claude-usage.json",
       R"({"type":"result","local_command":"usage","num_turns":0,"total_cost_usd":0,"is_error":false,)"
       R"j("result":"Current session: 45% used \u00b7 resets 3pm (Europe/Berlin)\nCurrent week (all models): 10% used \u00b7 resets Jan 3, 9:30am (UTC)"})j");
  seed("account_metadata", "claude-models.jsonl",
       R"({"type":"control_response","response":{"request_id":"models","response":{"models":[{"value":"default"},)"
       R"({"value":"custom-1","displayName":"One"},{"value":"x","resolvedModel":"haiku"}]}}})" "\n");
  seed("account_metadata", "antigravity.json",
       R"({"name":"Pro","buckets":[{"window":"5h","remaining_fraction":0.873,"reset_time":"2026-05-01T10:00:00Z"},)"
       R"({"window":"weekly","remaining_fraction":"0.5"}]})");
}

}  // namespace

void organiser_file_seeds() {
  seed("ical", "recurring.ics",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w\r\nDTSTART;TZID=Europe/Prague:20240101T090000\r\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\nEXDATE:20240103T090000\r\nSUMMARY:Standup\\, daily\r\n"
       " folded\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:w\r\n"
       "RECURRENCE-ID:20240105T090000\r\nDTSTART:20240105T150000Z\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
       "DTSTART;VALUE=DATE:20240301\r\nRRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=5\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  seed("ical", "minutely.ics",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:19700101T000000Z\nRRULE:FREQ=SECONDLY\nEND:VEVENT\nEND:VCALENDAR\n");
  seed("ical", "latin1.ics",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Z\xfcrich:20240101T090000\r\nSUMMARY:Caf\xe9\r\n"
       "LOCATION:\xc3\r\nRRULE:FREQ=WEEKLY;X-\xfe=1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  seed("ical", "escape.ics",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240101T090000Z\r\nSUMMARY:\\\xc3\xa9t\xc3\xa9\r\n"
       "END:VEVENT\r\nEND:VCALENDAR\r\n");
  seed("vcard", "cards.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nov\xC3\xA1k;Jan;;;\r\nitem1.EMAIL;TYPE=WORK:jan@x.cz\r\nTEL:tel:+420 1\r\n"
       "NOTE:a\\nb\r\n c\r\nCATEGORIES:VIP,Supplier\r\nEND:VCARD\r\nBEGIN:VCARD\nFN:Eva\nORG:Firma;X\nEND:VCARD\n");
  seed("vcard", "utf16.vcf", std::string("\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0", 22));
  seed("csv", "czech.csv", "\xEF\xBB\xBFJm\xC3\xA9no;P\xC5\x99\xC3\xADjmen\xC3\xAD;E-mail;Telefon;\xC5\xA0t\xC3\xADtky\r\n"
                           "Jana;Nov\xC3\xA1kov\xC3\xA1;jana@x.cz;123;\"VIP, new\"\r\n");
  seed("csv", "google.csv", "Given Name,Family Name,E-mail 1 - Type,E-mail 1 - Value,Labels\n"
                            "Jan,Nov\xE1k,* Work,jan@x.cz,* myContacts ::: Friends\n\"a\"\"b\",\"line\r\nbreak\"\n");
}

void dashboard_seeds() {
  seed("news_items", "rss.xml",
       "text/xml\n<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><rss><channel><title>N\xE1zev</title><item><title><![CDATA[A "
       "&amp;amp; <b>B</b>]]></title><link>https://n.example/1</link><guid>https://n.example/g</guid><pubDate>Tue, 10 "
       "Jun 2003 04:00:00 GMT</pubDate><description>&lt;p&gt;Rain&lt;/p&gt;</description></item><item><title>Open");
  seed("news_items", "atom.xml",
       "text/xml; charset=utf-8\n\xEF\xBB\xBF<feed><title>T</title><entry><title>E</title><link rel=\"self\" "
       "href=\"https://a/self\"/><link href='https://a/alt'/><updated>2003-06-10T06:00:00.25+02:00</updated>"
       "<summary>S</summary></entry><entry><title>F</title><link rel='alternate' href=\"http://b\"/><published>"
       "2003-06-10T06:00:00+0200</published></entry></feed>");
  seed("price_answers", "crypto.json", R"({"bitcoin":{"usd":97000.5,"usd_24h_change":-1.5},"dogecoin":{"usd":"1"}})");
  seed("price_answers", "chart.json",
       R"({"chart":{"result":[{"meta":{"regularMarketPrice":110,"chartPreviousClose":100}}]}})");
  seed("price_answers", "exchange.json",
       R"({"data":{"primaryData":{"lastSalePrice":"$1,187.44","percentageChange":"+1.23%"}}})");
  seed("price_answers", "quote.json", R"("-1e308")");
}

void phone_seeds() {
  seed("phone_request", "pair.txt",
       "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1:7731\r\nContent-Length: 35\r\n\r\n{\"code\":\"ABCD2345\",\"name\":\"Pixel\"}");
  seed("phone_request", "state.txt",
       "GET /api/nameday?country=cz&timezone=Europe%2FPrague HTTP/1.1\r\nHost: pc.tail1.ts.net:8443\r\n"
       "Authorization: Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n\r\n");
  seed("phone_request", "chunked.txt",
       "POST /api/cancel HTTP/1.1\r\nHost: [::1]\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n1\r\n}\r\n0\r\n\r\n");
  seed("phone_request", "font.txt", "GET /font/..%2F..%2Ficon.svg HTTP/1.0\r\n\r\n");
  seed("phone_query", "query.txt", "path\npath=%2Fhome%2Fa+b.png&x=%zz%C4%8D");
  seed("phone_query", "peer.txt", "::ffff:100.64.0.1\n::ffff:100.101.102.103");
  seed("phone_query", "status.txt", "x\n{\"Self\":{\"DNSName\":\"pc.tail1.ts.net.\"},\"CertDomains\":[\"pc\"]}");
  seed("phone_query", "page.txt", "p\n<script>a()\r\n</script><script>b()</script>");
  // N = 2 and a zlib stream of the four plane bytes 01 00 ff ff.
  seed("phone_upload", "s16dz.bin", std::string("\0\x02\0\0\0\x78\x9c\x63\x64\xf8\xff\x1f\x00\x03\x05\x02\x00", 17));
  seed("phone_upload", "s16.bin", std::string("\x01\x10\x00\xf0\xff\x7f", 6));
  seed("phone_upload", "name.txt", "\x02..%2F..%2Fre:port%3F.pdf");
}

void broker_seeds() {
  const std::string token(64, 'a');
  seed("broker", "list.json",
       R"({"token":")" + token + R"(","tool":"list_mail","arguments":{"limit":5,"unreadOnly":true},"channel":"publish-channel:m"})");
  seed("broker", "widened.json",
       R"({"token":")" + token + R"(","tool":"read_mail","arguments":{"id":-1,"imapHost":"x"},"channel":7})");
  seed("broker", "wrong-token.json", R"({"token":"aaaa","tool":"save_draft","arguments":[]})");
}

void agent_requests_seeds() {
  seed("agent_requests", "log.jsonl",
       "{\"agent\":\"Ada\",\"agentId\":\"a1\",\"kind\":\"ask\",\"message\":\"hi\"}\n"
       "{\"kind\":\"plan\",\"text\":\"# Plan\",\"title\":\"Launch\"}\r\n"
       "not json\n\n  {\"kind\":\"note\",\"text\":\"x\"}  \n{\"kind\":\"todo\"} trailing\n"
       "{\"kind\":\"schedule\",\"request\":{\"days\":[1,5],\"kind\":\"daily\",\"time\":\"07:00\"}}");
  seed("agent_requests", "deep.jsonl", std::string(200, '[') + std::string(200, ']') + "\n[[1]]\n\xff\xfe\n");
}

void board_seeds() {
  seed("board_card", "goal.json",
       R"({"kind":"goal","title":"Run","due":"2027-05-10","progress":42.5,"x":150,"rot":-12,"tags":[" a ",3],)"
       R"("palette":[" #ABCDEF ","#abc"],"credit":{"author":"A","license":"BY","link":"HTTPS://Example.com"}})");
  seed("board_card", "link.json", R"({"kind":"link","url":" http://example.com/a b "})");
  seed("board_page", "page.html",
       "<html><head><title>T &amp; U</title><meta property=\"og:image\" content='/a.PNG'>"
       "<meta name=description content=bare></head><body><img data-src=x src=\"y.jpg\" width=\"400\"></body></html>");
  seed("board_page", "photos.json",
       R"({"results":[{"id":1,"url":"https://p/1.jpg","license":"by","license_version":"4.0"},{"title":"no url"}]})");
  seed("board_requests", "boards.json",
       R"([{"id":"vision-board:a","name":"A","style":"","cards":[{"id":"c","kind":"image","image":"abc.png","src":"/etc/passwd"}]}])");
  seed("board_requests", "session.jsonl",
       R"({"id":1,"method":"initialize"})" "\n"
       R"({"id":2,"method":"tools/call","params":{"name":"add_card","arguments":{"board":"A","kind":"note","title":"x"}}})" "\n"
       R"({"type":"create_board","name":"B"})" "\n");
  seed("board_picture", "tiny.png", std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
"\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\xfc\xcf\xc0\x50"
"\x0f\x00\x04\x85\x01\x80\x84\xa9\x8c\x21\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 70));
  seed("board_picture", "not-a-picture.txt", "hello");
}

void media_seeds() {
  seed("video_options", "montage.json",
       R"({"transition":{"type":"dissolve","duration":0.8},"zoom":"pan-left","fit":"blur","photoSeconds":2.5,)"
       R"("trimSilence":{"noiseDb":-40,"minSeconds":0.5},"autoCaptions":{"language":"cs","style":"plain"},"start":1})");
  seed("video_options", "bad.json", R"({"transition":"none","duration":181,"focusX":"0.5"})");
  seed("silence_log", "scan.txt",
       "[silencedetect @ 0x55] silence_start: -0.01\n"
       "[silencedetect @ 0x55] silence_end: 1.2 | silence_duration: 1.21\n"
       "  Duration: 00:00:10.00, start: 0.000000, bitrate: 512 kb/s\n"
       "  Stream #0:0(und): Video: h264, yuv420p, 1920x1080, 30 fps\n"
       "  Stream #0:1(und): Audio: aac, 48000 Hz, stereo\n"
       "[silencedetect @ 0x55] silence_start: 5\n");
  write_zip(seed_path("media_archive", "release.zip"),
                            {{"bin/", "", true}, {"bin/ffmpeg.exe", "MZ engine"}, {"bin/avutil-59.dll", "MZ lib"}});
  write_zip(seed_path("media_archive", "escape.zip"), {{"../up.exe", "x"}});
}

void publishing_seeds() {
  seed("publishing", "answer.txt",
       "Done.\n```velmar-posts\n[{\"channel\":\"Shop\",\"text\":\"Hi\",\"media\":[\"/a.png\"],\"at\":\"2027-05-10 08:00\"}]\n```\n");
  seed("publishing", "records.json",
       R"({"channel":{"id":"publish-channel:a","platform":"discord","enabled":true,"dailyLimit":2,"sendTime":"+9:-0",)"
       R"("credentials":{"webhook":"https://discord.com/api/webhooks/1/abcdefghijklmnop","_tiktok":{}}},)"
       R"("post":{"id":"p","channelId":"publish-channel:a","status":"approved","at":18446744073709551615,"text":"abcdefghijklmnop"}})");
  seed("publishing", "tiktok_token.json",
       R"({"access_token":"act.1","refresh_token":"rft.1","expires_in":18446744073709551615,"refresh_expires_in":-1,)"
       R"("open_id":"o","scope":"video.upload"})");
  seed("publishing", "instagram_upload.txt", "https://rupload.facebook.com:443//ig-api-upload/v21.0/900");
  seed("publishing", "graph_posts.json",
       R"({"data":[{"id":"1_2","message":"été","created_time":"2027-01-01T09:15:00+0000","shares":{"count":1},)"
       R"("reactions":{"summary":{"total_count":2}},"media_product_type":"REELS","timestamp":"1969-01-01T00:00:00-0100",)"
       R"("values":[{"value":3}],"name":"reach"}]})");
}

void relay_seeds() {
  seed("relay_frames", "frames.txt",
       "{\"t\":\"msg\",\"c\":\"p\",\"d\":\"1:0:2:AAAA\"}\n{\"t\":\"msg\",\"c\":\"p\",\"d\":\"1:1:2:BBBB\"}\n"
       "{\"t\":\"bundle-need\"}\n{\"t\":\"close\",\"c\":\"p\"}\n{\"t\":\"msg\",\"c\":\"p\",\"d\":\"2:+0:+1:x\"}\n");
  seed("relay_sealed", "sealed.txt", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
  seed("relay_sealed", "request.json", R"({"id":"1","ts":1767225600000,"m":"GET","p":"/api/state","h":{},"b":""})");
}

void speech_seeds() {
  seed("speech", "samples.txt", "AACAPgAAgL8=");
  seed("speech", "nan.txt", "AADAfw==");
  seed("speech", "credits.txt", "*music* (intro) Hello [noise] welmar. Titulky vytvo\xC5\x99il Jan");
}

// A 1 x 1 PNG with an alpha channel, and one whose header claims a vast size.
void picture_seeds() {
  const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 70);
  seed("picture", "dot.png", png);
  std::string vast = png;
  vast.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
  seed("picture", "vast.png", vast);
  seed("media_picture", "dot.png", png);
  seed("media_picture", "vast.png", vast);
}

// A sign-in's callback request, a token answer and an identity answer.
void promotion_seeds() {
  seed("promotion", "callback.txt",
       "GET /oauth/callback?code=4%2F0Ab&state=" + std::string(64, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:53583\r\n\r\n");
  seed("promotion", "declined.txt", "GET /oauth/callback?error=access_denied&state=x&state=y HTTP/1.1\r\n\r\n");
  seed("promotion", "tokens.json",
       R"({"access_token":"ya29.a","refresh_token":"1//r","expires_in":"+3599","scope":"openid https://www.googleapis.com/auth/gmail.compose"})");
  seed("promotion", "identity.json", R"({"name":{"display_name":"Dana"},"email":"d@example.test","sub":7})");
  seed("promotion", "dropbox-page.json",
       R"({"entries":[{".tag":"file","name":"Clip.MOV","path_lower":"/photos/clip.mov","size":9},)"
       R"({".tag":"folder","name":"old.backup","path_lower":"/photos/old.backup"}],"cursor":"c1","has_more":true})");
  seed("promotion", "drive-page.json",
       R"({"files":[{"id":"d1","name":"a.jpg","size":"+4"},{"id":"d2","name":"s.png","shortcutDetails":{}}],)"
       R"("nextPageToken":"n"})");
  seed("promotion", "graph-next.txt", "https://graph.microsoft.com/v1.0/me/drive/items/r/children?$skiptoken=a%3D1");
  seed("promotion", "dropbox-path.txt", "/Photos/Caf\xc3\xa9//Summer/");
  seed("promotion", "linkedin-upload.json",
       R"({"value":{"uploadMechanism":{"com.linkedin.digitalmedia.uploading.MediaUploadHttpRequest":)"
       R"({"uploadUrl":"https://api.linkedin.com/mediaUpload/C5?ca=v"}},"asset":"urn:li:digitalmediaAsset:C5"}})");
  seed("promotion", "upload-session.txt", "HTTPS://WWW.GoogleApis.com:443/upload/youtube/v3/videos?upload_id=x#f");
}

void approval_decision_seeds() {
  seed("approval_decision", "signed.json",
       R"({"allow":true,"digest":")" + std::string(64, 'a') + R"(","tag":")" + std::string(128, '0') + "\"}");
  seed("approval_decision", "forged.json", R"({"allow":"yes","digest":5,"tag":[]})");
  seed("approval_decision", "deep.json", std::string(300, '[') + std::string(300, ']'));
}

// A sealed index file under a key the target does not hold: one whole block
// whose tag fails, and a file cut inside its first block.
void sealed_pages_seeds() {
  seed("sealed_pages", "one-block.bin", std::string(4096 + 28, '\x5a'));
  seed("sealed_pages", "cut.bin", std::string(100, '\x01'));
}

void run_proxy_seeds() {
  seed("run_proxy", "connect.txt", "CONNECT api.openai.com:443 HTTP/1.1\r\nHost: api.openai.com:443\r\n\r\n");
  seed("run_proxy", "ipv6.txt", "CONNECT [2001:db8::1]:8443 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
  seed("run_proxy", "plain-get.txt", "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n");
}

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
  local_tools_seeds();
  page_seeds();
  organiser_file_seeds();
  agent_requests_seeds();
  workflow_seeds();
  svg_seeds();
  devtools_port_seeds();
  account_seeds();
  broker_seeds();
  dashboard_seeds();
  phone_seeds();
  board_seeds();
  publishing_seeds();
  promotion_seeds();
  speech_seeds();
  media_seeds();
  relay_seeds();
  picture_seeds();
  approval_decision_seeds();
  run_proxy_seeds();
  sealed_pages_seeds();
  return 0;
}
