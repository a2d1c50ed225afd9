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
#include "runs/run_confinement.h"
#include "runs/run_network.h"
#include "support/loopback.h"
#include "support/test_support.h"
#include "tools/run_broker.h"
#include "web/public_web.h"

namespace velmar::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every row is a request head handed to the parser as one string. A row with a host must parse to
// exactly that host and port; a row with an empty host must be refused, and its port of 0 is never
// looked at.
TEST(RunNetwork, TheProxyTakesOnlyAConnectOrAPlainRequestToAHostAndPort) {
  struct Case {
    std::string head;
    std::string host;  // empty: refused
    int port = 0;
  };
  // The blank line that closes a head. One row leaves it out: its request line is valid, but the
  // head never ends, so it must be refused.
  const std::string end = "\r\n\r\n";
  // Accepted hosts come back in lower case and without IPv6 brackets: "[2001:db8::1]:8443" gives
  // "2001:db8::1" and 8443. Most refused rows differ from a good one in a single point, such as
  // the ports 0 and 65536 on either side of the valid range, or a second space before the version.
  // The row with a NUL gives its length, 33, because the string would otherwise stop at "CONNECT
  // exa" and the rest would never reach the parser.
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
      // Only the first 80 characters are printed, since one row carries a header of 9000 bytes.
      EXPECT_FALSE(target) << c.head.substr(0, 80);
    } else {
      // An assertion rather than an expectation, because the lines below read through target,
      // which holds no value after a refusal.
      ASSERT_TRUE(target) << c.head << ": " << target.error().message;
      EXPECT_EQ(target->host, c.host);
      EXPECT_EQ(target->port, c.port);
    }
  }
}

// A plain HTTP request through the proxy goes on in origin form, without
// the proxy's own header lines.
TEST(RunNetwork, APlainRequestGoesOnInOriginForm) {
  // The two proxy headers are written in different case, so dropping both shows that header names
  // are matched without regard to case.
  auto target = parse_proxy_request(
      "POST http://Example.com:8080/v1/x?y=1 HTTP/1.1\r\nHost: example.com:8080\r\nProxy-Connection: keep-alive\r\n"
      "proxy-authorization: Basic eA==\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->host, "example.com");
  EXPECT_EQ(target->port, 8080);
  // The absolute address shrinks to its path and query, "/v1/x?y=1", while the Host and
  // Content-Length lines stay as they were sent and in their order.
  EXPECT_EQ(target->forward, "POST /v1/x?y=1 HTTP/1.1\r\nHost: example.com:8080\r\nContent-Length: 2\r\n\r\n");
  // Neither a port nor a path is given: the port falls back to 80, and the bare "?q" gains the
  // slash that origin form needs.
  target = parse_proxy_request("GET http://[2001:db8::1]?q HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->host, "2001:db8::1");
  EXPECT_EQ(target->port, 80);
  EXPECT_EQ(target->forward, "GET /?q HTTP/1.0\r\n\r\n");
  target = parse_proxy_request("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(target);
  // A CONNECT only opens a tunnel, so there is no request to pass on to the host.
  EXPECT_TRUE(target->forward.empty());
}

// What the program is configured with names its services: the base-address
// variables, the providers of its Codex config and Claude Code settings.
TEST(RunNetwork, TheModelServicesComeFromTheProgramsOwnConfiguration) {
  velmar::testing::TempDir dir("run-network");
  // The second provider has no base_url and must add nothing to the list, without spoiling the one
  // before it.
  velmar::testing::write_file(dir.path() / "codex" / "config.toml",
                              "model_provider = \"local\"\n[model_providers.local]\nbase_url = \"http://localhost:11434/v1\"\n"
                              "[model_providers.other]\nname = \"no address\"\n");
  velmar::testing::write_file(dir.path() / "claude" / "settings.json",
                              R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:4000"}})");
  velmar::testing::write_file(dir.path() / "given.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://gateway.example:8443/"}})");
  platform::ProcessSpec spec;
  spec.program = "/bin/true";
  // The settings option is given twice, first as the path of a file and then as JSON in the
  // argument itself. Both count; the second does not replace the first.
  spec.args = {"--settings", (dir.path() / "given.json").string(), "--settings", R"({"env":{"ANTHROPIC_BASE_URL":"http://[::1]:5000"}})"};
  // The Codex and Claude folders are named explicitly and HOME lies in the temporary folder too,
  // so these variables do not lead to the settings of whoever runs the test. The last value is not
  // an address and must be passed over without failing the rest.
  spec.environment = platform::Environment{{"HOME", dir.path().string()},
                                           {"CODEX_HOME", (dir.path() / "codex").string()},
                                           {"CLAUDE_CONFIG_DIR", (dir.path() / "claude").string()},
                                           {"GOOGLE_GEMINI_BASE_URL", "https://gemini.example"},
                                           {"OPENAI_BASE_URL", "not a url"}};
  // The vectors are compared in order, so this also fixes the sequence: the environment, the Codex
  // config, Claude's settings file, then the --settings arguments from left to right. The Gemini
  // address names no port and gets 443 from https.
  const std::vector<NetworkService> expected = {{"gemini.example", 443}, {"localhost", 11434}, {"127.0.0.1", 4000},
                                                {"gateway.example", 8443}, {"::1", 5000}};
  EXPECT_EQ(model_services_of(spec), expected);

  // A configuration too big to be one is not read.
  velmar::testing::write_file(dir.path() / "codex" / "config.toml",
                              "[model_providers.local]\nbase_url = \"http://localhost:1/v1\"\n#" +
                                  std::string(accounts::kMaxProviderConfigBytes, 'x') + "\n");
  spec.args.clear();
  spec.environment->erase("GOOGLE_GEMINI_BASE_URL");
  // Only the address in Claude's settings file is left. The padding alone is as long as the limit,
  // so the whole config exceeds it, and localhost:1 must be missing even though it stands near the
  // top of the file.
  EXPECT_EQ(model_services_of(spec), (std::vector<NetworkService>{{"127.0.0.1", 4000}}));
}

// Codex's own command-line overrides of its configuration name services
// too, read as Codex reads them: over the config file, a value TOML or else
// a plain text, up to "--".
TEST(RunNetwork, CodexOverridesOnTheCommandLineNameServices) {
  // The file chooses the provider "local" but gives it no address, so any service found below
  // comes from the command line, merged over what the file says.
  velmar::testing::TempDir dir("run-network");
  velmar::testing::write_file(dir.path() / "codex" / "config.toml",
                              "model_provider = \"local\"\n[model_providers.local]\nname = \"no address yet\"\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<NetworkService> services;
  };
  // The first rows go through the spellings of the option: apart from its value, joined to it, and
  // with an equals sign. An address without quotes is not valid TOML and is taken as plain text.
  // When two overrides touch the same key the later one wins, so 4006 replaces 4005. The last four
  // rows name nothing: a scheme other than HTTP, an empty part in the key, an option without its
  // value, and an override after "--".
  for (const Case& c : std::vector<Case>{
           {{"exec", "-c", "model_providers.local.base_url=\"http://127.0.0.1:4001/v1\""}, {{"127.0.0.1", 4001}}},
           {{"-cmodel_providers.local.base_url=http://127.0.0.1:4002/v1"}, {{"127.0.0.1", 4002}}},
           {{"-c=model_providers.local.base_url='http://[::1]:4003'"}, {{"::1", 4003}}},
           {{"--config", " openai_base_url = \"http://localhost:4004/v1\" "}, {{"localhost", 4004}}},
           {{"--config=model_providers.gw={ name = \"Gateway\", base_url = \"https://gw.example:8443/v1\" }"},
            {{"gw.example", 8443}}},
           {{"-c", "model_providers={ a = { base_url = \"http://127.0.0.1:4005\" } }", "-c",
             "model_providers.a.base_url=\"http://127.0.0.1:4006\""},
            {{"127.0.0.1", 4006}}},
           // A built-in provider of this computer, chosen on the command line.
           {{"-c", "model_provider=\"ollama\""}, {{"localhost", 11434}}},
           {{"--oss", "--local-provider", "lmstudio"}, {{"localhost", 1234}}},
           {{"-c", "model_providers.local.base_url=\"ftp://127.0.0.1:21\""}, {}},
           {{"-c", "model_providers..base_url=\"http://127.0.0.1:4007\""}, {}},
           {{"-c"}, {}},
           {{"--", "-c", "openai_base_url=\"http://127.0.0.1:4008\""}, {}},
       }) {
    platform::ProcessSpec spec;
    spec.program = "/bin/true";
    spec.args = c.args;
    spec.environment = platform::Environment{{"CODEX_HOME", (dir.path() / "codex").string()}};
    // The last argument identifies the failing row; back() is valid because every row has at least
    // one argument.
    EXPECT_EQ(model_services_of(spec), c.services) << c.args.back();
  }
}

// Returns a connected descriptor that the caller must close, or -1 once the failed socket has been
// closed here.
int connect_to(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!tools::unix_socket_call(fd, socket, false)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the request and collects bytes until the first line is complete, then returns that line
// without its line ending. MSG_NOSIGNAL matters when the other end has already closed: the send
// then fails instead of raising a signal that would end the test program.
std::string answer_line(int fd, const std::string& request) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  while (answer.find("\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Each wait is limited to ten seconds, so a proxy that stays silent makes the caller's
    // comparison fail instead of hanging the test.
    if (::poll(&p, 1, 10'000) != 1) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  // If the line never became complete, find gives npos and whatever did arrive is returned,
  // possibly nothing.
  return answer.substr(0, answer.find("\r\n"));
}

// Velmar's end as the relay meets it: the model service's port goes to the
// loopback service, the proxy refuses this computer and the user's network,
// and everything goes once the relay's report-in connection closes.
TEST(RunNetwork, TheProxyRefusesThisComputerAndTheForwardedPortReachesTheService) {
  velmar::testing::TempDir dir("run-network");
  velmar::testing::LoopbackListener model = velmar::testing::listen_on_loopback();
  // This listener is not among the services given to the network below. It is a port of this
  // computer that really listens, so a refusal cannot be mistaken for a failed connection.
  velmar::testing::LoopbackListener other = velmar::testing::listen_on_loopback();
  ASSERT_GE(model.fd, 0);
  ASSERT_GE(other.fd, 0);
  // Only the service on a loopback address becomes a forwarded port. "model.lan" is not one, so it
  // must not show up in loopback_ports.
  auto network = open_run_network(dir.path(), {{"127.0.0.1", model.port}, {"model.lan", 8080}});
  ASSERT_TRUE(network) << network.error().message;
  EXPECT_EQ(network->loopback_ports, std::vector<int>{model.port});
  EXPECT_EQ(network->proxy_port, 3128);
  // The forwarded ports stand between the proxy port and the closing "--", and the folder argument
  // is a fixed path rather than network->folder.
  EXPECT_EQ(relay_arguments(*network), (std::vector<std::string>{"--run-network", "/tmp/.velmar-network", "3128",
                                                                 std::to_string(model.port), "--"}));
  // Held open until the end of the test, since closing it is what takes the network down.
  const int report = connect_to(network->folder / "life");
  ASSERT_GE(report, 0);

  // Four spellings of this computer, among them the IPv4 address wrapped in IPv6, then private and
  // link-local addresses. The bare literals are wrapped in std::string because all elements of
  // such a braced list must have one type.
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
  // The same address rule has to hold for a plain request, not just for a CONNECT.
  EXPECT_EQ(answer_line(fd, "GET http://127.0.0.1:" + std::to_string(other.port) + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  ::close(fd);
  fd = connect_to(network->folder / "proxy");
  // The answer is 405 here, not 403: what is turned down is the kind of request, not the address
  // it names.
  EXPECT_EQ(answer_line(fd, "GET ftp://example.com/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
  ::close(fd);

  // The forwarded port: bytes both ways, the end passed on.
  fd = connect_to(network->folder / ("port-" + std::to_string(model.port)));
  ASSERT_GE(fd, 0);
  // Waiting on the listener first means that a connection that is never forwarded fails after ten
  // seconds, where a bare accept would block.
  pollfd p{model.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  int service = ::accept(model.fd, nullptr, nullptr);
  ASSERT_GE(service, 0);
  ::send(fd, "ping", 4, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buffer[16] = {};
  // MSG_WAITALL asks for all 16 bytes, so the call returns with 4 only when the stream has ended.
  // It therefore also proves that the client's shutdown was passed on to the service.
  ASSERT_EQ(::recv(service, buffer, sizeof buffer, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ::send(service, "pong", 4, MSG_NOSIGNAL);
  ::close(service);
  std::string back;
  // Reads until the stream ends, which happens only if the service's close is passed back as well.
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    back.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(back, "pong");
  ::close(fd);

  ::close(report);
  // The folder is removed in the background after the close, so the test looks for it every 10 ms
  // and gives up after 20 seconds.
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
  // Nothing in this test connects to "life", so this short limit is the only thing that can end
  // the network.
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
  // Reporting in keeps the network from ending at its start limit while the fetch is under way.
  const int report = connect_to(network->folder / "life");
  // Stands in for the relay for a single connection: it passes one chunk of request to the proxy,
  // then copies the reply back until the proxy closes. It uses network by reference and so has to
  // be joined before that goes out of scope.
  std::thread relaying([&] {
    pollfd waiting{relay.fd, POLLIN, 0};
    // The limit lets the thread end, and the join below return, even if the fetch never connects.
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
  // The failure must be told apart from a broken connection, and the message must be the one for
  // the user's own network, although the refusal came back through the proxy.
  EXPECT_EQ(answer.failure, web::FetchFailure::refused);
  EXPECT_EQ(answer.message, web::kOwnNetwork);
  // An address of the user's network is refused before anything is sent.
  answer = web::fetch_public_page(*web::parse_web_address("https://10.0.0.1/team.ics"), policy);
  // The relay thread has ended by now, so nobody is there to carry this request to the proxy.
  EXPECT_EQ(answer.failure, web::FetchFailure::refused);
  ::close(report);
  ::close(service.fd);
  ::close(relay.fd);
}

// A model service on a port below 1024: the run's relay listens on it inside
// (the run's own namespace lets it) and, where this test may listen on such
// a port of the host (as root), the service answers through it. No process
// of the run holds any capability, not even bubblewrap's own.
TEST(RunNetwork, AServiceOnAPortBelow1024IsForwardedWhileNoProcessOfTheRunHoldsACapability) {
  if (!agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  velmar::testing::TempDir dir("run-network-low");
  const fs::path data = fs::canonical(dir.path()) / "data";
  const fs::path work = fs::canonical(dir.path()) / "work";
  fs::create_directories(data);
  fs::create_directories(work);
  velmar::testing::LoopbackListener service;
  // Tries the ports from 1023 down to 900 until one can be listened on. Without root the loop
  // stops at once and service.fd stays negative, which the rest of the test takes to mean that no
  // service answers.
  for (int port = 1023; port >= 900 && service.fd < 0; --port) {
    if (::geteuid() != 0) break;
    service = velmar::testing::listen_on_loopback(static_cast<uint16_t>(port));
  }
  // Without a service the run is still configured with port 1023, so the relay must listen there
  // even though nothing answers behind it.
  const int port = service.fd >= 0 ? service.port : 1023;
  std::thread answering;
  if (service.fd >= 0) {
    answering = std::thread([fd = service.fd] {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 60'000) != 1) return;
      int client = ::accept(fd, nullptr, nullptr);
      char chunk[4096];
      (void)::recv(client, chunk, sizeof chunk, 0);
      const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nlow";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // The relay program is a setting shared by the whole process, so the earlier value is kept to be
  // put back after the run.
  const std::optional<fs::path> saved = network_relay_program();
  set_network_relay_program(velmar::testing::velmar_binary());
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  // The script fails if it cannot connect, so even "answer none" proves that something was
  // listening on the port inside the run. It then gathers the capability lines of every process it
  // can see into a set, where equal values collapse into one.
  spec.args = {"-c",
               "import glob, socket\n"
               "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "), 10)\n"
               "s.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n')\n"
               "data = b''\n"
               "while True:\n"
               "    chunk = s.recv(4096)\n"
               "    if not chunk: break\n"
               "    data += chunk\n"
               "print('answer', data.split(b'\\r\\n')[0].decode() if data else 'none')\n"
               "caps = set()\n"
               "for status in glob.glob('/proc/[0-9]*/status'):\n"
               "    caps.update(l.split()[1] for l in open(status) if l.startswith('Cap'))\n"
               "print('caps', ','.join(sorted(caps)))\n"};
  spec.environment = platform::Environment{{"PATH", "/usr/bin:/bin"},
                                           {"HOME", work.string()},
                                           {"OPENAI_BASE_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1"}};
  spec.timeout = std::chrono::seconds(60);
  ASSERT_TRUE(confine_run(spec, RunConfinement{data, work, {}, {}}));
  // Confinement rewrites the spec in place: what is started is now Velmar's own program, no longer
  // Python.
  EXPECT_EQ(spec.program, velmar::testing::velmar_binary().string());
  auto ran = platform::run_process(spec);
  if (saved) set_network_relay_program(*saved);
  // On Linux, shutting down the listening socket wakes a thread still waiting in poll, so the join
  // does not have to sit out its 60 seconds.
  if (answering.joinable()) {
    ::shutdown(service.fd, SHUT_RDWR);
    answering.join();
    ::close(service.fd);
  }
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(ran->succeeded()) << ran->standard_error;
  // The descriptor is closed by now; its number serves only to tell which of the two outcomes to
  // expect.
  EXPECT_NE(ran->standard_output.find(service.fd >= 0 ? "answer HTTP/1.0 200 OK" : "answer none"), std::string::npos)
      << ran->standard_output;
  // The line break right after the zeros matters: a process with any other value would add a
  // second entry after a comma.
  EXPECT_NE(ran->standard_output.find("caps 0000000000000000\n"), std::string::npos) << ran->standard_output;
}

}  // namespace
}  // namespace velmar::engine
