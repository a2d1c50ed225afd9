#pragma once
// The OAuth 1.0a (HMAC-SHA1) Authorization header of every request to the X
// API, made from an X channel's four credentials.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::publishing {

using OAuthParameters = std::vector<std::pair<std::string, std::string>>;

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX" with upper-case digits.
std::string oauth_percent_encode(std::string_view text);
// method "&" encoded address "&" encoded normalized parameters (each pair
// encoded, then sorted by name and value in byte order).
std::string oauth_signature_base(std::string_view method, std::string_view address, const OAuthParameters& parameters);
// Base64 of the HMAC-SHA1 of the base under "secret&token secret" (encoded).
std::string oauth_hmac_sha1(std::string_view base, std::string_view consumer_secret, std::string_view token_secret);

// `address` without its query; `extra` = the query parameters of a GET
// (bodies are never signed). A fresh nonce and the wall clock each call.
std::string sign_x_request(const nlohmann::json& credentials, std::string_view method, std::string_view address,
                           const OAuthParameters& extra);
// The same with the nonce and the timestamp given.
std::string sign_x_request_at(const nlohmann::json& credentials, std::string_view method, std::string_view address,
                              const OAuthParameters& extra, std::string_view nonce, uint64_t timestamp);

}  // namespace velmar::publishing
