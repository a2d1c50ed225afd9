/*
 * Checks, stores, lists and redacts publishing channels, which live as settings records in the
 * workspace store. Saving is the central path: "saved" markers are swapped for the stored
 * credentials, defaults are filled in, general rules and then platform rules are checked, and only
 * then is the record written and a redacted copy returned. The order matters, because the platform
 * checks must see the real credentials and not the markers. The redacted copy carries the same
 * markers, so a caller can send it back to change other settings without knowing the secrets.
 */
#include "publishing/channels.h"

#include <array>
#include <charconv>

#include "base/digest.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "store/entities.h"

namespace velmar::publishing {
namespace {

// A platform and the credential keys that must each hold a valid value before its channel can be
// saved.
struct Platform {
  std::string_view name;
  std::vector<std::string_view> required;
};

// Saving stops at the first bad key, so the key order decides which field the user is asked for
// first. Reddit requires only its subreddit here because its four API fields are optional as a
// group and are checked separately. The table is built once, so pointers into it stay valid.
const std::array<Platform, 11>& platforms() {
  static const std::array<Platform, 11> table{{
      {"x", {"apiKey", "apiSecret", "accessToken", "accessSecret"}},
      {"facebook", {"pageId", "pageToken"}},
      {"instagram", {"igUserId", "pageId", "pageToken"}},
      {"tiktok", {"clientKey", "clientSecret", "refreshToken"}},
      {"discord", {"webhook"}},
      {"reddit", {"subreddit"}},
      {"email", {"imapHost", "smtpHost", "user", "password"}},
      {"gmail", {"connectionId", "connectionRevision"}},
      {"outlook", {"connectionId", "connectionRevision"}},
      {"youtube", {"connectionId", "connectionRevision", "privacy"}},
      {"linkedin", {"connectionId", "connectionRevision"}},
  }};
  return table;
}

// Names match exactly, so "Facebook" with a capital is unknown. Null stands for both an unknown
// name and a value that is not text.
const Platform* find_platform(const Json& value) {
  if (!value.is_string()) return nullptr;
  for (const Platform& p : platforms())
    if (p.name == value.get_ref<const std::string&>()) return &p;
  return nullptr;
}

bool valid_credential(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  // One line of at most 600 bytes; a line break anywhere in the value refuses it.
  return !is_blank(s) && s.size() <= 600 && s.find_first_of("\r\n") == std::string::npos;
}

// An empty string passes, so callers must rule that out first; save_publish_channel does so
// through its required keys.
bool only_digits(const Json& value) {
  if (!value.is_string()) return false;
  for (char c : value.get_ref<const std::string&>())
    if (c < '0' || c > '9') return false;
  return true;
}

bool nonblank_text(const Json& credentials, std::string_view key) {
  const std::string* s = json_string(credentials, key);
  return s != nullptr && !is_blank(*s);
}

// Reddit's own rule for community names: letters, digits and "_", 2 to 21.
bool valid_subreddit(std::string_view name) {
  while (name.starts_with("r/")) name.remove_prefix(2);
  // The prefix is dropped only from this local view: "r/cpp" is judged as "cpp", while the stored
  // credential keeps its prefix.
  if (name.size() < 2 || name.size() > 21) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

constexpr auto kDiscordHosts = kDiscordWebhookHosts;

// Empty when the address is a Discord webhook; else the message to show.
std::string check_discord_webhook(const Json& value) {
  // A value that is not text is treated as empty and so gets the first message.
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return "Paste the Discord webhook address";
  // A URL scheme starts with a letter; digits, "+", "-" and "." may only follow, so "1http" is
  // refused.
  for (size_t i = 0; i < scheme_end; ++i) {
    char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                         c == '-' || c == '.'))))
      return "Paste the Discord webhook address";
  }
  const std::string_view rest = std::string_view(text).substr(scheme_end + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  // Everything up to the first "/", "?" or "#" is compared as one piece, including any port or
  // user name, so a known host name with extra text around it does not match by virtue of
  // containing it.
  const std::string authority = ascii_lower(rest.substr(0, authority_end));
  const std::string_view path = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  bool known_host = false;
  for (std::string_view host : kDiscordHosts) known_host = known_host || authority == host;
  // Scheme and host are compared without regard to case, but the path must match as written.
  if (ascii_lower(std::string_view(text).substr(0, scheme_end)) != "https" || !known_host ||
      !path.starts_with("/api/webhooks/"))
    return "The Discord webhook address looks like https://discord.com/api/webhooks/<id>/<token>; copy it from the "
           "channel's Integrations settings";
  return "";
}

// The promotion account a channel is bound to; its own subsystem keeps the
// records "promotion-account:<id>" with `service`, `status`, `revision`
// and `projectId`.
Result<Json> load_bound_account(store::WorkspaceStore& store, const Json& credentials, std::string_view service) {
  const std::string id = json_text(credentials, "connectionId");
  // The id is accepted with or without its prefix: "abc" and "promotion-account:abc" reach the
  // same record.
  const std::string record_id = id.starts_with("promotion-account:") ? id : "promotion-account:" + id;
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, record_id));
  // An account of another service is reported as not found, so a Gmail channel cannot be bound to
  // a LinkedIn account.
  if (!*record || json_text(**record, "service") != service) return fail("Service account not found");
  return std::move(**record);
}

// Reads an optional single sign followed by one to nine digits; anything else gives no value.
std::optional<int> read_signed_number(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    bool negative = text[0] == '-';
    text.remove_prefix(1);
    // Refusing a second sign here keeps the recursion one level deep, so "+-5" is not a number.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    auto value = read_signed_number(text);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
  }
  // Nine digits reach at most 999999999, which fits an int, so neither parsing nor negation can
  // overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text; "12a" stops early and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_account_backed_platform(std::string_view platform) {
  return platform == "gmail" || platform == "outlook" || platform == "youtube" || platform == "linkedin";
}

// A fingerprint of the three sign-in fields, compared on saving to decide whether the `_tiktok`
// cache still belongs to them. Hashing a JSON array keeps the field borders, so "ab" and "c"
// differ from "a" and "bc".
std::string tiktok_credentials_binding(const Json& credentials) {
  Json fields = Json::array();
  for (const char* key : {"clientKey", "clientSecret", "refreshToken"}) fields.push_back(json_member_or_null(credentials, key));
  return sha256_hex(fields.dump());
}

// Gives minutes since midnight: "09:30" becomes 9 * 60 + 30 = 570. The split is at the first
// colon, so "9:30:00" fails because "30:00" is not a number. Leading zeros are optional.
std::optional<int> read_send_time(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = read_signed_number(text.substr(0, colon));
  auto minutes = read_signed_number(text.substr(colon + 1));
  if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59) return std::nullopt;
  return *hours * 60 + *minutes;
}

// For a Reddit channel saved by save_publish_channel, false means that all four fields are blank,
// since a partly filled set is refused there.
bool reddit_api_complete(const Json& credentials) {
  if (!credentials.is_object()) return false;
  for (const char* key : {"clientId", "clientSecret", "username", "password"})
    if (!nonblank_text(credentials, key)) return false;
  return true;
}

bool is_publish_channel_record(const Json& record) {
  if (!record.is_object()) return false;
  // Either the kind or the id prefix is enough here, whereas list_publish_channels goes by the
  // kind alone.
  if (json_text(record, "kind") == "publish-channel") return true;
  const std::string* id = json_string(record, "id");
  return id != nullptr && id->size() > 15 && id->starts_with(kChannelPrefix);
}

Json redact_channel_credentials(const Json& channel) {
  Json copy = channel;
  if (!copy.is_object()) return copy;
  Json* credentials = copy.contains("credentials") ? &copy["credentials"] : nullptr;
  if (credentials == nullptr || !credentials->is_object()) {
    copy["credentials"] = nullptr;
    return copy;
  }
  // The cache is removed outright, not masked, so the copy does not show that one exists.
  credentials->erase("_tiktok");
  // These keys are shown as they are and every other key is masked, so a newly added credential
  // stays hidden until it is listed here.
  static constexpr std::array<std::string_view, 16> kShown{
      "user",     "from",     "pageId",   "privacy",  "igUserId",  "username",     "clientId",           "imapHost",
      "imapPort", "smtpHost", "smtpPort", "subreddit", "clientKey", "connectionId", "connectionRevision", "imapCertificate"};
  for (auto& [key, value] : credentials->items()) {
    bool shown = false;
    for (std::string_view k : kShown) shown = shown || key == k;
    if (shown) continue;
    // "saved" is the marker that save_publish_channel later swaps back for the stored value. An
    // empty value, or one that is not text, becomes "" instead.
    value = value.is_string() && !value.get_ref<const std::string&>().empty() ? "saved" : "";
  }
  return copy;
}

// Compares two records while ignoring the `_tiktok` cache, so a refreshed cache does not count as
// a changed setting. The lambda takes its record by value, which leaves the arguments untouched.
bool same_channel_settings(const Json& a, const Json& b) {
  auto without_cache = [](Json record) {
    if (record.is_object() && json_text(record, "platform") == "tiktok" && record.contains("credentials") &&
        record["credentials"].is_object())
      record["credentials"].erase("_tiktok");
    return record;
  };
  return without_cache(a) == without_cache(b);
}

// Channels share the settings kind with other records, so they are picked out by their `kind`
// member. The credentials are returned unredacted.
Result<std::vector<Json>> list_publish_channels(store::WorkspaceStore& store) {
  VELMAR_TRY(all, store::list_entities(store, store::EntityKind::settings));
  std::vector<Json> out;
  for (Json& record : *all)
    if (record.is_object() && json_text(record, "kind") == "publish-channel") out.push_back(std::move(record));
  return out;
}

Result<Json> save_publish_channel(store::WorkspaceStore& store, Json channel) {
  if (!channel.is_object()) return fail("Invalid channel");
  const std::string id = json_text(channel, "id");
  if (id.size() < 16 || id.size() > 119 || !id.starts_with(kChannelPrefix)) return fail("Invalid channel");
  if (!channel.contains("credentials") || !channel["credentials"].is_object()) channel["credentials"] = Json::object();
  // This reference points into `channel`, so the object must exist first. Members added to
  // `channel` later do not invalidate it, because nlohmann::json keeps objects in a std::map by
  // default.
  Json& credentials = channel["credentials"];
  const std::string platform = json_text(channel, "platform");

  // A new password is taken only for the e-mail channels, whose mailbox
  // sign-in has no other form; every other platform signs in through its
  // provider's authorization.
  if (const Json* password = json_member(credentials, "password");
      password != nullptr && !password->is_null() && *password != "" && *password != "saved" && platform != "email")
    return fail("New password-based connections are not supported. Use provider authorization instead");

  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, id));
  // A cache sent by the caller is discarded; the only one that can be saved is copied from the
  // stored record below.
  credentials.erase("_tiktok");
  if (!*stored) {
    // A new channel has no stored values, so a "saved" marker has nothing to stand for.
    for (const auto& [key, value] : credentials.items())
      if (value == "saved") return fail("There is no saved password for this connection");
  } else {
    const Json& old = **stored;
    const Json& old_credentials = json_member_or_null(old, "credentials");
    // This must run before the loop below: once the marker is replaced, a kept password looks the
    // same as a newly typed one.
    if (json_member_or_null(credentials, "password") == "saved" && json_member_or_null(old, "platform") != platform)
      return fail("A saved password cannot be moved to another service");
    // A marked key that the old record lacks becomes null, which the required-key check refuses if
    // the platform needs that key.
    for (auto& [key, value] : credentials.items())
      if (value == "saved") value = old_credentials.is_object() ? json_member_or_null(old_credentials, key) : Json();
    // The fingerprints are compared after the markers are resolved, so sending "saved" for
    // unchanged secrets keeps the cache, while a new refreshToken drops it.
    if (platform == "tiktok" && json_text(old, "platform") == "tiktok" && old_credentials.is_object() &&
        tiktok_credentials_binding(credentials) == tiktok_credentials_binding(old_credentials)) {
      if (const Json* cache = json_member(old_credentials, "_tiktok"); cache != nullptr && cache->is_object())
        credentials["_tiktok"] = *cache;
    }
  }

  channel["kind"] = "publish-channel";
  if (!channel.contains("enabled") || !channel["enabled"].is_boolean()) channel["enabled"] = true;
  const Platform* entry = find_platform(json_member_or_null(channel, "platform"));
  if (entry == nullptr) return fail("Choose X, Facebook, Instagram, TikTok, Discord, Reddit or e-mail");
  const Json& name = json_member_or_null(channel, "name");
  if (!name.is_string() || name.get_ref<const std::string&>().size() > 80 || is_blank(name.get_ref<const std::string&>()))
    return fail("Name the channel (up to 80 characters)");
  const std::string mode = json_text(channel, "mode");
  if (!json_member_or_null(channel, "mode").is_string() || (mode != "approve" && mode != "auto"))
    return fail("Choose whether posts go out on their own or after approval");
  const Json& limit = json_member_or_null(channel, "dailyLimit");
  // The type test comes first, so 5.5 and "5" are refused before the value is read as an integer.
  if (!limit.is_number_integer() || limit.get<int64_t>() < 1 || limit.get<int64_t>() > 50)
    return fail("The daily limit must be 1–50 posts");
  // The sending time is optional; a missing or empty one is accepted.
  if (const std::string* send_time = json_string(channel, "sendTime"); send_time != nullptr && !send_time->empty())
    if (!read_send_time(*send_time)) return fail("Enter the sending time as HH:MM");
  if (platform == "email" && mode != "approve") return fail("E-mails always wait for your approval");
  if (platform == "reddit" && mode != "approve") return fail("Reddit posts always wait for your approval");
  if (platform == "reddit") {
    int filled = 0;
    // Each filled field adds 1, so a user name alone gives 1 and is refused, while 0 and 4 pass. A
    // password kept as "saved" counts, since its real value is back in place by now.
    for (const char* key : {"clientId", "clientSecret", "username", "password"}) filled += nonblank_text(credentials, key);
    if (filled != 0 && filled != 4)
      return fail("For posting through Reddit's API fill in the client ID, secret, username and password (or none of them)");
    if (!valid_subreddit(json_text(credentials, "subreddit"))) return fail("Enter the subreddit name, e.g. Quorvin");
  }
  // From here on the platform's required keys are known to hold text, which the direct lookups
  // below rely on: operator[] would otherwise insert a missing key as null.
  for (std::string_view key : entry->required)
    if (!valid_credential(json_member_or_null(credentials, key))) return fail("Fill in " + std::string(key));
  if ((platform == "facebook" || platform == "instagram") && !only_digits(credentials["pageId"]))
    return fail("The Facebook Page ID is a number");
  if (platform == "instagram" && !only_digits(credentials["igUserId"])) return fail("The Instagram account ID is a number");
  if (platform == "discord")
    if (std::string problem = check_discord_webhook(credentials["webhook"]); !problem.empty()) return fail(problem);
  if (is_account_backed_platform(platform)) {
    // The account is read afresh at each save, so a channel naming an older revision must be
    // connected again before it can be stored.
    VELMAR_TRY(account, load_bound_account(store, credentials, platform));
    if (json_text(*account, "status") != "authorized" ||
        json_member_or_null(*account, "revision") != json_member_or_null(credentials, "connectionRevision"))
      return fail("Authorize this service account and select its current connection");
    // Compared as JSON values, so a channel and an account that both have a null project also
    // match.
    if (json_member_or_null(*account, "projectId") != json_member_or_null(channel, "projectId"))
      return fail("Channel and service account must belong to the same project");
    if ((platform == "gmail" || platform == "outlook") && mode != "approve")
      return fail("Mailbox drafts always wait for approval");
    const std::string privacy = json_text(credentials, "privacy");
    if (platform == "youtube" && privacy != "public" && privacy != "unlisted" && privacy != "private")
      return fail("Choose YouTube visibility explicitly");
  }
  // The only write, placed after every check, so a refused change leaves the stored channel as it
  // was.
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, channel));
  return redact_channel_credentials(channel);
}

}  // namespace velmar::publishing
