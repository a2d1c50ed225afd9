// Velmar's end of a confined run's network: the proxy request reader, the
// model services a program is configured with, and the sockets a run's relay
// reaches, driven here as the relay would.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "accounts/codex_setup.h"
#include "runs/run_network.h"
#include "support/loopback.h"
#include "support/test_support.h"
#include "tools/run_broker.h"
#include "web/public_web.h"

namespace velmar::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunNetwork, TheProxyTakesOnlyAConnectOrAPlainRequestToAHostAndPort) {
  struct Case {
    std::string head;
    std::string host;  // empty: refused
    int port = 0;
  };
  const std::string end = "\r\n\r\n";
  for (const Case& c : std::vector<Case>{
           {"CONNECT api.openai.com:443 HTTP/1.1\r\nHost: api.openai.com:443" + end, "api.openai.com", 443},
           {"CONNECT API.Anthropic.COM:443 HTTP/1.0" + end, "api.anthropic.com", 443},
           {"CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nProxy-Connection: keep-alive" + end, "2001:db8::1", 8443},
           {"CONNECT 93.184.216.34:80 HTTP/1.1" + end, "93.184.216.34", 80},
           {"CONNECT example.com HTTP/1.1" + end, ""},
           {"CONNECT example.com: HTTP/1.1" + end, ""},
           {"GET https://example.com/ HTTP/1.1\r\nHost: example.com" + end, ""},
           {"GET /relative HTTP/1.1\r\nHost: example.com" + end, ""},
           {"GET http://user@example.com/ HTTP/1.1" + end, ""},
           {"get http://example.com/ HTTP/1.1" + end, ""},
           {"connect example.com:443 HTTP/1.1" + end, ""},
           {"CONNECT example.com:0 HTTP/1.1" + end, ""},
           {"CONNECT example.com:65536 HTTP/1.1" + end, ""},
           {"CONNECT example.com:44x HTTP/1.1" + end, ""},
           {"CONNECT user@example.com:443 HTTP/1.1" + end, ""},
           {"CONNECT example.com/x:443 HTTP/1.1" + end, ""},
           {"CONNECT [not-v6]:443 HTTP/1.1" + end, ""},
           {"CONNECT :443 HTTP/1.1" + end, ""},
           {"CONNECT example.com:443 HTTP/2" + end, ""},
           {"CONNECT example.com:443  HTTP/1.1" + end, ""},
           {"CONNECT example.com:443 HTTP/1.1\r\n folded: header" + end, ""},
           {"CONNECT example.com:443 HTTP/1.1\r\nno colon" + end, ""},
           {"CONNECT example.com:443 HTTP/1.1\r\n", ""},
           {std::string("CONNECT exa\0mple.com:443 HTTP/1.1", 33) + end, ""},
           {"CONNECT example.com:443 HTTP/1.1\r\nX: " + std::string(9000, 'a') + end, ""},
       }) {
    auto target = parse_proxy_request(c.head);
    if (c.host.empty()) {
      EXPECT_FALSE(target) << c.head.substr(0, 80);
    } else {
      ASSERT_TRUE(target) << c.head << ": " << target.error().message;
      EXPECT_EQ(target->host, c.host);
      EXPECT_EQ(target->port, c.port);
    }
  }
}

// A plain HTTP request through the proxy goes on in origin form, without
// the proxy's own header lines.
TEST(RunNetwork, APlainRequestGoesOnInOriginForm) {
  auto target = parse_proxy_request(
      "POST http://Example.com:8080/v1/x?y=1 HTTP/1.1\r\nHost: example.com:8080\r\nProxy-Connection: keep-alive\r\n"
      "proxy-authorization: Basic eA==\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->host, "example.com");
  EXPECT_EQ(target->port, 8080);
  EXPECT_EQ(target->forward, "POST /v1/x?y=1 HTTP/1.1\r\nHost: example.com:8080\r\nContent-Length: 2\r\n\r\n");
  target = parse_proxy_request("GET http://[2001:db8::1]?q HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->host, "2001:db8::1");
  EXPECT_EQ(target->port, 80);
  EXPECT_EQ(target->forward, "GET /?q HTTP/1.0\r\n\r\n");
  target = parse_proxy_request("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->forward.empty());
}

// What the program is configured with names its services: the base-address
// variables, the providers of its Codex config and Claude Code settings.
TEST(RunNetwork, TheModelServicesComeFromTheProgramsOwnConfiguration) {
  velmar::testing::TempDir dir("run-network");
  velmar::testing::write_file(dir.path() / "codex" / "config.toml",
                              "model_provider = \"local\"\n[model_providers.local]\nbase_url = \"http://localhost:11434/v1\"\n"
                              "[model_providers.other]\nname = \"no address\"\n");
  velmar::testing::write_file(dir.path() / "claude" / "settings.json",
                              R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:4000"}})");
  velmar::testing::write_file(dir.path() / "given.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://gateway.example:8443/"}})");
  platform::ProcessSpec spec;
  spec.program = "/bin/true";
  spec.args = {"--settings", (dir.path() / "given.json").string(), "--settings", R"({"env":{"ANTHROPIC_BASE_URL":"http://[::1]:5000"}})"};
  spec.environment = platform::Environment{{"HOME", dir.path().string()},
                                           {"CODEX_HOME", (dir.path() / "codex").string()},
                                           {"CLAUDE_CONFIG_DIR", (dir.path() / "claude").string()},
                                           {"GOOGLE_GEMINI_BASE_URL", "https://gemini.example"},
                                           {"OPENAI_BASE_URL", "not a url"}};
  const std::vector<NetworkService> expected = {{"gemini.example", 443}, {"localhost", 11434}, {"127.0.0.1", 4000},
                                                {"gateway.example", 8443}, {"::1", 5000}};
  EXPECT_EQ(model_services_of(spec), expected);

  // A configuration too big to be one is not read.
  velmar::testing::write_file(dir.path() / "codex" / "config.toml",
                              "[model_providers.local]\nbase_url = \"http://localhost:1/v1\"\n#" +
                                  std::string(accounts::kMaxProviderConfigBytes, 'x') + "\n");
  spec.args.clear();
  spec.environment->erase("GOOGLE_GEMINI_BASE_URL");
  EXPECT_EQ(model_services_of(spec), (std::vector<NetworkService>{{"127.0.0.1", 4000}}));
}

int connect_to(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!tools::unix_socket_call(fd, socket, false)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string answer_line(int fd, const std::string& request) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  while (answer.find("\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

// Velmar's end as the relay meets it: the model service's port goes to the
// loopback service, the proxy refuses this computer and the user's network,
// and everything goes once the relay's report-in connection closes.
TEST(RunNetwork, TheProxyRefusesThisComputerAndTheForwardedPortReachesTheService) {
  velmar::testing::TempDir dir("run-network");
  velmar::testing::LoopbackListener model = velmar::testing::listen_on_loopback();
  velmar::testing::LoopbackListener other = velmar::testing::listen_on_loopback();
  ASSERT_GE(model.fd, 0);
  ASSERT_GE(other.fd, 0);
  auto network = open_run_network(dir.path(), {{"127.0.0.1", model.port}, {"model.lan", 8080}});
  ASSERT_TRUE(network) << network.error().message;
  EXPECT_EQ(network->loopback_ports, std::vector<int>{model.port});
  EXPECT_EQ(network->proxy_port, 3128);
  EXPECT_EQ(relay_arguments(*network), (std::vector<std::string>{"--run-network", "/tmp/.velmar-network", "3128",
                                                                 std::to_string(model.port), "--"}));
  const int report = connect_to(network->folder / "life");
  ASSERT_GE(report, 0);

  for (const std::string& target : {"127.0.0.1:" + std::to_string(other.port), "localhost:" + std::to_string(other.port),
                                    "[::1]:" + std::to_string(other.port), "[::ffff:127.0.0.1]:" + std::to_string(other.port),
                                    std::string("10.1.2.3:443"), std::string("192.168.1.1:80"),
                                    std::string("169.254.169.254:80"), std::string("[fe80::1]:443")}) {
    int fd = connect_to(network->folder / "proxy");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer_line(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"), "HTTP/1.1 403 Forbidden")
        << target;
    ::close(fd);
  }
  int fd = connect_to(network->folder / "proxy");
  EXPECT_EQ(answer_line(fd, "GET http://127.0.0.1:" + std::to_string(other.port) + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  ::close(fd);
  fd = connect_to(network->folder / "proxy");
  EXPECT_EQ(answer_line(fd, "GET ftp://example.com/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
  ::close(fd);

  // The forwarded port: bytes both ways, the end passed on.
  fd = connect_to(network->folder / ("port-" + std::to_string(model.port)));
  ASSERT_GE(fd, 0);
  pollfd p{model.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  int service = ::accept(model.fd, nullptr, nullptr);
  ASSERT_GE(service, 0);
  ::send(fd, "ping", 4, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buffer[16] = {};
  ASSERT_EQ(::recv(service, buffer, sizeof buffer, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ::send(service, "pong", 4, MSG_NOSIGNAL);
  ::close(service);
  std::string back;
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    back.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(back, "pong");
  ::close(fd);

  ::close(report);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(network->folder) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(network->folder));
  ::close(model.fd);
  ::close(other.fd);
}

// A run whose relay never reports in leaves nothing behind once the start
// time has passed.
TEST(RunNetwork, ARelayThatNeverReportsInEndsItsNetwork) {
  velmar::testing::TempDir dir("run-network");
  RelayLimits limits;
  limits.start_time = 200ms;
  auto network = open_run_network(dir.path(), {}, limits);
  ASSERT_TRUE(network) << network.error().message;
  EXPECT_TRUE(network->loopback_ports.empty());
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(network->folder) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(network->folder));
}

// Velmar's tool servers inside a run fetch through the run's proxy (its
// relay stands in here): the address is checked at Velmar's end, which
// refuses this computer, and the refusal is reported as one.
TEST(RunNetwork, AToolServersFetchGoesThroughTheRunsProxy) {
  velmar::testing::TempDir dir("run-network");
  velmar::testing::LoopbackListener service = velmar::testing::listen_on_loopback();
  velmar::testing::LoopbackListener relay = velmar::testing::listen_on_loopback();
  ASSERT_GE(service.fd, 0);
  ASSERT_GE(relay.fd, 0);
  auto network = open_run_network(dir.path(), {});
  ASSERT_TRUE(network) << network.error().message;
  const int report = connect_to(network->folder / "life");
  std::thread relaying([&] {
    pollfd waiting{relay.fd, POLLIN, 0};
    if (::poll(&waiting, 1, 15'000) != 1) return;
    int client = ::accept(relay.fd, nullptr, nullptr);
    int proxy = connect_to(network->folder / "proxy");
    char chunk[4096];
    ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n > 0) ::send(proxy, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
    while ((n = ::recv(proxy, chunk, sizeof chunk, 0)) > 0) ::send(client, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
    ::close(proxy);
    ::close(client);
  });
  web::FetchPolicy policy;
  policy.run_proxy = "http://127.0.0.1:" + std::to_string(relay.port);
  policy.timeout_ms = 10'000;
  auto address = web::parse_web_address("https://localhost:" + std::to_string(service.port) + "/team.ics");
  ASSERT_TRUE(address);
  web::PageAnswer answer = web::fetch_public_page(*address, policy);
  relaying.join();
  EXPECT_EQ(answer.requested.size(), 1u);
  EXPECT_EQ(answer.failure, web::FetchFailure::refused);
  EXPECT_EQ(answer.message, web::kOwnNetwork);
  // An address of the user's network is refused before anything is sent.
  answer = web::fetch_public_page(*web::parse_web_address("https://10.0.0.1/team.ics"), policy);
  EXPECT_EQ(answer.failure, web::FetchFailure::refused);
  ::close(report);
  ::close(service.fd);
  ::close(relay.fd);
}

}  // namespace
}  // namespace velmar::engine
