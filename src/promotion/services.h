#pragma once
// The fixed table of services a promotion account can connect, their
// provider groups, sign-in scopes and the hosts every request goes to. One
// table serves both the request builders and the checks of addresses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::promotion {

// The loopback address the user registers with each service's application.
inline constexpr int kCallbackPort = 53583;
inline constexpr std::string_view kCallbackPath = "/oauth/callback";
// For tests only, VELMAR_TEST_OAUTH_CALLBACK_PORT moves the listener to a
// port of the test's own choosing (1024 to 65535), still on 127.0.0.1: the
// fixed port lies among the ones the system hands out to any connection, so a
// busy test run can hold it. It opens nothing new; a real install moved this
// way would only fail its sign-ins, since the services know the fixed address.
int callback_port();
// http://127.0.0.1:<callback port>/oauth/callback
std::string redirect_uri();

struct ServiceInfo {
  std::string_view id, name, provider, help, scope_note;
  std::string_view requested_scope;
  std::string_view required_permission;
  bool exact_permission = false;  // Dropbox compares scope words exactly
};

// The seven services in catalogue order.
const std::vector<ServiceInfo>& service_table();
const ServiceInfo* find_service(std::string_view id);
// The provider group of a service id; "Choose a supported service" otherwise.
Result<std::string> service_provider(std::string_view service);
bool is_cloud_service(std::string_view service);

// The hosts of one provider group.
struct ProviderHosts {
  std::string authorize_host, token_host, identity_host;
};
struct ServiceEndpoints {
  std::string authorize, token;  // whole https addresses
};
ServiceEndpoints service_endpoints(std::string_view provider);
// The cloud drives' hosts (Graph is the Microsoft identity host).
inline constexpr std::string_view kGoogleApisHost = "www.googleapis.com";
inline constexpr std::string_view kDropboxApiHost = "api.dropboxapi.com";
inline constexpr std::string_view kDropboxContentHost = "content.dropboxapi.com";
inline constexpr std::string_view kMicrosoftGraphHost = "graph.microsoft.com";
// The hosts delivery reaches: the mailboxes' APIs, YouTube's upload hosts
// (Google's API host is the other), LinkedIn's API and web hosts.
inline constexpr std::string_view kGmailApiHost = "gmail.googleapis.com";
inline constexpr std::string_view kYouTubeUploadHost = "youtube.googleapis.com";
inline constexpr std::string_view kLinkedInApiHost = "api.linkedin.com";
inline constexpr std::string_view kLinkedInWebHost = "www.linkedin.com";
// The web pages a delivery's result points to (never requested here).
inline constexpr std::string_view kGmailWebHost = "mail.google.com";
inline constexpr std::string_view kYouTubeWebHost = "www.youtube.com";
inline constexpr std::string_view kOutlookConsumerHost = "outlook.live.com";
inline constexpr std::string_view kOutlookWorkHost = "outlook.office.com";
inline constexpr std::string_view kOutlookWorkOtherHost = "outlook.office365.com";
// Every host the promotion client may reach.
std::vector<std::string> promotion_hosts();
// The identity request of a provider group: method and whole address.
struct IdentityRequest {
  std::string method, url;
};
IdentityRequest identity_request(std::string_view provider, std::string_view service);

// The catalogue the window shows: the redirect address and the services.
nlohmann::json service_catalogue();

}  // namespace velmar::promotion
