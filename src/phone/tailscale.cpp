/*
 * Finds the tailscale program, runs it with a time limit, and uses it to publish a local port over
 * HTTPS. setup_tailscale_serve first reads the status to get the computer's name and confirm
 * certificates, then asks for the forwarding, and records the port only once that worked.
 * withdraw_tailscale_serve acts on that record, which both share under a mutex, so it does nothing
 * when this process has published nothing.
 */
#include "phone/tailscale.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/json_limits.h"
#include "base/text.h"
#include "platform/process.h"

namespace velmar::phone {
namespace {

std::mutex g_published_mutex;
std::optional<std::uint16_t> g_published_port;

}  // namespace

std::optional<std::filesystem::path> find_tailscale() {
  std::vector<std::filesystem::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    for (auto folder : split_text(path, ':')) {
      // Only absolute folders: a relative entry would let the current
      // folder decide what runs.
      if (folder.empty() || folder.front() != '/') continue;
      candidates.push_back(std::filesystem::path(std::string(folder)) / "tailscale");
    }
  }
  for (const char* fixed : {"/usr/bin/tailscale", "/usr/sbin/tailscale", "/usr/local/bin/tailscale"})
    candidates.emplace_back(fixed);
  // PATH folders are tried in their own order before the fixed places. The error_code overload
  // makes an unreadable candidate count as absent instead of throwing.
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> run_tailscale(const std::vector<std::string>& args, std::chrono::seconds timeout) {
  auto program = find_tailscale();
  if (!program) return std::nullopt;
  platform::ProcessSpec spec;
  spec.program = program->string();
  spec.args = args;
  spec.timeout = timeout;
  spec.kill_grace = std::chrono::milliseconds(0);
  spec.output_limit = 4u << 20;
  auto ran = platform::run_process(spec);
  // Truncated output counts as failure, since a status document cut at the 4 MiB limit would not
  // be complete JSON.
  if (!ran || !ran->succeeded() || ran->truncated) return std::nullopt;
  if (!is_valid_utf8(ran->standard_output)) return std::nullopt;
  return ran->standard_output;
}

std::optional<std::string> tailscale_https_name(const std::string& status_json) {
  auto status = parse_outside_json(status_json);
  if (!status.is_object()) return std::nullopt;
  auto self = status.find("Self");
  if (self == status.end() || !self->is_object()) return std::nullopt;
  auto dns = self->find("DNSName");
  if (dns == self->end() || !dns->is_string()) return std::nullopt;
  // DNS names may be written with the root dot at the end; "pc.tail." becomes "pc.tail", so that
  // the port can follow it in the address. A name of dots alone ends up empty and is refused.
  std::string name = dns->get<std::string>();
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  auto domains = status.find("CertDomains");
  if (domains == status.end() || !domains->is_array() || domains->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> setup_tailscale_serve(std::uint16_t port) {
  auto status = run_tailscale({"status", "--json"}, std::chrono::seconds(8));
  if (!status) return std::nullopt;
  auto name = tailscale_https_name(*status);
  if (!name) return std::nullopt;
  auto served = run_tailscale({"serve", "--bg", "--https=" + std::to_string(kTailscaleHttpsPort),
                               "http://127.0.0.1:" + std::to_string(port)},
                              std::chrono::seconds(20));
  if (!served) return std::nullopt;
  {
    // The lock covers just the assignment, not the commands before it, which may take up to 28
    // seconds together.
    std::lock_guard lock(g_published_mutex);
    g_published_port = port;
  }
  return "https://" + *name + ":" + std::to_string(kTailscaleHttpsPort);
}

}  // namespace velmar::phone

namespace velmar::phone {

void withdraw_tailscale_serve() {
  {
    // The record is cleared before the command runs, so a second concurrent call returns at once,
    // and the lock is not held while waiting for the program.
    std::lock_guard lock(g_published_mutex);
    if (!g_published_port) return;
    g_published_port.reset();
  }
  (void)run_tailscale({"serve", "--https=" + std::to_string(kTailscaleHttpsPort), "off"}, std::chrono::seconds(20));
}

}  // namespace velmar::phone
