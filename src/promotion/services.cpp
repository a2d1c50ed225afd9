/*
 * Holds the fixed data that sign-ins and service requests are built from: which services exist,
 * which provider group each belongs to, and which hosts a group uses. A service id is looked up in
 * the table to get its provider, and the provider then picks the hosts from which the sign-in,
 * token and identity addresses are put together. The list of reachable hosts draws on the same
 * host sets, so the two stay in step. The redirect address follows the callback port, which is
 * worked out anew on each call.
 */
#include "promotion/services.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velmar::promotion {

// Built on first use and kept until the process exits, so pointers that find_service hands out
// stay valid. The provider words must match those compared in hosts_of, service_endpoints and
// identity_request, where an unknown word is treated as LinkedIn.
const std::vector<ServiceInfo>& service_table() {
  static const std::vector<ServiceInfo> table = {
      {"drive", "Google Drive", "google", "https://developers.google.com/identity/protocols/oauth2/native-app",
       "Read accessible Drive files; Velmar exposes only the selected folder to agents.",
       "openid email profile https://www.googleapis.com/auth/drive.readonly", "drive.readonly"},
      {"dropbox", "Dropbox", "dropbox", "https://developers.dropbox.com/oauth-guide",
       "Read file metadata and contents in the app's allowed Dropbox space.",
       "account_info.read files.metadata.read files.content.read", "files.content.read", true},
      {"onedrive", "OneDrive / SharePoint", "microsoft",
       "https://learn.microsoft.com/en-us/entra/identity-platform/quickstart-register-app",
       "Read signed-in user's files. A drive ID can select an accessible SharePoint document library.",
       "openid profile offline_access User.Read Files.Read", "files.read"},
      {"gmail", "Gmail", "google", "https://developers.google.com/gmail/api/auth/scopes",
       "Gmail compose includes sending permission. Velmar exposes draft creation only, with no send tool.",
       "openid email profile https://www.googleapis.com/auth/gmail.compose", "gmail.compose"},
      {"outlook", "Outlook", "microsoft", "https://learn.microsoft.com/en-us/graph/api/user-post-messages",
       "Mail.ReadWrite creates drafts; Mail.Send is not requested.",
       "openid profile offline_access User.Read Mail.ReadWrite", "mail.readwrite"},
      {"youtube", "YouTube", "google", "https://developers.google.com/youtube/v3/guides/auth/installed-apps",
       "Upload videos after approval. Unverified apps can be restricted to private uploads.",
       "openid email profile https://www.googleapis.com/auth/youtube.upload", "youtube.upload"},
      {"linkedin", "LinkedIn", "linkedin",
       "https://learn.microsoft.com/en-us/linkedin/shared/authentication/authorization-code-flow-native",
       "Member posts. LinkedIn must enable PKCE for the app; organization posting needs separate access.",
       "openid profile w_member_social", "w_member_social"},
  };
  return table;
}

// Ids are compared exactly, case included: "drive" gives the first row, "Drive" gives null.
// Callers must check for null before reading the row.
const ServiceInfo* find_service(std::string_view id) {
  for (const ServiceInfo& info : service_table())
    if (info.id == id) return &info;
  return nullptr;
}

Result<std::string> service_provider(std::string_view service) {
  const ServiceInfo* info = find_service(service);
  if (info == nullptr) return fail("Choose a supported service");
  return std::string(info->provider);
}

// Kept apart from the table, so a cloud drive added there must be named here too or it does not
// count as one.
bool is_cloud_service(std::string_view service) {
  return service == "drive" || service == "dropbox" || service == "onedrive";
}

namespace {

// Gives the authorize, token and identity hosts in that order. An unknown provider is no error
// here; it falls through to the LinkedIn hosts.
ProviderHosts hosts_of(std::string_view provider) {
  if (provider == "google") return {"accounts.google.com", "oauth2.googleapis.com", "openidconnect.googleapis.com"};
  if (provider == "microsoft") return {"login.microsoftonline.com", "login.microsoftonline.com", "graph.microsoft.com"};
  if (provider == "dropbox") return {"www.dropbox.com", "api.dropboxapi.com", "api.dropboxapi.com"};
  return {"www.linkedin.com", "www.linkedin.com", "api.linkedin.com"};
}

}  // namespace

ServiceEndpoints service_endpoints(std::string_view provider) {
  const ProviderHosts hosts = hosts_of(provider);
  if (provider == "google")
    return {"https://" + hosts.authorize_host + "/o/oauth2/v2/auth", "https://" + hosts.token_host + "/token"};
  // The "common" path segment lets both work and personal Microsoft accounts sign in, rather than
  // those of a single tenant.
  if (provider == "microsoft")
    return {"https://" + hosts.authorize_host + "/common/oauth2/v2.0/authorize",
            "https://" + hosts.token_host + "/common/oauth2/v2.0/token"};
  if (provider == "dropbox")
    return {"https://" + hosts.authorize_host + "/oauth2/authorize", "https://" + hosts.token_host + "/oauth2/token"};
  return {"https://" + hosts.authorize_host + "/oauth/v2/authorization",
          "https://" + hosts.token_host + "/oauth/v2/accessToken"};
}

std::vector<std::string> promotion_hosts() {
  std::vector<std::string> hosts;
  for (std::string_view provider : {"google", "microsoft", "dropbox", "linkedin"}) {
    ProviderHosts h = hosts_of(provider);
    // Dropbox has one host for both tokens and identity, so the check drops a duplicate: the four
    // groups give seven entries, and the four pushed below make eleven.
    for (std::string* host : {&h.token_host, &h.identity_host})
      if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(*host);
  }
  // The cloud drives' file and content hosts.
  hosts.push_back(std::string(kGoogleApisHost));
  hosts.push_back(std::string(kDropboxContentHost));
  // Microsoft Graph and the LinkedIn hosts need no line of their own, because the loop has already
  // added them as token or identity hosts.
  hosts.push_back(std::string(kGmailApiHost));
  hosts.push_back(std::string(kYouTubeUploadHost));
  return hosts;
}

IdentityRequest identity_request(std::string_view provider, std::string_view service) {
  const std::string host = hosts_of(provider).identity_host;
  // Dropbox takes its account call as a POST. The method is chosen by service and the address by
  // provider, which agree because the Dropbox service and its group share one name.
  const std::string method = service == "dropbox" ? "POST" : "GET";
  if (provider == "microsoft") return {method, "https://" + host + "/v1.0/me"};
  if (provider == "dropbox") return {method, "https://" + host + "/2/users/get_current_account"};
  if (provider == "google") return {method, "https://" + host + "/v1/userinfo"};
  return {method, "https://" + host + "/v2/userinfo"};
}

// The "scope" member carries the readable note, not the scope string that a sign-in requests.
nlohmann::json service_catalogue() {
  nlohmann::json services = nlohmann::json::array();
  for (const ServiceInfo& info : service_table())
    services.push_back({{"id", info.id},
                        {"name", info.name},
                        {"provider", info.provider},
                        {"help", info.help},
                        {"scope", info.scope_note},
                        {"clientId", ""}});
  return {{"redirectUri", redirect_uri()}, {"services", std::move(services)}};
}

int callback_port() {
  const char* text = std::getenv("VELMAR_TEST_OAUTH_CALLBACK_PORT");
  if (text == nullptr || *text == '\0') return kCallbackPort;
  int port = 0;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, port);
  // The whole text must be one number in range: "60000" is used, while "60000x" (text left over),
  // "80" (too low) and "99999" (too high) all fall back to the fixed port.
  if (error != std::errc() || rest != end || port < 1024 || port > 65535) return kCallbackPort;
  return port;
}

// The sign-in address and the token exchange both send this text, and OAuth requires the two to be
// identical. The listener binds the same callback_port, so the browser comes back to it.
std::string redirect_uri() {
  return "http://127.0.0.1:" + std::to_string(callback_port()) + std::string(kCallbackPath);
}

}  // namespace velmar::promotion
