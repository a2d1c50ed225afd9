/*
 * Fetches pictures, link previews and photo search results from the web and turns them into the
 * JSON the boards use. An address is first brought to one normal form, then fetched under a shared
 * policy of time, size and redirect limits, and the body is checked before it is read. For a link
 * preview, a single scan over the page's tags gathers titles, descriptions and picture addresses,
 * without building a document tree. Failures come back as short messages for the user, except in
 * picture previews, where a picture that fails is just left out.
 */
#include "boards/web.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/base64.h"
#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/loopback_setting.h"
#include "base/utf8.h"
#include "files/reader_module.h"

namespace velmar::boards {
namespace {

constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Velmar link preview)";
constexpr std::string_view kPhotoSearchEndpoint = "https://api.openverse.org/v1/images/";

// Characters a browser percent-encodes in an address rather than refusing it.
std::string encode_loose_characters(std::string_view text) {
  // "%" is passed through, so an address that is already escaped is not escaped twice. Other bytes
  // are handled one at a time: a space becomes %20 and the two UTF-8 bytes of "é" become %C3%A9.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
        c == '|' || c == '\\' || c == '^') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Encodes a value for a query string. Unlike encode_loose_characters it escapes "%", "&" and "="
// too, so the text cannot start a parameter of its own: "red & blue" becomes "red+%26+blue".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// True only when the test setting yields a value for this host; otherwise the fetch policy leaves
// loopback addresses disallowed.
bool test_loopback(std::string_view host) { return loopback_test_setting(kTestLoopbackWebVariable, host).has_value(); }

// Narrows what parse_web_address accepts to http and https; a parse error and any other scheme
// give the same message.
Result<web::WebAddress> parsed_address(std::string_view address) {
  auto parsed = web::parse_web_address(address);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return fail(std::string(kUseWebAddress));
  return parsed;
}

}  // namespace

Result<std::string> normalize_picture_address(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::string();
  // Measured in bytes before escaping, so the result can be longer than 2000.
  if (trimmed.size() > 2000) return fail(std::string(kUseWebAddress));
  std::string loose = encode_loose_characters(trimmed);
  // The parsed view points into `loose`, which therefore has to outlive every use of `url` below.
  auto parsed = boost::urls::parse_absolute_uri(loose);
  if (!parsed) return fail(std::string(kUseWebAddress));
  const boost::urls::url_view& url = *parsed;
  const std::string scheme = ascii_lower(url.scheme());
  if (scheme != "http" && scheme != "https") return fail(std::string(kUseWebAddress));
  if (!url.has_authority() || url.encoded_host().empty()) return fail(std::string(kUseWebAddress));
  std::string out = scheme + "://";
  if (url.has_userinfo()) out += std::string(url.encoded_userinfo()) + "@";
  out += ascii_lower(url.encoded_host());
  const std::string_view port = url.port();
  if (!port.empty() && !(scheme == "http" && port == "80") && !(scheme == "https" && port == "443"))
    out += ":" + std::string(port);
  out += url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (url.has_query()) out += "?" + std::string(url.encoded_query());
  if (url.has_fragment()) out += "#" + std::string(url.encoded_fragment());
  return out;
}

// The one policy for pages, pictures and the photo search; callers differ only in host and body
// size.
web::FetchPolicy board_fetch_policy(std::string_view host, size_t max_body) {
  web::FetchPolicy policy;
  policy.timeout_ms = 20'000;
  policy.max_body_bytes = max_body;
  policy.max_addresses = 6;  // the address and five redirects
  policy.user_agent = std::string(kUserAgent);
  policy.allow_loopback = test_loopback(host);
  return policy;
}

Result<Download> download_web_file(std::string_view address, size_t limit) {
  VELMAR_TRY(parsed, parsed_address(address));
  auto answer = web::fetch_public_page(*parsed, board_fetch_policy(parsed->host, limit));
  // A refused fetch carries its own explanation, which is passed on; the other failures get fixed
  // wording. Timeout and failed connection look the same to the user and share a message.
  switch (answer.failure) {
    case web::FetchFailure::none: break;
    case web::FetchFailure::refused: return fail(answer.message);
    case web::FetchFailure::client: return fail("Cannot prepare the download");
    case web::FetchFailure::read: return fail("The download broke off");
    case web::FetchFailure::timeout:
    case web::FetchFailure::connect: return fail("The page did not answer");
  }
  // Without this test the body of an error page, such as a 404, would be taken for the requested
  // file.
  if (answer.status < 200 || answer.status > 299) return fail("The page answered " + std::to_string(answer.status));
  // A capped body is incomplete, so it is rejected rather than handed on cut short.
  if (answer.capped || answer.body.size() > limit) return fail("The file is too large");
  // A missing content type becomes an empty string; fetch_link_preview turns it back into "none"
  // for the decoder.
  return Download{std::move(answer.body), answer.content_type.value_or("")};
}

// Reduces the service's results to the fields a photo choice needs. A result without a text `url`
// is skipped, and anything but an array gives an empty list.
Json photo_candidates(const Json& results) {
  Json out = Json::array();
  if (!results.is_array()) return out;
  for (const auto& result : results) {
    const auto* url = json_string(result, "url");
    if (!url) continue;
    Json candidate;
    candidate["id"] = json_member_or_null(result, "id");
    candidate["title"] = clean_board_text(json_text(result, "title"), 120);
    const auto* thumbnail = json_string(result, "thumbnail");
    // Falls back to the full picture when the result has no thumbnail, so the field is always
    // filled.
    candidate["thumbnail"] = thumbnail ? *thumbnail : *url;
    candidate["url"] = *url;
    candidate["author"] = clean_board_text(json_text(result, "creator"), 120);
    std::string license = json_text(result, "license");
    for (char& c : license)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Licence "by" with version "4.0" gives "BY 4.0"; the trim removes the space left over when
    // either part is missing.
    candidate["license"] = std::string(trim_unicode(license + " " + json_text(result, "license_version")));
    candidate["link"] = json_member_or_null(result, "foreign_landing_url");
    candidate["source"] = json_member_or_null(result, "source");
    out.push_back(std::move(candidate));
  }
  return out;
}

Result<Json> search_openverse_photos(std::string_view query) {
  std::string cleaned = clean_board_text(query, 100);
  if (cleaned.empty()) return fail("Type what the photo should show");
  std::string endpoint(kPhotoSearchEndpoint);
  // The endpoint can be replaced for tests, but only by one on a loopback host, so the variable
  // cannot send the user's searches to another machine.
  if (const char* test = std::getenv(kTestPhotoSearchVariable); test && *test) {
    if (auto parsed = web::parse_web_address(test); parsed && is_loopback_host_name(parsed->host))
      endpoint = test;
  }
  auto parsed = web::parse_web_address(endpoint + "?q=" + form_encode(cleaned) + "&page_size=20&mature=false");
  if (!parsed) return fail("Cannot search now");
  auto answer = web::fetch_public_page(*parsed, board_fetch_policy(parsed->host, kMaxPageBytes));
  switch (answer.failure) {
    case web::FetchFailure::none: break;
    case web::FetchFailure::refused: return fail(answer.message);
    case web::FetchFailure::client: return fail("Cannot prepare the download");
    case web::FetchFailure::read: return fail("The photo search broke off");
    case web::FetchFailure::timeout:
    case web::FetchFailure::connect: return fail("The photo search did not answer");
  }
  if (answer.status < 200 || answer.status > 299)
    return fail("The photo search answered " + std::to_string(answer.status));
  if (answer.capped || answer.body.size() > kMaxPageBytes) return fail("The photo search broke off");
  Json body = parse_outside_json(answer.body);
  // Unreadable JSON arrives as a discarded value and not as an exception, so it has to be tested
  // before members are read.
  if (body.is_discarded()) return fail("The photo search answered something unexpected");
  return photo_candidates(json_member_or_null(body, "results"));
}

void collect_picture_address(std::string_view page, std::string_view candidate, std::vector<std::string>& list) {
  std::string_view text = trim_unicode(candidate);
  if (text.empty() || text.starts_with("data:") || page.empty()) return;
  auto base = boost::urls::parse_absolute_uri(page);
  std::string loose = encode_loose_characters(text);
  auto reference = boost::urls::parse_uri_reference(loose);
  if (!base || !reference) return;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base, *reference, resolved)) return;
  resolved.normalize_scheme();
  if (resolved.scheme() != "http" && resolved.scheme() != "https") return;
  // Removed before the duplicate test, so addresses that differ only in the part after "#" count
  // as one picture.
  resolved.remove_fragment();
  // The filters look at the path alone, in lower case: vector and icon files go by their ending,
  // likely decoration by words anywhere in the path. Host and query are not examined.
  std::string path = ascii_lower(resolved.encoded_path());
  if (path.ends_with(".svg") || path.ends_with(".ico")) return;
  for (std::string_view word : {"sprite", "favicon", "/icon", "pixel", "tracking", "spacer", "emoji"})
    if (path.find(word) != std::string::npos) return;
  std::string serialised(resolved.buffer());
  // Both the limit and the duplicate test keep what came first, so the order in the page decides
  // which pictures remain.
  if (list.size() >= kMaxPictureAddresses || std::find(list.begin(), list.end(), serialised) != list.end()) return;
  list.push_back(std::move(serialised));
}

// Finds an attribute by searching the tag's text. `name` has to be lower case, because the search
// runs over a lower-cased copy; the value is cut from the original, so its case survives. An
// attribute without "=" counts as absent.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  const std::string lower = ascii_lower(tag);
  size_t from = 0;
  while (!name.empty()) {
    size_t at = lower.find(name, from);
    if (at == std::string::npos) return std::nullopt;
    // Moving on by one character lets the search continue after a false hit instead of finding it
    // again.
    from = at + 1;
    if (at > 0) {
      unsigned char before = static_cast<unsigned char>(lower[at - 1]);
      // A letter, digit or hyphen in front means the hit is the tail of a longer name: "src" must
      // not match inside "data-src".
      if (std::isalnum(before) || before == '-') continue;
    }
    size_t pos = at + name.size();
    while (pos < tag.size() && std::isspace(static_cast<unsigned char>(tag[pos]))) ++pos;
    // This also rejects longer names that begin the same way: in "srcset=" the character after
    // "src" is "s", not "=".
    if (pos >= tag.size() || tag[pos] != '=') continue;
    ++pos;
    while (pos < tag.size() && std::isspace(static_cast<unsigned char>(tag[pos]))) ++pos;
    std::string_view value;
    if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) {
      char quote = tag[pos];
      size_t end = tag.find(quote, pos + 1);
      // A value whose closing quote is missing runs to the end of the tag.
      value = tag.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
    } else {
      size_t end = pos;
      while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
      value = tag.substr(pos, end - pos);
    }
    return web::html_to_plain_text(value);
  }
  return std::nullopt;
}

namespace {

// An address that cannot be parsed gives an empty host, which video_host does not match.
std::string host_of(const std::string& address) {
  auto parsed = web::parse_web_address(address);
  return parsed ? parsed->host : "";
}

// Compares whole host names, so other subdomains of these sites are not recognised.
bool video_host(const std::string& host) {
  for (std::string_view known : {"youtube.com", "www.youtube.com", "m.youtube.com", "youtu.be", "vimeo.com", "www.vimeo.com"})
    if (host == known) return true;
  return false;
}

// Tells small pictures by the leading digits of a size attribute: "48" and "119px" are under the
// limit, "120" is not. A missing size or one without leading digits, such as "auto", counts as not
// small, so the picture stays. Reading at most six digits keeps the int from overflowing.
bool under_120(const std::optional<std::string>& size) {
  if (!size) return false;
  std::string_view text = trim_unicode(*size);
  int value = 0;
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) && digits < 6)
    value = value * 10 + (text[digits++] - '0');
  return digits > 0 && value < 120;
}

}  // namespace

// Walks from "<" to the next ">" and looks at title, meta, link and img tags. Pictures are
// collected in page order, and the title and description are chosen only after the scan, since the
// better source may come later in the page.
Json link_preview_of_page(const std::string& address, std::string_view body,
                          const std::optional<std::string>& content_type) {
  const std::string text = web::decode_page_text(body, content_type);
  // Lower-casing ASCII leaves the length unchanged, so positions found in `lower` are valid in
  // `text`. Tags are searched in the first and values cut from the second.
  const std::string lower = ascii_lower(text);
  std::string title, og_title, twitter_title, description, og_description, twitter_description, site;
  bool video = false;
  std::vector<std::string> images;
  size_t pos = 0;
  while ((pos = lower.find('<', pos)) != std::string::npos) {
    size_t end = lower.find('>', pos);
    // An unfinished tag at the end of the page ends the scan; what was found so far is still used.
    if (end == std::string::npos) break;
    std::string_view tag = std::string_view(text).substr(pos, end - pos + 1);
    size_t name_end = pos + 1;
    while (name_end < end && std::isalnum(static_cast<unsigned char>(lower[name_end]))) ++name_end;
    // For a closing tag the name comes out empty, because "/" is not alphanumeric, so it matches
    // none of the branches.
    const std::string name = lower.substr(pos + 1, name_end - pos - 1);
    // The first title with text wins; a later one, for instance inside an embedded drawing, is
    // ignored.
    if (name == "title" && title.empty()) {
      size_t close = lower.find("</title", end);
      if (close != std::string::npos) title = web::html_to_plain_text(std::string_view(text).substr(end + 1, close - end - 1));
    } else if (name == "meta") {
      auto key = tag_attribute(tag, "property");
      // Pages give the key in either `property` or `name`; the second is read only when the first
      // is absent.
      if (!key) key = tag_attribute(tag, "name");
      auto content = tag_attribute(tag, "content");
      if (key && content) {
        const std::string k = ascii_lower(*key);
        if (k == "og:title") og_title = *content;
        else if (k == "twitter:title") twitter_title = *content;
        else if (k == "og:description") og_description = *content;
        else if (k == "twitter:description") twitter_description = *content;
        else if (k == "description") description = *content;
        else if (k == "og:site_name") site = *content;
        else if (k == "og:type" && ascii_lower(*content).starts_with("video")) video = true;
        else if (k.starts_with("og:video") || k == "twitter:player") video = true;
        else if (k == "og:image" || k == "og:image:url" || k == "og:image:secure_url" || k == "twitter:image" ||
                 k == "twitter:image:src")
          collect_picture_address(address, *content, images);
      }
    } else if (name == "link") {
      auto rel = tag_attribute(tag, "rel");
      auto href = tag_attribute(tag, "href");
      if (rel && href && ascii_lower(*rel).find("image_src") != std::string::npos)
        collect_picture_address(address, *href, images);
    } else if (name == "img") {
      // One small side is enough to leave the picture out, so a wide but thin divider line is
      // dropped.
      if (!under_120(tag_attribute(tag, "width")) && !under_120(tag_attribute(tag, "height"))) {
        auto src = tag_attribute(tag, "src");
        // Pages that load pictures late may keep the real address in data-src; it is read only
        // when there is no src at all.
        if (!src) src = tag_attribute(tag, "data-src");
        if (src) collect_picture_address(address, *src, images);
      }
    }
    pos = end + 1;
  }
  const std::string host = host_of(address);
  if (video_host(host)) video = true;
  // Sharing tags come before the page's own title because they are written for previews: og first,
  // then twitter, then the plain title. The description below follows the same order.
  const std::string& best_title = !og_title.empty() ? og_title : !twitter_title.empty() ? twitter_title : title;
  const std::string& best_description = !og_description.empty() ? og_description
                                        : !twitter_description.empty() ? twitter_description
                                                                       : description;
  return Json{{"url", address},
              {"title", clean_board_text(best_title, 200)},
              {"site", clean_board_text(site, 80)},
              {"host", host},
              {"description", clean_board_text(best_description, 300)},
              {"images", images},
              {"video", video}};
}

Result<Json> fetch_link_preview(std::string_view url) {
  VELMAR_TRY(address, normalize_picture_address(url));
  if (address->empty()) return fail("Paste a web address");
  VELMAR_TRY(page, download_web_file(*address, kMaxPageBytes));
  // A link straight to a picture has no page to scan, so the address itself becomes the single
  // image and the texts stay empty.
  if (page->content_type.starts_with("image/")) {
    return Json{{"url", *address},  {"title", ""},       {"site", ""},    {"host", host_of(*address)},
                {"description", ""}, {"images", {*address}}, {"video", false}};
  }
  std::optional<std::string> type;
  if (!page->content_type.empty()) type = page->content_type;
  return link_preview_of_page(*address, page->body, type);
}

// Yields a small JPEG as a data address, so the window can show it without contacting the
// picture's site. A bad address, failed download or unreadable picture gives nothing.
std::optional<std::string> make_picture_preview(const std::string& address) {
  auto normal = normalize_picture_address(address);
  if (!normal || normal->empty()) return std::nullopt;
  auto picture = download_web_file(*normal, kMaxPictureBytes);
  if (!picture) return std::nullopt;
  auto jpeg = files::fit_picture_jpeg(picture->body, 360, true, 80);
  if (!jpeg || jpeg->status != VELMAR_READER_OK || jpeg->bytes.empty()) return std::nullopt;
  return "data:image/jpeg;base64," + base64_encode(jpeg->bytes);
}

// Fetches at most the first 24 addresses, one thread each, and returns an object from address to
// preview. It waits for all of them, so the slowest one sets the total time. Failed addresses are
// missing from the result.
Json make_picture_previews(const std::vector<std::string>& addresses) {
  const size_t count = std::min<size_t>(addresses.size(), 24);
  // Sized before the threads start and not resized later, so each thread can write its own slot
  // without a lock.
  std::vector<std::optional<std::string>> answers(count);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (size_t i = 0; i < count; ++i)
    workers.emplace_back([&, i] {
      // An exception that leaves a thread's function ends the whole process, so it is turned into
      // a missing preview here.
      try {
        answers[i] = make_picture_preview(addresses[i]);
      } catch (...) {
        answers[i].reset();
      }
    });
  // The slots may be read only after the join; before it a worker could still be writing.
  for (auto& worker : workers) worker.join();
  // An address given twice is fetched twice but appears once, with the first successful preview,
  // since emplace does not replace an existing key.
  std::map<std::string, std::string> ordered;
  for (size_t i = 0; i < count; ++i)
    if (answers[i]) ordered.emplace(addresses[i], std::move(*answers[i]));
  Json out = Json::object();
  for (auto& [address, data] : ordered) out[address] = std::move(data);
  return out;
}

}  // namespace velmar::boards
