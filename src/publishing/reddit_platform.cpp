/*
 * Publishes self posts to Reddit and checks a channel's settings, in one of two modes. With
 * complete API credentials, both the check and the send first sign in for a bearer token and then
 * call the API host with it. Without them no request is made: the check describes a channel of
 * manual drafts and the send is refused. All requests pass through reddit_call, which adds the
 * user agent and strips secrets from the platform's error text.
 */
#include "publishing/reddit_platform.h"

#include "base/base64.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "publishing/channels.h"
#include "publishing/replies.h"

namespace velmar::publishing {
namespace {

// Collects what must not show up in an error message. `token` is passed once sign-in has produced
// one, so later calls hide it along with the client secret and the password.
std::vector<std::string> reddit_secrets(const nlohmann::json& credentials, const std::string& token = {}) {
  std::vector<std::string> secrets = {token};
  for (const char* key : {"clientSecret", "password"})
    if (auto value = json_text_if(credentials, key)) secrets.push_back(*value);
  return secrets;
}

Result<nlohmann::json> reddit_call(const PublishingHttp& http, const nlohmann::json& credentials, HttpRequest request,
                                   std::string_view label, const std::vector<std::string>& secrets) {
  request.headers.push_back("User-Agent: " + reddit_user_agent(credentials));
  auto reply = http.perform(request);
  // A request that got no reply reports the transport's own `refused` text if there is one, and
  // otherwise counts as Reddit being unreachable.
  if (!reply) return fail(reply.error().refused.empty() ? std::string("Reddit is unreachable") : reply.error().refused);
  auto read = read_platform_reply(label, reply->status, reply->body);
  // The message can quote the platform's reply, which may echo what was sent, so it is redacted
  // before it travels further.
  if (!read) return fail(redact_secrets(read.error().message, secrets));
  return read;
}

// Accepts the name with or without its prefix, repeated ones included: "r/cpp" and "r/r/cpp" both
// become "cpp". The bare name is what the submit form takes, and the check adds "r/" back for
// display.
std::string subreddit_of(const nlohmann::json& credentials) {
  std::string name = json_text(credentials, "subreddit");
  while (name.starts_with("r/")) name.erase(0, 2);
  return name;
}

const std::string kForm = "Content-Type: application/x-www-form-urlencoded";

}  // namespace

// Follows the platform:app:version (by /u/name) shape that Reddit asks of API clients, naming the
// channel's own account.
std::string reddit_user_agent(const nlohmann::json& credentials) {
  return "windows:velmar:0.2.98 (by /u/" + json_text(credentials, "username") + ")";
}

bool reddit_uses_api(const nlohmann::json& credentials) { return reddit_api_complete(credentials); }

Result<std::string> reddit_sign_in(const PublishingHttp& http, const nlohmann::json& credentials) {
  HttpRequest request{.method = "POST", .url = std::string("https://") + kRedditWebHost + "/api/v1/access_token"};
  // The app identifies itself in the Basic header, while the account's user name and password go
  // in the form body below.
  request.headers = {"Authorization: Basic " + base64_encode(json_text(credentials, "clientId") + ":" +
                                                             json_text(credentials, "clientSecret")),
                     kForm};
  request.body = form_encode({{"grant_type", "password"},
                              {"username", json_text(credentials, "username")},
                              {"password", json_text(credentials, "password")}});
  VELMAR_TRY(reply, reddit_call(http, credentials, std::move(request), "Reddit sign-in", reddit_secrets(credentials)));
  const nlohmann::json& token = json_member_or_null(*reply, "access_token");
  // A success status alone does not prove the sign-in: a 2xx reply without a string token is
  // treated as a refusal.
  if (!token.is_string()) return fail("Reddit did not accept the app or the password");
  return token.get<std::string>();
}

Result<std::string> check_reddit_channel(const nlohmann::json& channel, const PublishingHttp& http) {
  const nlohmann::json& credentials = json_member_or_null(channel, "credentials");
  if (!reddit_uses_api(credentials)) return "r/" + subreddit_of(credentials) + " (drafts you submit yourself)";
  VELMAR_TRY(token, reddit_sign_in(http, credentials));
  HttpRequest request{.method = "GET", .url = std::string("https://") + kRedditApiHost + "/api/v1/me"};
  request.headers = {"Authorization: Bearer " + *token};
  VELMAR_TRY(reply, reddit_call(http, credentials, std::move(request), "Reddit check", reddit_secrets(credentials, *token)));
  const nlohmann::json& name = json_member_or_null(*reply, "name");
  // Gives for example "u/ada → r/cpp", the bytes being the UTF-8 arrow. A reply without a name
  // still passes, shown as "u/?".
  return "u/" + (name.is_string() ? name.get<std::string>() : std::string("?")) + " \xE2\x86\x92 r/" +
         subreddit_of(credentials);
}

Result<std::string> send_reddit_post(const PostToSend& item, const PublishingHttp& http) {
  const nlohmann::json& credentials = json_member_or_null(item.channel, "credentials");
  if (!reddit_uses_api(credentials)) return fail("Reddit posts are submitted by you; open the draft on Reddit");
  VELMAR_TRY(token, reddit_sign_in(http, credentials));
  HttpRequest request{.method = "POST", .url = std::string("https://") + kRedditApiHost + "/api/submit"};
  request.headers = {"Authorization: Bearer " + *token, kForm};
  // `api_type` asks for the JSON envelope whose `errors` and `data` members are read below.
  request.body = form_encode({{"sr", subreddit_of(credentials)},
                              {"kind", "self"},
                              {"title", json_text(item.post, "title")},
                              {"text", json_text(item.post, "text")},
                              {"api_type", "json"}});
  VELMAR_TRY(reply, reddit_call(http, credentials, std::move(request), "Reddit post", reddit_secrets(credentials, *token)));
  const nlohmann::json& result = json_member_or_null(*reply, "json");
  const nlohmann::json& errors = json_member_or_null(result, "errors");
  // Reddit can refuse a submission under a success status, so the error list decides. A first
  // error of ["CODE", "no such subreddit", "sr"] yields "Reddit refused the post: no such
  // subreddit".
  if (errors.is_array() && !errors.empty()) {
    // Each error is [code, message, field].
    const nlohmann::json& first = errors[0];
    std::string text = "unknown reason";
    if (first.is_array() && first.size() > 1 && first[1].is_string() && !first[1].get<std::string>().empty())
      text = first[1].get<std::string>();
    return fail("Reddit refused the post: " + first_chars(text, 400));
  }
  const nlohmann::json& url = json_member_or_null(json_member_or_null(result, "data"), "url");
  // A missing address is not a failure: the post was accepted, and the empty string only means
  // there is no link to record.
  return url.is_string() ? url.get<std::string>() : std::string();
}

}  // namespace velmar::publishing
