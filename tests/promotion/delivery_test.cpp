#include "promotion/delivery.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "promotion/mailbox_draft.h"
#include "promotion_fixture.h"
#include "publishing/command.h"
#include "publishing/driver.h"
#include "publishing/post_media.h"
#include "publishing/sender.h"

namespace velmar::promotion::testing {
namespace {

using publishing::OpenedMedia;

// Finds a header whatever its case in the request, provided the name is passed in lower case.
// Searching from the preceding line break keeps a name from matching the tail of a longer one. A
// header that is absent gives an empty string.
std::string header_of(const SeenRequest& request, const std::string& name) {
  std::string lower;
  for (char c : request.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The four extra characters are the line break before the name and the colon and space after it.
  // Lowering the case kept the length, so the offset also fits the original head and the value
  // keeps its own case.
  const size_t start = at + name.size() + 4;
  return request.head.substr(start, request.head.find("\r\n", start) - start);
}

// Gmail takes the raw message in the URL alphabet without padding. Both are put back before
// decoding: QQ becomes QQ==. Text that cannot be decoded gives an empty string, which then fails
// the comparisons.
std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  return base64_decode(text).value_or("");
}

// GMime's streams, parsers and messages are reference-counted GObjects, so an owning pointer has
// to drop a reference instead of deleting.
struct GFree {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};

// The message parsed back the way a mail program reads it.
struct ParsedMail {
  std::string to, subject;
  struct Part {
    std::string type, filename, bytes;
  };
  // For a multipart message the first entry is a fixed marker for the container and its children
  // follow from index 1. A message with a single body has that body at index 0.
  std::vector<Part> parts;
};

// Writing the content through its data wrapper undoes the transfer encoding, so the result is the
// attachment's own bytes and not their base64 text.
std::string part_bytes(GMimePart* part) {
  std::unique_ptr<GMimeStream, GFree> sink(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), sink.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  // The byte array belongs to the memory stream, so it is copied before the stream is released.
  // Taking the length explicitly keeps NUL bytes.
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

ParsedMail parse_mail(const std::string& raw) {
  g_mime_init();
  ParsedMail out;
  std::unique_ptr<GMimeStream, GFree> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  std::unique_ptr<GMimeParser, GFree> parser(g_mime_parser_new_with_stream(stream.get()));
  std::unique_ptr<GMimeMessage, GFree> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // A message that cannot be parsed gives an empty result, without parts.
  if (!message) return out;
  // This string is allocated for the caller and has to be freed, unlike the subject below, which
  // still belongs to the message.
  char* to = internet_address_list_to_string(g_mime_message_get_to(message.get()), nullptr, FALSE);
  out.to = to ? to : "";
  g_free(to);
  out.subject = g_mime_message_get_subject(message.get()) ? g_mime_message_get_subject(message.get()) : "";
  GMimeObject* top = g_mime_message_get_mime_part(message.get());
  // Appends one leaf part. Other objects, such as a nested multipart, are passed over. The type
  // string is allocated and freed here, while the file name is borrowed from the part.
  auto add = [&](GMimeObject* object) {
    if (!GMIME_IS_PART(object)) return;
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    const char* name = g_mime_part_get_filename(GMIME_PART(object));
    out.parts.push_back({type ? type : "", name ? name : "", part_bytes(GMIME_PART(object))});
    g_free(type);
  };
  if (GMIME_IS_MULTIPART(top)) {
    out.parts.push_back({"multipart/mixed", "", ""});
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(top)); ++i)
      add(g_mime_multipart_get_part(GMIME_MULTIPART(top), i));
  } else {
    add(top);
  }
  return out;
}

// Gmail, Outlook, YouTube and LinkedIn as their APIs document them, each
// request answered by `answer` unless a test gives its own.
class DeliveryTest : public PromotionTest {
 protected:
  void SetUp() override {
    PromotionTest::SetUp();
    // Registers the connected-account delivery with the publishing code. It is built from this
    // fixture's services, so it must not stay registered beyond one test.
    publishing::set_connected_account_delivery(connected_account_delivery(services_));
    publishing_.driver = std::make_shared<publishing::SendDriver>();
    publishing_.driver->store = services_.store;
    publishing_.driver->sender = publishing::platform_sender(services_.store);
    // The handler looks up the table at the time of the request, so answers registered later in a
    // test still take effect.
    stand_in_.on([this](const SeenRequest& r) { return answer(r); });
  }
  void TearDown() override {
    // Cleared before the base is taken down, because the registered delivery was made from
    // services the base provides.
    publishing::set_connected_account_delivery({});
    PromotionTest::TearDown();
  }

  CannedAnswer answer(const SeenRequest& r) {
    std::lock_guard lock(mutex_);
    const std::string host = header_of(r, "host");
    // The key is the host, the method and the path without its query, separated by spaces. Leaving
    // out the query lets one answer serve upload sessions with different ids; tests that care
    // about the query check it in the log.
    if (auto found = answers_.find(host + " " + r.method + " " + r.path.substr(0, r.path.find('?')));
        found != answers_.end())
      return found->second;
    return {404, R"({"error":"no such address"})"};
  }
  void on(const std::string& key, CannedAnswer canned) {
    std::lock_guard lock(mutex_);
    // Registering the same key again replaces the earlier answer, which is how a test moves on to
    // its next case.
    answers_[key] = std::move(canned);
  }
  std::vector<SeenRequest> seen(const std::string& method = "") {
    std::vector<SeenRequest> out;
    // An empty method selects the whole log. Hosts are not told apart, so counts such as the
    // number of POST requests cover whatever services were contacted.
    for (SeenRequest& r : stand_in_.seen())
      if (method.empty() || r.method == method) out.push_back(std::move(r));
    return out;
  }

  // An authorized account of `service` turned into a channel with the
  // account's own command, as the window does it.
  std::string bound_channel(const std::string& service, Json channel_fields = Json::object()) {
    Json record = authorized(service, {{"access_token", "at-" + service}, {"refresh_token", "rt-" + service},
                                       {"expiresAt", store::unix_now_secs() + 3600}});
    // The e-mail address ends up in the link to the Gmail drafts as the authuser value.
    record["identity"] = {{"email", "me@example.com"}};
    write(store::EntityKind::settings, record);
    // Remembered so that a test can change the account behind its channel. The channel's id is
    // just returned; tests that deliver directly store it in channel_id_ themselves.
    account_id_ = json_id(record);
    // Of the given fields just the privacy is passed on, which the YouTube tests use. The other
    // services create their channel from the account's id alone.
    auto channel = act("createChannel", channel_fields.empty() ? Json{{"id", account_id_}}
                                                               : Json{{"id", account_id_}, {"privacy", channel_fields["privacy"]}});
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and an empty id goes back.
    EXPECT_TRUE(channel) << channel.error().message;
    return channel ? json_id(*channel) : std::string();
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = media_dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // An approved post of the channel, due now, with the digest of its media.
  void approved_post(const std::string& channel_id, Json fields, const std::vector<fs::path>& media = {}) {
    std::vector<std::string> paths;
    for (const fs::path& p : media) paths.push_back(p.string());
    // The id is fixed, so a later post replaces the earlier one. A time of 0 lies long in the
    // past, which makes the post due at once, and the digest is taken from the files as they are
    // now.
    Json post = {{"id", "post-1"}, {"kind", "post"}, {"channelId", channel_id}, {"status", "approved"},
                 {"media", paths}, {"mediaDigest", *publishing::compute_post_media_digest(paths)},
                 {"at", 0}, {"createdAt", 1}};
    // Merged last, so a test's fields win over the defaults above.
    post.update(fields);
    write(store::EntityKind::attachments, post);
  }
  // One send pass through the publishing command; the post as it was recorded.
  Json tick() {
    // A refused delivery does not fail the pass itself. The reason is stored in the post's error
    // field, which is why the record is read back afterwards.
    auto pass = publishing::publish_action(publishing_, "tick", Json::object());
    EXPECT_TRUE(pass) << pass.error().message;
    auto guard = store::lock_workspace(services_.store);
    auto record = store::read_entity(guard->store(), store::EntityKind::attachments, "post-1");
    return record && *record ? **record : Json();
  }
  // Goes straight to the delivery function, past the approval, the digest and the driver. Files
  // that cannot be opened are reported in the same way as a refused delivery, so a test sees
  // either the link or one message.
  Result<std::string> deliver(const Json& post, const std::vector<fs::path>& media) {
    std::vector<std::string> paths;
    for (const fs::path& p : media) paths.push_back(p.string());
    auto opened = publishing::open_post_media(paths);
    if (!opened) return fail(opened.error().message);
    return deliver_post_via_connected_account(services_, read(channel_id_), post, std::move(*opened));
  }

  // The folder name contains spaces, so the media paths of these tests do too.
  velmar::testing::TempDir media_dir_{"velmar delivery media"};
  publishing::PublishingServices publishing_;
  std::mutex mutex_;
  std::map<std::string, CannedAnswer> answers_;
  std::string account_id_, channel_id_;
};

using namespace std::string_literals;
// The s suffix makes this a string with a known length; without it the text would end at the NUL
// byte. The line breaks and the 0xff byte would reveal any handling of the picture as text.
const std::string kPng = "\x89PNG\r\n\x1a\n picture bytes \x00\xff\x10\n end\n"s;

TEST_F(DeliveryTest, AGmailPostBecomesADraftThatAMailProgramReadsBack) {
  const std::string channel = bound_channel("gmail");
  on("gmail.googleapis.com POST /gmail/v1/users/me/drafts", {200, R"({"id":"r-123","message":{"id":"m-1"}})"});
  const std::string subject = "Spring news: the café opens its garden on Friday";  // 49 bytes: two words
  // Carriage returns and letters outside ASCII must both come back unchanged from the parsed text
  // part.
  const std::string text = "Hello,\r\nthe garden opens at nine.\r\nŽluťoučký kůň";
  approved_post(channel, {{"to", "friend@example.org"}, {"subject", subject}, {"text", text}},
                {file("garden.png", kPng)});
  // The whole way is taken here: the driver picks up the due post, the registered delivery saves
  // the draft, and the link is written into the post.
  const Json post = tick();
  EXPECT_EQ(post["status"], "sent") << post.dump();
  EXPECT_EQ(post["url"], "https://mail.google.com/mail/?authuser=me%40example.com#drafts");

  const auto posts = seen("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].authorization, "Bearer at-gmail");
  const Json body = Json::parse(posts[0].body);
  // The raw field holds the complete message, headers and attachments included.
  const std::string raw = base64url_decode(body["message"]["raw"].get<std::string>());
  // The URL form is sent without padding, so no equals sign may appear.
  EXPECT_EQ(body["message"]["raw"].get<std::string>().find('='), std::string::npos);
  // The subject is folded into encoded words of whole characters.
  EXPECT_NE(raw.find("Subject: =?UTF-8?B?" + base64_encode(subject.substr(0, 42)) + "?=\r\n =?UTF-8?B?" +
                     base64_encode(subject.substr(42)) + "?=\r\n"),
            std::string::npos)
      << raw;
  const ParsedMail mail = parse_mail(raw);
  EXPECT_EQ(mail.to, "friend@example.org");
  EXPECT_EQ(mail.subject, subject);
  // These are the container marker, the text and the picture. The text stands first, so a mail
  // program shows it as the body.
  ASSERT_EQ(mail.parts.size(), 3u);
  EXPECT_EQ(mail.parts[0].type, "multipart/mixed");
  EXPECT_EQ(mail.parts[1].type, "text/plain");
  EXPECT_EQ(mail.parts[1].bytes, text);
  EXPECT_EQ(mail.parts[2].type, "image/png");
  EXPECT_EQ(mail.parts[2].filename, "garden.png");
  EXPECT_EQ(mail.parts[2].bytes, kPng);
}

TEST_F(DeliveryTest, AGmailDraftWithoutAttachmentsHasItsOneFixedForm) {
  channel_id_ = bound_channel("gmail");
  Json account = read(account_id_);
  account.erase("identity");  // no known e-mail: no authuser
  write(store::EntityKind::settings, account);
  on("gmail.googleapis.com POST /gmail/v1/users/me/drafts", {200, R"({"id":"r-1"})"});
  std::string subject;
  // Each euro sign takes three bytes, so 14 of them fill the 42 bytes of the first word and the
  // last one starts the second.
  for (int i = 0; i < 15; ++i) subject += "€";  // 45 bytes: words of 42 and 3
  // 150 bytes become 200 base64 characters, which gives two lines of 76 and one of 48.
  const std::string text(150, 'a');
  auto sent = deliver({{"to", "a@b.example"}, {"subject", subject}, {"text", text}}, {});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://mail.google.com/mail/#drafts");
  const std::string raw = base64url_decode(Json::parse(seen("POST").at(0).body)["message"]["raw"].get<std::string>());
  const std::string encoded = base64_encode(text);
  // Compared as a whole because the form is fixed: the order of the headers, the line endings, and
  // no line break after the last base64 line. Without attachments there is no multipart container.
  EXPECT_EQ(raw, "To: a@b.example\r\nSubject: =?UTF-8?B?" + base64_encode(subject.substr(0, 42)) + "?=\r\n =?UTF-8?B?" +
                     base64_encode(subject.substr(42)) +
                     "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                     encoded.substr(0, 76) + "\r\n" + encoded.substr(76, 76) + "\r\n" + encoded.substr(152));
  EXPECT_EQ(parse_mail(raw).parts.at(0).bytes, text);
}

// A word takes up to 42 bytes of the subject. They become 56 base64 characters, and with the 12
// characters of framing a word is 68 long, within the 75 that the mail standard allows. A cut may
// come earlier to keep a character whole.
TEST_F(DeliveryTest, SubjectWordsNeverSplitACharacter) {
  // One byte over the limit, so the second word carries a single letter.
  const std::string ascii(43, 's');
  EXPECT_EQ(encode_subject_words(ascii),
            "=?UTF-8?B?" + base64_encode(ascii.substr(0, 42)) + "?=\r\n =?UTF-8?B?" + base64_encode("s") + "?=");
  EXPECT_EQ(encode_subject_words("Hi"), "=?UTF-8?B?" + base64_encode("Hi") + "?=");
  // 41 ASCII bytes and a 4-byte emoji: the emoji starts the second word.
  const std::string mixed = std::string(41, 'x') + "😀";
  // The emoji would fill bytes 42 to 45 and cross the limit, so the first word ends after 41 bytes
  // instead of taking one byte of the emoji.
  EXPECT_EQ(encode_subject_words(mixed),
            "=?UTF-8?B?" + base64_encode(std::string(41, 'x')) + "?=\r\n =?UTF-8?B?" + base64_encode("😀") + "?=");
  // The last line takes what is left over, here a single character. Empty input gives no line at
  // all, not one empty line.
  EXPECT_EQ(split_base64_lines("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_TRUE(split_base64_lines("", 76).empty());
}

TEST_F(DeliveryTest, AnOutlookDraftIsAGraphMessageAndItsLinkIsChecked) {
  const std::string channel = bound_channel("outlook");
  on("graph.microsoft.com POST /v1.0/me/messages",
     {201, R"({"id":"AAMk","webLink":"https://OUTLOOK.office365.com/owa/?ItemID=AAMk&exvsurl=1"})"});
  approved_post(channel, {{"to", "friend@example.org"}, {"subject", "News"}, {"text", "Body text"}},
                {file("a.png", kPng), file("b.jpg", "jpeg bytes")});
  Json post = tick();
  EXPECT_EQ(post["status"], "sent") << post.dump();
  // The host comes back in lower case, while the path and the case-sensitive item id in the query
  // stay as the service sent them.
  EXPECT_EQ(post["url"], "https://outlook.office365.com/owa/?ItemID=AAMk&exvsurl=1");
  const Json body = Json::parse(seen("POST").at(0).body);
  EXPECT_EQ(body["subject"], "News");
  EXPECT_EQ(body["body"], (Json{{"contentType", "Text"}, {"content", "Body text"}}));
  EXPECT_EQ(body["toRecipients"], Json::parse(R"([{"emailAddress":{"address":"friend@example.org"}}])"));
  ASSERT_EQ(body["attachments"].size(), 2u);
  // Graph takes the file as ordinary padded base64 inside the JSON, unlike the URL form of the
  // Gmail message.
  EXPECT_EQ(body["attachments"][0],
            (Json{{"@odata.type", "#microsoft.graph.fileAttachment"}, {"name", "a.png"}, {"contentType", "image/png"},
                  {"contentBytes", base64_encode(kPng)}}));
  EXPECT_EQ(body["attachments"][1]["name"], "b.jpg");

  // A link to any other host is not followed: the drafts folder is shown instead.
  on("graph.microsoft.com POST /v1.0/me/messages", {201, R"({"id":"AAMk","webLink":"https://outlook.evil.example/x"})"});
  // Written over the first post, which is already recorded as sent and would not go out again. It
  // has no text and no media, and the digest of an empty list is still supplied.
  write(store::EntityKind::attachments, {{"id", "post-1"}, {"kind", "post"}, {"channelId", channel}, {"status", "approved"},
                                         {"to", "a@b.example"}, {"subject", "S"}, {"media", Json::array()},
                                         {"mediaDigest", *publishing::compute_post_media_digest({})}, {"at", 0}});
  post = tick();
  EXPECT_EQ(post["url"], "https://outlook.office.com/mail/drafts");
  // An answer without a draft id is no saved draft.
  on("graph.microsoft.com POST /v1.0/me/messages", {201, R"({"webLink":"https://outlook.office.com/x"})"});
  // The record read back is marked as sent, so it has to be approved again before another pass
  // will pick it up.
  post["status"] = "approved";
  write(store::EntityKind::attachments, post);
  EXPECT_EQ(tick()["error"], "Mailbox did not confirm a saved draft");
}

TEST_F(DeliveryTest, DraftFieldsAndAttachmentsAreCheckedBeforeAnythingIsRead) {
  const fs::path small = file("s.png", "tiny");
  // Reduces an outcome to one string, either ok or the message, so that a table can compare both
  // kinds. The files are opened first and then moved into the draft.
  auto build = [&](const std::string& platform, const Json& post, std::vector<fs::path> files = {}) -> std::string {
    std::vector<std::string> paths;
    for (const fs::path& p : files) paths.push_back(p.string());
    auto media = publishing::open_post_media(paths);
    if (!media) return media.error().message;
    auto built = build_mailbox_draft(platform, post, std::move(*media));
    return built ? std::string("ok") : built.error().message;
  };
  // A valid post as the starting point. The cases change one field of it, so a refusal can be
  // traced to that field.
  const Json good = {{"to", "a@b.example"}, {"subject", "S"}, {"text", "t"}};
  auto with = [&](Json fields) {
    Json post = good;
    post.update(fields);
    return post;
  };
  // The longest subject that is accepted. The case with one more letter is refused.
  const std::string line_limit(1200, 's');
  // A missing recipient has its own message, while a display name, a list or free text is an
  // invalid one. A subject of 7 is refused because it is a number and not a string. 262,144 bytes
  // are 256 KiB, and the text may be exactly that long.
  struct Case {
    Json post;
    std::string expected;
  } cases[] = {
      {{{"subject", "S"}}, "Choose an e-mail recipient"},
      {with({{"to", "Friend <a@b.example>"}}), "Enter one valid recipient address"},
      {with({{"to", "a@b.example, c@d.example"}}), "Enter one valid recipient address"},
      {with({{"to", "not an address"}}), "Enter one valid recipient address"},
      {with({{"subject", "two\nlines"}}), "Provide a valid subject"},
      {with({{"subject", "   "}}), "Provide a valid subject"},
      {with({{"subject", line_limit + "s"}}), "Provide a valid subject"},
      {with({{"subject", 7}}), "Provide a valid subject"},
      {with({{"subject", line_limit}}), "ok"},
      {with({{"text", std::string(262'144, 't')}}), "ok"},
      {with({{"text", std::string(262'145, 't')}}), "Mailbox draft text is too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(build("gmail", c.post), c.expected) << c.post.dump().substr(0, 80);

  // Sizes count before any byte is read (sparse files of 6 and 5 MiB).
  const fs::path six = media_dir_ / "six.png", five = media_dir_ / "five.png";
  for (auto [path, size] : {std::pair{six, 6u << 20}, std::pair{five, 5u << 20}}) {
    // Creates the file with one byte; the line below then extends it to full size without writing
    // the rest.
    std::ofstream(path) << "x";
    fs::resize_file(path, size);
  }
  // Together the files have 11 MiB, over the 10 MiB of Gmail and far over the 2 MiB of Outlook.
  // The 6 MiB file alone passes for Gmail.
  EXPECT_EQ(build("gmail", good, {six, five}), "Gmail draft attachments may total at most 10 MiB");
  EXPECT_EQ(build("outlook", good, {six, five}), "Outlook draft attachments may total at most 2 MiB");
  EXPECT_EQ(build("gmail", good, {six}), "ok");
  // Five files are over the count (as OpenedMedia: a post itself holds at most four).
  std::vector<OpenedMedia> five_files;
  // The five files hold 20 bytes in all, so the count must be what refuses them, although the
  // message speaks of the total size. Each entry is given a descriptor of its own.
  for (int i = 0; i < 5; ++i)
    five_files.emplace_back(small.string(), "image/png", 4, ::open(small.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(build_mailbox_draft("gmail", good, std::move(five_files)).error().message,
            "Gmail draft attachments may total at most 10 MiB");

  // A type that is no MIME type: refused for the Gmail message, passed on to Graph.
  auto odd = [&](const std::string& platform) {
    // The media objects are built by hand because the type has to be wrong, while the path, the
    // size and the descriptor are right.
    std::vector<OpenedMedia> files;
    files.emplace_back(small.string(), "nonsense", 4, ::open(small.c_str(), O_RDONLY | O_CLOEXEC));
    return build_mailbox_draft(platform, good, std::move(files));
  };
  EXPECT_EQ(odd("gmail").error().message, "Invalid attachment type");
  auto graph = odd("outlook");
  ASSERT_TRUE(graph) << graph.error().message;
  // Outlook receives the type as a JSON value and gets it unchanged. In the Gmail message it would
  // become part of a header line.
  EXPECT_EQ((*graph)["attachments"][0]["contentType"], "nonsense");
}

TEST_F(DeliveryTest, AFileThatGrewAfterApprovalIsNotAttached) {
  const fs::path path = file("grow.png", "four");
  // The size is recorded when the file is opened. The descriptor still refers to the same file
  // afterwards, so later growth becomes visible on reading.
  auto media = publishing::open_post_media({path.string()});
  ASSERT_TRUE(media);
  std::ofstream(path, std::ios::app) << "!";  // one byte more than was approved and opened
  auto built = build_mailbox_draft("outlook", {{"to", "a@b.example"}, {"subject", "S"}}, std::move(*media));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "Approved attachment size changed");
  auto again = publishing::open_post_media({path.string()});
  ASSERT_TRUE(again);
  // The second argument is the number of bytes still allowed. The file now has five: a limit of
  // four refuses it and a limit of five accepts it, so the limit itself is included.
  EXPECT_EQ(read_approved_attachments((*again)[0], 4).error().message, "Mailbox attachments exceed the size limit");
  auto whole = read_approved_attachments((*again)[0], 5);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "four!");
}

TEST_F(DeliveryTest, AChangedOrMovedAccountStopsDeliveryBeforeAnyTokenRequest) {
  const std::string channel = bound_channel("gmail");
  // Expired tokens: any use of the account would first ask for a new one.
  Json account = read(account_id_);
  account["tokens"]["expiresAt"] = 1;
  // The channel remembers the revision it was made from. Signing in again changes the account's
  // revision, and a post approved for the old sign-in must not go out under the new one.
  account["revision"] = "signed-in-again";
  write(store::EntityKind::settings, account);
  approved_post(channel, {{"to", "a@b.example"}, {"subject", "S"}});
  const std::string changed = "Service account changed; select and approve its current connection again";
  EXPECT_EQ(tick()["error"], changed);
  // The channel test applies the same check as a delivery and gives the same message.
  auto tested = publishing::publish_action(publishing_, "testChannel", {{"id", channel}});
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, changed);

  // The revision is set back to the one the channel knows, so from here the project is the single
  // difference.
  account["revision"] = read(channel)["credentials"]["connectionRevision"];
  account["projectId"] = "p2";
  write(store::EntityKind::settings, account);
  EXPECT_EQ(check_channel_connection_current(services_, read(channel)).error().message, changed);
  // Covers the steps above together: the expired token was not renewed, and no service was
  // contacted in any other way.
  EXPECT_TRUE(seen().empty());

  // Missing on both sides counts as equal; a missing account is named as such.
  Json bare = read(channel);
  // The revision is removed here from the channel and below from the account, so both sides lack
  // it when they are compared.
  bare["credentials"].erase("connectionRevision");
  account.erase("revision");
  account["projectId"] = "p1";
  write(store::EntityKind::settings, account);
  EXPECT_TRUE(check_channel_connection_current(services_, bare).has_value());
  bare["credentials"]["connectionId"] = "promotion-account:nobody";
  EXPECT_EQ(check_channel_connection_current(services_, bare).error().message, "Service connection not found");
  bare["credentials"]["connectionId"] = account_id_;
  // The id now names an existing account again, but of another service. That counts as not found
  // rather than as changed.
  bare["platform"] = "outlook";  // the account is a Gmail one
  EXPECT_EQ(check_channel_connection_current(services_, bare).error().message, "Service connection not found");
}

TEST_F(DeliveryTest, TheChannelTestNamesTheConnectedAccount) {
  const std::string channel = bound_channel("youtube", {{"privacy", "unlisted"}});
  on("openidconnect.googleapis.com GET /v1/userinfo", {200, R"({"sub":"1234","name":"Maker Channel"})"});
  auto tested = publishing::publish_action(publishing_, "testChannel", {{"id", channel}});
  ASSERT_TRUE(tested) << tested.error().message;
  EXPECT_EQ(*tested, (Json{{"account", "Maker Channel"}}));
  // Without a name the member's id is not shown; a general text takes its place. The answer under
  // the same key is replaced for this.
  on("openidconnect.googleapis.com GET /v1/userinfo", {200, R"({"sub":"1234"})"});
  EXPECT_EQ(*publishing::publish_action(publishing_, "testChannel", {{"id", channel}}),
            (Json{{"account", "Authorized account"}}));
  EXPECT_EQ(seen("GET").at(0).authorization, "Bearer at-youtube");
}

TEST_F(DeliveryTest, AYouTubeVideoGoesUpInOneResumableSession) {
  const std::string channel = bound_channel("youtube", {{"privacy", "unlisted"}});
  EXPECT_EQ(read(channel)["credentials"]["privacy"], "unlisted");
  // The upload has two steps. The POST announces the video and is answered with a session address
  // in the Location header, and the PUT then sends the bytes to that address.
  CannedAnswer session{200, ""};
  session.location = "https://www.googleapis.com/upload/youtube/v3/videos?uploadType=resumable&upload_id=xyz";
  on("www.googleapis.com POST /upload/youtube/v3/videos", session);
  on("www.googleapis.com PUT /upload/youtube/v3/videos", {200, R"({"id":"dQw4w9_WgX-Q","kind":"youtube#video"})"});
  std::string video(70'000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so lost,
  // doubled or altered bytes would show in the comparison.
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7);
  approved_post(channel, {{"title", " Spring "}, {"text", "What the garden looks like"}}, {file("clip.mp4", video)});
  const Json post = tick();
  EXPECT_EQ(post["status"], "sent") << post.dump();
  EXPECT_EQ(post["url"], "https://www.youtube.com/watch?v=dQw4w9_WgX-Q");

  const auto start = seen("POST").at(0);
  EXPECT_EQ(start.path, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
  // The size announced at the start has to agree with the length of the PUT further down.
  EXPECT_EQ(header_of(start, "x-upload-content-length"), "70000");
  EXPECT_EQ(header_of(start, "x-upload-content-type"), "video/mp4");
  // The title keeps its outer spaces. Blank space matters just for deciding whether there is a
  // title at all.
  EXPECT_EQ(Json::parse(start.body), Json::parse(R"({"snippet":{"title":" Spring ","description":"What the garden looks like"},
                                                     "status":{"privacyStatus":"unlisted"}})"));
  const auto put = seen("PUT").at(0);
  // The session address is used with its query intact, because the upload id in it identifies the
  // session.
  EXPECT_EQ(put.path, "/upload/youtube/v3/videos?uploadType=resumable&upload_id=xyz");
  EXPECT_EQ(header_of(put, "content-type"), "video/mp4");
  EXPECT_EQ(header_of(put, "content-length"), "70000");
  EXPECT_EQ(put.authorization, "Bearer at-youtube");
  EXPECT_EQ(put.body, video);
}

TEST_F(DeliveryTest, YouTubeMediaTitlesSessionsAndAnswersAreChecked) {
  channel_id_ = bound_channel("youtube", {{"privacy", "public"}});
  const fs::path clip = file("clip.mp4", "video"), other = file("other.webm", "video 2"), picture = file("p.png", "png");
  CannedAnswer session{200, ""};
  // The start request goes to one Google host and the session lies on another. Both are accepted,
  // which is why the PUT answer is registered under a different host.
  session.location = "https://youtube.googleapis.com/upload/youtube/v3/videos?upload_id=1";
  on("www.googleapis.com POST /upload/youtube/v3/videos", session);
  on("youtube.googleapis.com PUT /upload/youtube/v3/videos", {200, R"({"id":"abc"})"});
  std::string emoji;
  // The limit counts characters and not bytes: these 100 emoji take 400 bytes and are still
  // accepted.
  for (int i = 0; i < 100; ++i) emoji += "🎬";
  const Json titled = {{"title", "Clip"}};
  const std::string one_video = "YouTube needs exactly one video", title_rule = "YouTube needs a title of 1–100 characters";
  // The media cases come with a valid title and the title cases with one valid video, so each
  // refusal has a single cause. The last case is the one that is delivered.
  struct Case {
    Json post;
    std::vector<fs::path> media;
    std::string expected;
  } cases[] = {
      {titled, {picture}, one_video},
      {titled, {clip, other}, one_video},
      {titled, {}, one_video},
      {{{"title", "   "}}, {clip}, title_rule},
      {{{"title", std::string(101, 't')}}, {clip}, title_rule},
      {{{"text", "no title"}}, {clip}, title_rule},
      {{{"title", emoji}}, {clip}, "https://www.youtube.com/watch?v=abc"},
  };
  for (const Case& c : cases) {
    auto sent = deliver(c.post, c.media);
    EXPECT_EQ(sent ? *sent : sent.error().message, c.expected) << c.post.dump();
  }
  EXPECT_EQ(seen("POST").size(), 1u);  // only the 100-emoji title got as far as the service

  // A session on any other host, or not https on 443, gets no byte of the video.
  for (const char* address : {"https://uploads.evil.example/upload?id=1", "http://www.googleapis.com/upload?id=1",
                              "https://www.googleapis.com:8443/upload", "https://user:pw@www.googleapis.com/upload"}) {
    // The last of these addresses has an allowed host, scheme and port, and is refused for the
    // user name and password in it.
    session.location = address;
    on("www.googleapis.com POST /upload/youtube/v3/videos", session);
    auto sent = deliver(titled, {clip});
    EXPECT_EQ(sent ? *sent : sent.error().message, "Service returned an unexpected upload host") << address;
  }
  // The one PUT is that of the emoji title; the refused sessions have added none.
  EXPECT_EQ(seen("PUT").size(), 1u);
  // The start request succeeds here but returns no Location header, so there is nowhere to send
  // the video.
  on("www.googleapis.com POST /upload/youtube/v3/videos", {200, ""});
  EXPECT_EQ(deliver(titled, {clip}).error().message, "YouTube did not return an upload session");
  on("www.googleapis.com POST /upload/youtube/v3/videos", {403, R"({"error":{"message":"quotaExceeded"}})"});
  EXPECT_EQ(deliver(titled, {clip}).error().message,
            "YouTube rejected the upload (HTTP 403). Check authorization, quota and app verification.");
  // The loop above left a refused address in the session, so it needs a valid one before the last
  // case can reach the PUT.
  session.location = "https://youtube.googleapis.com/upload/youtube/v3/videos?upload_id=2";
  on("www.googleapis.com POST /upload/youtube/v3/videos", session);
  // The id becomes part of the link, so it must have the form of an id. A path such as this one
  // would change where the link leads.
  on("youtube.googleapis.com PUT /upload/youtube/v3/videos", {200, R"({"id":"../watch"})"});
  EXPECT_EQ(deliver(titled, {clip}).error().message, "YouTube returned no video ID");
}

TEST_F(DeliveryTest, UploadAddressesAreNormalisedAndHeldToTheirHosts) {
  // The scheme and host are lowered and the default port 443 is dropped, while path and query stay
  // as they are. Comparing after this step lets different spellings of one address pass.
  EXPECT_EQ(*check_service_upload_address("HTTPS://WWW.GoogleApis.com:443/upload?x=1", {"www.googleapis.com"}),
            "https://www.googleapis.com/upload?x=1");
  EXPECT_EQ(check_service_upload_address("not an address", {"www.googleapis.com"}).error().message,
            "Service upload address is invalid");
  EXPECT_EQ(check_service_upload_address("/relative/path", {"www.googleapis.com"}).error().message,
            "Service upload address is invalid");
  // The allowed name is just the beginning of this host, so the comparison must cover the whole
  // host.
  EXPECT_EQ(check_service_upload_address("https://www.googleapis.com.evil.example/", {"www.googleapis.com"}).error().message,
            "Service returned an unexpected upload host");
}

// Prepares every answer a share with pictures needs, so a test replaces just the answer it wants
// to see fail. The base is set up first because creating the channel and registering answers
// depend on it.
class LinkedInDelivery : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    channel_id_ = bound_channel("linkedin");
    on("api.linkedin.com GET /v2/userinfo", {200, R"({"sub":"aB3-x_9","name":"Member"})"});
    register_answer("https://api.linkedin.com/mediaUpload/C5622AQ/feedshare-uploadedImage/0?ca=vector_feedshare");
    on("api.linkedin.com PUT /mediaUpload/C5622AQ/feedshare-uploadedImage/0", {201, ""});
    CannedAnswer published{201, ""};
    // The receipt comes in a response header while the body is empty; the share's link is built
    // from it.
    published.headers = {"X-RestLi-Id: urn:li:share:6844785523593134080"};
    on("api.linkedin.com POST /v2/ugcPosts", published);
  }
  // Builds the answer to an upload registration. Passing null leaves the asset id out. The answer
  // is the same for each picture of a post, so two pictures share one address and one id.
  void register_answer(const std::string& upload_url, const Json& asset = "urn:li:digitalmediaAsset:C5622AQ") {
    Json value = {{"uploadMechanism",
                   {{"com.linkedin.digitalmedia.uploading.MediaUploadHttpRequest", {{"uploadUrl", upload_url}}}}}};
    if (!asset.is_null()) value["asset"] = asset;
    on("api.linkedin.com POST /v2/assets", {200, Json{{"value", value}}.dump()});
  }
};

TEST_F(LinkedInDelivery, ASharePublishesItsPicturesAfterUploadingThem) {
  approved_post(channel_id_, {{"text", "Our garden in spring"}},
                {file("one.png", kPng), file("two.jpg", "jpeg")});
  const Json post = tick();
  EXPECT_EQ(post["status"], "sent") << post.dump();
  EXPECT_EQ(post["url"], "https://www.linkedin.com/feed/update/urn:li:share:6844785523593134080/");

  const auto posts = seen("POST");
  // One registration for each of the two pictures, then the post itself. The post comes last
  // because it refers to the assets uploaded before it.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].path, "/v2/assets?action=registerUpload");
  EXPECT_EQ(header_of(posts[0], "x-restli-protocol-version"), "2.0.0");
  // The owner is made from the sub value of the userinfo answer, so the identity has to be
  // requested before the first upload.
  EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"registerUploadRequest":{
      "recipes":["urn:li:digitalmediaRecipe:feedshare-image"],"owner":"urn:li:person:aB3-x_9",
      "serviceRelationships":[{"relationshipType":"OWNER","identifier":"urn:li:userGeneratedContent"}]}})"));
  const auto puts = seen("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].body, kPng);
  EXPECT_EQ(header_of(puts[0], "content-type"), "image/png");
  EXPECT_EQ(puts[1].body, "jpeg");
  EXPECT_EQ(header_of(puts[1], "content-type"), "image/jpeg");
  EXPECT_EQ(posts[2].path, "/v2/ugcPosts");
  EXPECT_EQ(header_of(posts[2], "x-restli-protocol-version"), "2.0.0");
  // Both entries are equal because both registrations were given the same asset id.
  const Json media = {{"status", "READY"}, {"media", "urn:li:digitalmediaAsset:C5622AQ"}};
  EXPECT_EQ(Json::parse(posts[2].body),
            (Json{{"author", "urn:li:person:aB3-x_9"},
                  {"lifecycleState", "PUBLISHED"},
                  {"specificContent",
                   {{"com.linkedin.ugc.ShareContent",
                     {{"shareCommentary", {{"text", "Our garden in spring"}}},
                      {"shareMediaCategory", "IMAGE"},
                      {"media", Json::array({media, media})}}}}},
                  {"visibility", {{"com.linkedin.ugc.MemberNetworkVisibility", "PUBLIC"}}}}));
  // Here the uploads carry the access token as well as the API calls.
  for (const SeenRequest& r : stand_in_.seen()) EXPECT_EQ(r.authorization, "Bearer at-linkedin") << r.path;
}

TEST_F(LinkedInDelivery, TextSharesReceiptsAndRefusals) {
  // Text only: no media list; the receipt may come in the body.
  on("api.linkedin.com POST /v2/ugcPosts", {201, R"({"id":"urn:li:ugcPost:77"})"});
  auto sent = deliver({{"text", "Just words"}}, {});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.linkedin.com/feed/update/urn:li:ugcPost:77/");
  // back() takes the latest POST, which is the post just delivered.
  const Json content = Json::parse(seen("POST").back().body)["specificContent"]["com.linkedin.ugc.ShareContent"];
  EXPECT_EQ(content["shareMediaCategory"], "NONE");
  EXPECT_FALSE(content.contains("media"));
  // The receipt goes into the link, so an id with further path segments is refused even though the
  // service reported success.
  on("api.linkedin.com POST /v2/ugcPosts", {201, R"({"id":"urn:li:ugcPost:77/../x"})"});
  EXPECT_EQ(deliver({{"text", "t"}}, {}).error().message, "LinkedIn did not return a post receipt");
  on("api.linkedin.com POST /v2/ugcPosts", {422, R"({"message":"duplicate"})"});
  EXPECT_EQ(deliver({{"text", "t"}}, {}).error().message, "LinkedIn rejected the post (HTTP 422)");

  // A video anywhere in the post: nothing is uploaded or published.
  const size_t before = seen().size();
  // The picture stands before the video, so the types of the whole list must be checked before the
  // first upload begins.
  EXPECT_EQ(deliver({{"text", "t"}}, {file("p.png", "png"), file("v.mp4", "video")}).error().message,
            "This LinkedIn adapter accepts text and pictures; video needs the video upload API");
  EXPECT_EQ(seen().size(), before + 1);  // the identity only
  EXPECT_EQ(seen().back().path, "/v2/userinfo");

  const fs::path picture = file("p.png", "png");
  register_answer("https://media.evil.example/upload/1");
  EXPECT_EQ(deliver({{"text", "t"}}, {picture}).error().message, "Service returned an unexpected upload host");
  // The address is given but the asset id is not. Without the id the post could not refer to the
  // picture, so nothing is uploaded.
  register_answer("https://www.linkedin.com/dms-uploads/1", nullptr);
  EXPECT_EQ(deliver({{"text", "t"}}, {picture}).error().message, "LinkedIn image ID missing");
  on("api.linkedin.com POST /v2/assets", {200, R"({"value":{}})"});
  EXPECT_EQ(deliver({{"text", "t"}}, {picture}).error().message, "LinkedIn upload URL missing");
  // Holds for the whole test: none of the refusals above came after a picture had been sent.
  EXPECT_TRUE(seen("PUT").empty());
  // The member id becomes part of the author's URN, so a value with a slash is not accepted as an
  // identity.
  on("api.linkedin.com GET /v2/userinfo", {200, R"({"sub":"a/b"})"});
  EXPECT_EQ(deliver({{"text", "t"}}, {}).error().message, "LinkedIn did not confirm the member identity");
  // A refused identity request is reported with the general service message and its status, not as
  // an identity that could not be confirmed.
  on("api.linkedin.com GET /v2/userinfo", {401, "{}"});
  EXPECT_EQ(deliver({{"text", "t"}}, {}).error().message,
            "Service request failed (HTTP 401). Reconnect if access was revoked or expired.");
}

}  // namespace
}  // namespace velmar::promotion::testing
