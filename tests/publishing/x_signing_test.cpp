/*
 * Checks request signing from the inner steps outwards: percent encoding, then the signature base
 * string and its HMAC, then the finished OAuth header. Each later step builds on the earlier ones,
 * so when several tests fail the earliest is the one to read first. The variant that takes a nonce
 * and a clock gives repeatable output and is compared whole. The variant that picks its own can
 * only be checked for its shape and for differing between calls. The tests share no state.
 */
#include "publishing/x_signing.h"

#include <gtest/gtest.h>

namespace velmar::publishing {
namespace {

TEST(XSigning, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(oauth_percent_encode(""), "");
  // A space must become %20; the "+" of form encoding would give another base string and so
  // another signature.
  EXPECT_EQ(oauth_percent_encode("a b~c-d._e"), "a%20b~c-d._e");
  EXPECT_EQ(oauth_percent_encode("+/=&%"), "%2B%2F%3D%26%25");
  // Encoding works on bytes, not characters: the two UTF-8 bytes of one letter give two escapes,
  // in upper-case hex.
  EXPECT_EQ(oauth_percent_encode("\xC3\xA9"), "%C3%A9");
}

// The worked example of RFC 5849 (photos.example.net).
TEST(XSigning, MatchesTheRfc5849Example) {
  // Deliberately out of order: the base string must sort them, with "file" first and "size" last.
  const OAuthParameters parameters = {{"oauth_consumer_key", "dpx95u4j0o4d8s18"}, {"oauth_token", "nnpp935s01sl7vtp"},
                                      {"oauth_signature_method", "HMAC-SHA1"}, {"oauth_timestamp", "137131202"},
                                      {"oauth_nonce", "chapoH"}, {"file", "vacation.jpg"}, {"size", "original"}};
  // The joined parameters are encoded once more as a whole, so their "=" and "&" turn into %3D and
  // %26. Only the two bare "&" separate method, address and parameters.
  const std::string base = oauth_signature_base("GET", "http://photos.example.net/photos", parameters);
  EXPECT_EQ(base,
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpx95u4j0o4d8s18%26"
            "oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202%26oauth_token%3D"
            "nnpp935s01sl7vtp%26size%3Doriginal");
  // The HMAC comes back as plain base64, "/" and "=" included; escaping it is left to the step
  // that builds the header.
  EXPECT_EQ(oauth_hmac_sha1(base, "kd94hf93k423kf44", "pfsferu6ol9j7j98"), "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

// X's own published example, with its clock and nonce: the whole header.
TEST(XSigning, WholeHeaderWithAGivenClockAndNonce) {
  const nlohmann::json credentials = {{"apiKey", "xvz1evFS4wEEPTGEFPHBog"},
                                      {"apiSecret", "kAzPIfP79Ty20p7aeg5IA8N2EOpkZ0VliBBeS8T7aCc"},
                                      {"accessToken", "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd"},
                                      {"accessSecret", "LsukesMgRwP8rfpOu3erTl4C94tRXMEQjU6YOh0gV"}};
  const std::string header = sign_x_request_at(
      credentials, "POST", "https://api.twitter.com/1.1/statuses/update.json",
      {{"include_entities", "true"}, {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}},
      "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg", 1318622958);
  // The request's own parameters count in the signature but are not listed here. The signature
  // comes last, with its "+" and "=" escaped as %2B and %3D.
  EXPECT_EQ(header,
            "OAuth oauth_consumer_key=\"xvz1evFS4wEEPTGEFPHBog\", oauth_nonce=\"kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1318622958\", "
            "oauth_token=\"379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd\", oauth_version=\"1.0\", "
            "oauth_signature=\"hCtSmYh%2BiHYCEqBWrE7C7hYmtUk%3D\"");
}

TEST(XSigning, ExtraParametersSortBeforeTheProtocolOnesAndStayOutOfTheHeader) {
  const OAuthParameters all = {{"oauth_consumer_key", "k"}, {"media_id", "7"}, {"command", "STATUS"}};
  EXPECT_EQ(oauth_signature_base("GET", "https://api.x.com/2/media/upload", all),
            "GET&https%3A%2F%2Fapi.x.com%2F2%2Fmedia%2Fupload&command%3DSTATUS%26media_id%3D7%26oauth_consumer_key%3Dk");
  // An array holds no credentials by name: the header is still built, with empty values, instead
  // of an exception being thrown.
  const std::string header =
      sign_x_request_at(nlohmann::json::array(), "GET", "https://api.x.com/2/media/upload", {{"command", "STATUS"}}, "n", 1);
  EXPECT_EQ(header.find("command"), std::string::npos);
  EXPECT_NE(header.find("oauth_token=\"\""), std::string::npos);
  EXPECT_NE(header.find("oauth_consumer_key=\"\""), std::string::npos);
}

TEST(XSigning, EachCallHasItsOwnNonce) {
  const nlohmann::json credentials = {{"apiKey", "a"}, {"apiSecret", "b"}, {"accessToken", "c"}, {"accessSecret", "d"}};
  const std::string first = sign_x_request(credentials, "GET", "https://api.x.com/2/users/me", {});
  const std::string second = sign_x_request(credentials, "GET", "https://api.x.com/2/users/me", {});
  // Both calls may fall into the same second, so the nonce alone has to make the headers differ.
  EXPECT_NE(first, second);
  // 13 is the length of the searched text, which puts the start just behind the opening quote.
  const size_t at = first.find("oauth_nonce=\"") + 13;
  const std::string nonce = first.substr(at, first.find('"', at) - at);
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace velmar::publishing
