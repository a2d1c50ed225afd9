#pragma once
// Publishing the phone server over Tailscale: the user's own `tailscale`
// program is asked for its status and to serve the port with HTTPS on the
// computer's Tailscale name, in the background. Every failure is "nothing".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::phone {

inline constexpr std::uint16_t kTailscaleHttpsPort = 8443;

// `tailscale` in every folder of PATH, then where the installers put it.
std::optional<std::filesystem::path> find_tailscale();
// The program's standard output when it ran to exit status 0 within the
// time limit and printed UTF-8; nothing otherwise.
std::optional<std::string> run_tailscale(const std::vector<std::string>& args, std::chrono::seconds timeout);
// "https://<tailscale name>:8443" once the port is published; nothing when
// Tailscale is missing, has no HTTPS certificates, or refused.
std::optional<std::string> setup_tailscale_serve(std::uint16_t port);
// Takes back the publication this process made, when it made one (phone
// access switched off, or moved to another port): otherwise the tailnet
// name would keep forwarding to whatever listens on the old port later.
void withdraw_tailscale_serve();
// The name and the certificate check of a `status --json` document.
std::optional<std::string> tailscale_https_name(const std::string& status_json);

}  // namespace velmar::phone
