/*
 * Builds the OAuth 1.0a Authorization header for one request. The parameters are encoded, sorted
 * and joined with method and address into a base string, which is signed with a key made of both
 * secrets; the result joins the protocol parameters in the header. The nonce and the time are
 * chosen in an outer function and passed inward, so the same inputs give the same header in the
 * inner one.
 */
#include "publishing/x_signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>

#include "base/base64.h"
#include "base/digest.h"

namespace velmar::publishing {
namespace {

std::string text_credential(const nlohmann::json& credentials, const char* key) {
  // A missing or non-text credential becomes an empty string, so signing goes on and it is left to
  // X to refuse the request.
  if (!credentials.is_object()) return {};
  auto it = credentials.find(key);
  return it != credentials.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string oauth_percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and the shift
    // below would index outside the digit table. The two bytes C3 A9 become "%C3%A9", and a space
    // becomes "%20", not "+".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
  }
  return out;
}

std::string oauth_signature_base(std::string_view method, std::string_view address, const OAuthParameters& parameters) {
  OAuthParameters encoded;
  encoded.reserve(parameters.size());
  // Encoding comes before sorting because it changes the order: a name starting with byte C3 sorts
  // after "z" as it is, but before it as "%C3".
  for (const auto& [name, value] : parameters) encoded.emplace_back(oauth_percent_encode(name), oauth_percent_encode(value));
  std::stable_sort(encoded.begin(), encoded.end());
  std::string normalized;
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += '&';
    normalized += name + "=" + value;
  }
  // The joined parameters are encoded once more as a whole: "a=1&b=2" becomes "a%3D1%26b%3D2", and
  // a space in a value ends up as "%2520".
  return std::string(method) + "&" + oauth_percent_encode(address) + "&" + oauth_percent_encode(normalized);
}

std::string oauth_hmac_sha1(std::string_view base, std::string_view consumer_secret, std::string_view token_secret) {
  // The "&" stays in the key even when one of the secrets is empty.
  const std::string key = oauth_percent_encode(consumer_secret) + "&" + oauth_percent_encode(token_secret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
       base.size(), digest, &length);
  // The digest is 20 raw bytes that may include zeros, so its length is passed along instead of
  // relying on a terminator.
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string sign_x_request_at(const nlohmann::json& credentials, std::string_view method, std::string_view address,
                              const OAuthParameters& extra, std::string_view nonce, uint64_t timestamp) {
  OAuthParameters protocol = {{"oauth_consumer_key", text_credential(credentials, "apiKey")},
                              {"oauth_nonce", std::string(nonce)},
                              {"oauth_signature_method", "HMAC-SHA1"},
                              {"oauth_timestamp", std::to_string(timestamp)},
                              {"oauth_token", text_credential(credentials, "accessToken")},
                              {"oauth_version", "1.0"}};
  // Two lists from here on: this one is signed and includes the query parameters, while the other
  // goes into the header without them. The signature is added to the header list after the copy,
  // so it is not part of what it signs.
  OAuthParameters all = protocol;
  all.insert(all.end(), extra.begin(), extra.end());
  protocol.emplace_back("oauth_signature",
                        oauth_hmac_sha1(oauth_signature_base(method, address, all), text_credential(credentials, "apiSecret"),
                                        text_credential(credentials, "accessSecret")));
  std::string header = "OAuth ";
  for (size_t i = 0; i < protocol.size(); ++i) {
    if (i > 0) header += ", ";
    // Encoding keeps quotes and commas in a value from breaking the header; the "+", "/" and "="
    // of the Base64 signature become "%2B", "%2F" and "%3D".
    header += oauth_percent_encode(protocol[i].first) + "=\"" + oauth_percent_encode(protocol[i].second) + "\"";
  }
  return header;
}

std::string sign_x_request(const nlohmann::json& credentials, std::string_view method, std::string_view address,
                           const OAuthParameters& extra) {
  std::string nonce = new_uuid();
  std::erase(nonce, '-');
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return sign_x_request_at(credentials, method, address, extra, nonce, seconds > 0 ? static_cast<uint64_t>(seconds) : 0);
}

}  // namespace velmar::publishing
