// The mail tool server through the real executable: the mode's argument
// checks, the channel record read from a sealed workspace, and the official
// MCP client against a real dovecot mailbox.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dovecot_fixture.h"
#include "mail/mail_server.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "publishing/channels.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::mail {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A workspace with an e-mail channel and a channel of another platform.
struct Workspace {
  // The folder is declared first because members are initialised in declaration order: file is
  // built from dir, so moving it up would use a folder object that is not constructed yet.
  testing::TempDir dir{"velmar-mail"};
  fs::path file = dir / "workspace.sqlite3";
  std::string key = testing::test_data_key_file();

  // The key file variable is set before the store opens and stays set afterwards, because the
  // velmar processes started later have to open the same sealed records. The store handle is
  // local, so it is gone before a test hands the path to the executable.
  explicit Workspace(const json& credentials) {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), key.c_str(), 1);
    auto ws = store::open_workspace_store(file);
    EXPECT_TRUE(ws) << ws.error().message;
    EXPECT_TRUE(store::write_entity(*ws, store::EntityKind::settings,
                                    json{{"id", "publish-channel:mail"}, {"platform", "email"}, {"enabled", false},
                                         {"credentials", credentials}}));
    // This id exists but belongs to another platform, which lets a test ask for a wrong platform
    // as well as for an unknown id.
    EXPECT_TRUE(store::write_entity(*ws, store::EntityKind::settings,
                                    json{{"id", "publish-channel:x"}, {"platform", "x"}}));
  }
};

// Runs the executable to its end and returns what it wrote. A run without a result is recorded as
// a failure and answered with an empty output, so the caller's comparisons go on instead of
// reading a missing value. Callers count on the child seeing variables they set with setenv.
platform::ProcessOutput velmar(const std::vector<std::string>& args, const std::string& input = "") {
  platform::ProcessSpec spec;
  spec.program = testing::velmar_binary().string();
  spec.args = args;
  spec.stdin_data = input;
  spec.keep_own_settings = true;
  spec.timeout = std::chrono::seconds(60);
  auto out = platform::run_process(spec);
  EXPECT_TRUE(out);
  return out ? *out : platform::ProcessOutput{};
}

TEST(MailServer, ModeArgumentsAndChannelRecord) {
  // A user name alone is enough here: each request of this test is answered without reaching a
  // mailbox.
  Workspace ws(json{{"user", "u"}});
  auto usage = velmar({"--mail-mcp", ws.file.string()});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.standard_error, "Usage: --mail-mcp <workspace.sqlite3> <channel id>\n");
  // The first id has the wrong platform and the second has no record; both get the same answer.
  for (const char* id : {"publish-channel:x", "publish-channel:none"}) {
    auto missing = velmar({"--mail-mcp", ws.file.string(), id});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.standard_error, "Mailbox channel not found\n");
  }
  // The server only reads: the credentials come from the sealed record, a
  // disabled channel is served, and requests are answered in order.
  auto served = velmar({"--mail-mcp", ws.file.string(), "publish-channel:mail", "extra"},
                       "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":5}}\n\nnot json\n"
                       "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"read_mail\"}}\n");
  EXPECT_EQ(served.exit_code, 0) << served.standard_error;
  // Four lines go in and three answers come out, since the blank line gets none. A protocolVersion
  // that is a number, here 5, is answered with the server's own version. The line that is not JSON
  // has no id to repeat, so its answer carries null, and the server goes on to the next request.
  // The call without an arguments object fails on the missing id.
  EXPECT_EQ(served.standard_output,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"protocolVersion\":"
            "\"2025-06-18\",\"serverInfo\":{\"name\":\"velmar-mail\",\"version\":\"1.0.0\"}}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32602,\"message\":\"Invalid arguments for read_mail: Missing argument id\"},"
            "\"id\":2,\"jsonrpc\":\"2.0\"}\n");
  auto creds = read_mailbox_channel_credentials(ws.file, "publish-channel:mail");
  ASSERT_TRUE(creds);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*creds, (json{{"user", "u"}}));
}

TEST(MailServer, OfficialClientAgainstDovecot) {
  auto server = testing::Dovecot::start();
  if (!server) GTEST_SKIP() << "dovecot is not installed";
  server->add_user("mcp@example.com", "pw", {"Drafts"});
  server->add_message("mcp@example.com", testing::mail_message("Bob <bob@example.com>", "Plain", "plain text\r\n"));
  // mail_message gets an empty body here and the multipart text is appended by hand, so the
  // delimiters below must match the boundary XX named in the extra headers.
  server->add_message(
      "mcp@example.com", testing::mail_message("Eve <eve@example.com>", "Page", "",
                                   "Sun, 06 Nov 1994 08:49:37 +0000",
                                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n") +
                 "--XX\r\nContent-Type: text/html\r\n\r\n<p>Hello there</p><script>alert(1)</script>\r\n"
                 "--XX\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n\r\n"
                 "%PDF\r\n--XX--\r\n");
  server->add_message("mcp@example.com", testing::mail_message("Bob <bob@example.com>", "", "no subject here\r\n"));
  json creds = server->credentials("mcp@example.com", "pw");
  creds["from"] = "";  // the sign-in name is then the sender
  Workspace ws(creds);

  // getenv returns null when PATH is unset, and a string must not be built from null, hence the
  // empty fallback.
  auto node = platform::find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!node) GTEST_SKIP() << "node is not installed";
  platform::ProcessSpec spec;
  spec.program = node->string();
  spec.args = {(testing::source_dir() / "tests/mail/mail_mcp_client.mjs").string(), testing::velmar_binary().string(),
               ws.file.string(), "publish-channel:mail", VELMAR_MCP_CLIENT_DIR};
  spec.keep_own_settings = true;
  spec.timeout = std::chrono::seconds(120);
  auto out = platform::run_process(spec);
  ASSERT_TRUE(out);
  // The script reports a missing prerequisite with exit code 77 and the reason on standard output.
  // This has to come before the check for 0, or a skip would count as a failure.
  if (out->exit_code == 77) GTEST_SKIP() << out->standard_output;
  EXPECT_EQ(out->exit_code, 0) << out->standard_output << out->standard_error;
  // Looks at the mailbox's own files rather than at what the client reported: exactly one draft
  // has arrived.
  EXPECT_EQ(server->message_files("mcp@example.com", "Drafts").size(), 1u) << out->standard_output;
}

// A confined run's mail server asks the run's broker in Velmar, which holds
// the channel's credentials: the run's own channel is served through the
// real executable; another token, another channel or arguments the tool
// does not take (a server of the run's choosing) are refused.
TEST(MailServer, BrokerServesOnlyTheRunsChannel) {
  auto server = testing::Dovecot::start();
  if (!server) GTEST_SKIP() << "dovecot is not installed";
  server->add_user("run@example.com", "pw", {"Drafts"});
  server->add_message("run@example.com", testing::mail_message("Bob <bob@example.com>", "Quarterly", "numbers\r\n"));
  testing::TempDir data("mail-broker");
  std::string run_id = "run-mail-1";
  auto broker = start_mail_broker(data.path(), run_id, "publish-channel:mine", server->credentials("run@example.com", "pw"));
  ASSERT_TRUE(broker) << broker.error().message;
  const fs::path socket = (*broker)->socket();
  const std::string token = (*broker)->token();

  // Asks the broker directly, without the server mode in between. A result with no error flag
  // counts as a success. The last two texts match no expectation below, so a broker that cannot be
  // reached is not mistaken for one that refuses.
  auto ask = [&](const std::string& with, const json& request) {
    auto result = tools::call_run_broker(socket, with, request, "unreachable", "silent");
    return json{{"text", result.content[0]["text"]}, {"isError", result.is_error.value_or(false)}};
  };
  // A complete request. The variants below are copies with one thing changed, so each refusal has
  // a single cause.
  const json list = {{"tool", "list_mail"}, {"arguments", json::object()}, {"channel", "publish-channel:mine"}};
  json other = list;
  other["channel"] = "publish-channel:someone-else";
  json widened = list;
  widened["arguments"] = {{"imapHost", "attacker.example"}};
  // A wrong token, another channel and no channel all get this one text, so the asker does not
  // learn which check failed.
  json refused = {{"text", "This run's mail is not available"}, {"isError", true}};
  EXPECT_EQ(ask(std::string(64, '0'), list), refused);
  EXPECT_EQ(ask(token, other), refused);
  EXPECT_EQ(ask(token, json{{"tool", "list_mail"}}), refused);  // no channel named
  // Token and channel are right here, so the request gets as far as the argument check and the
  // answer names the tool.
  json invalid = ask(token, widened);
  EXPECT_EQ(invalid["isError"], true);
  EXPECT_NE(invalid["text"].get<std::string>().find("Invalid arguments for list_mail"), std::string::npos) << invalid;

  // The server mode's broker form, as the run starts it: the token only in
  // its environment.
  ::setenv(std::string(kMailBrokerTokenVariable).c_str(), token.c_str(), 1);
  // The broker prefix and socket path take the place of the workspace file, so the child is given
  // no credentials. The token variable must be set when the child starts; it is unset afterwards
  // so that later children do not inherit it.
  auto served = velmar({"--mail-mcp", std::string(tools::kBrokerPrefix) + socket.string(), "publish-channel:mine"},
                       "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"list_mail\",\"arguments\":{}}}\n");
  ::unsetenv(std::string(kMailBrokerTokenVariable).c_str());
  EXPECT_EQ(served.exit_code, 0) << served.standard_error;
  // The word is the subject of the message added above, so it can only have come from the mailbox
  // through the broker.
  EXPECT_NE(served.standard_output.find("Quarterly"), std::string::npos) << served.standard_output;
  EXPECT_NE(served.standard_output.find("\"isError\":false"), std::string::npos) << served.standard_output;

  // Copied before the reset, since the broker cannot be asked for its folder once it is gone. The
  // reset acts on the pointer held in the result, and ending the broker has to remove the folder.
  const fs::path folder = (*broker)->folder();
  broker->reset();
  EXPECT_FALSE(fs::exists(folder));
}

// The window's setup of a mailbox channel: saved sealed, shown without its
// password, kept when the window sends "saved" back, and tested by signing in.
TEST(MailServer, ChannelSetupAndTest) {
  auto server = testing::Dovecot::start();
  if (!server) GTEST_SKIP() << "dovecot is not installed";
  server->add_user("setup@example.com", "pw", {"Drafts"});
  server->add_message("setup@example.com", testing::mail_message("a@b.c", "One", "x"));
  Workspace ws(json::object());
  auto s = store::open_workspace_store(ws.file);
  ASSERT_TRUE(s);
  json creds = server->credentials("setup@example.com", "pw");
  creds["smtpHost"] = "127.0.0.1";
  json channel{{"id", "publish-channel:m1"}, {"platform", "email"}, {"name", "Support"}, {"mode", "approve"},
               {"dailyLimit", 10}, {"credentials", creds}};
  auto saved = publishing::save_publish_channel(*s, channel);
  ASSERT_TRUE(saved) << saved.error().message;
  // The returned record carries the word "saved" in place of the password, while fields that are
  // not secret come back unchanged.
  EXPECT_EQ((*saved)["credentials"]["password"], "saved");
  EXPECT_EQ((*saved)["credentials"]["imapHost"], "127.0.0.1");
  auto again = publishing::save_publish_channel(*s, *saved);  // "saved" keeps the stored secrets
  ASSERT_TRUE(again) << again.error().message;
  auto record = store::read_entity(*s, store::EntityKind::settings, "publish-channel:m1");
  // Read from the store itself: the second save was given "saved" and the real password is still
  // there. The two stars unwrap the result and then the optional record inside it.
  EXPECT_EQ((**record)["credentials"]["password"], "pw");
  // Signing in works only with the real password, so this also proves the stored one usable. The
  // counts match the single unread message added above.
  EXPECT_EQ(*check_mailbox_on_thread((**record)["credentials"]), "setup@example.com \u00b7 1 messages, 1 unread");

  json injected = channel;
  // A user name with a line break is treated like an empty one and gets the same message.
  injected["credentials"]["user"] = "a\r\nb";
  EXPECT_EQ(publishing::save_publish_channel(*s, injected).error().message, "Fill in user");
  json fresh = channel;
  fresh["id"] = "publish-channel:m2";
  // No record exists under this new id, so "saved" refers to nothing and is refused instead of
  // being stored as the password itself.
  fresh["credentials"]["password"] = "saved";
  EXPECT_EQ(publishing::save_publish_channel(*s, fresh).error().message, "There is no saved password for this connection");
}

}  // namespace
}  // namespace velmar::mail
