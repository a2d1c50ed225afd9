// Phone server benchmarks: an authorised request answered while 200 phones
// ask at once (each on its own kept-alive connection), as p50 and p95
// latency, beside its anchor: the same requests to a plain Beast echo
// server on one thread. The ratio tells what the router's work (the peer
// and Host checks, the token's SHA-256 against the stored devices, the
// answer headers) adds to the HTTP handling itself.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/digest.h"
#include "phone/pairing.h"
#include "phone/server.h"
#include "phone/state_view.h"
#include "store/conversations.h"
#include "store/snapshot.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

using namespace velmar;
using Json = nlohmann::json;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kPhones = 200;
constexpr int kRequestsEach = 25;
const std::string kToken(48, 'T');

// The plain echo server of the anchor: one thread, keep-alive, the body back.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : stream(std::move(s)) {}
    void read() {
      request = {};
      http::async_read(stream, buffer, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->response = {};
        self->response.result(200);
        self->response.version(self->request.version());
        self->response.set(http::field::content_type, "application/json");
        self->response.body() = self->request.body().empty() ? "{}" : self->request.body();
        self->response.keep_alive(self->request.keep_alive());
        self->response.prepare_payload();
        http::async_write(self->stream, self->response, [self](beast::error_code ec, std::size_t) {
          if (!ec) self->read();
        });
      });
    }
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
  };
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<Session>(std::move(socket))->read();
      accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) std::abort();
  return fd;
}

// Reads one answer (head, then its Content-Length of body).
bool read_answer(int fd, std::string& pending) {
  for (;;) {
    auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto at = pending.find("Content-Length: ");
      size_t length = at != std::string::npos && at < end ? std::strtoul(pending.c_str() + at + 16, nullptr, 10) : 0;
      if (pending.size() >= end + 4 + length) {
        pending.erase(0, end + 4 + length);
        return true;
      }
    }
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// 200 phones at once, each sending its requests one after another; the
// latency of every request, sorted.
std::vector<double> load(std::uint16_t port, const std::string& request, int phone_count = kPhones,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0), int requests_each = kRequestsEach) {
  std::vector<double> all;
  std::mutex all_mutex;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> phones;
  for (int p = 0; p < phone_count; ++p) {
    phones.emplace_back([&] {
      int fd = connect_to(port);
      std::vector<double> mine;
      std::string pending;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < requests_each; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
        if (!read_answer(fd, pending)) break;
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (pause.count() > 0) std::this_thread::sleep_until(start + pause);
      }
      ::close(fd);
      std::lock_guard lock(all_mutex);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  while (ready.load() < phone_count) std::this_thread::yield();
  go = true;
  for (auto& t : phones) t.join();
  std::sort(all.begin(), all.end());
  return all;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

struct PhoneWorkspace {
  PhoneWorkspace() {
    dir = std::filesystem::path(VELMAR_BUILD_DIR) / "bench-tmp" / "phone";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
    if (!opened) std::abort();
    context.services = health::new_workspace_services(std::move(*opened), dir);
    context.name_day = [](const std::string&, const std::string&) -> Result<Json> { return Json{{"names", "Jana"}}; };
    auto locked = store::lock_workspace(context.services.store);
    // Ten paired phones; the one asking is the last.
    Json devices = Json::array();
    for (int i = 0; i < 10; ++i)
      devices.push_back(Json{{"id", "device-" + std::to_string(i)},
                             {"name", "Phone"},
                             {"hash", sha256_hex(i == 9 ? kToken : std::string(48, static_cast<char>('a' + i)))},
                             {"createdAt", phone::unix_now_secs()},
                             {"lastSeen", phone::unix_now_secs()}});
    if (!locked || !phone::write_phone_devices(locked->store(), devices)) std::abort();
  }
  ~PhoneWorkspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  phone::PhoneContext context;
};

void report(benchmark::State& state, const std::vector<double>& latencies) {
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["answered"] = static_cast<double>(latencies.size());
}

const std::string kRequest = "GET /api/nameday?country=cz HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";

void BM_EchoServerAnchor(benchmark::State& state) {
  EchoServer echo;
  for (auto _ : state) report(state, load(echo.port, kRequest));
}
BENCHMARK(BM_EchoServerAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AuthorisedRequestUnder200Phones(benchmark::State& state) {
  PhoneWorkspace workspace;
  phone::phone_server_options().listen_address = "127.0.0.1";
  if (!phone::start_phone_page_server(workspace.context, 0)) std::abort();
  std::uint16_t port = *phone::running_phone_port();
  for (auto _ : state) report(state, load(port, kRequest));
  phone::stop_phone_page_server();
}
BENCHMARK(BM_AuthorisedRequestUnder200Phones)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The phone home screen over a large workspace: 20,000 tasks in 2,000
// conversations of 40 agents in 10 projects. The snapshot's build beside
// its anchor, the store's own reads it starts from (the cached task
// summaries and the agent list), and the snapshot polled by 50 phones every
// 2.5 s (shortened to 250 ms here, so a run takes seconds).
struct LargeWorkspace : PhoneWorkspace {
  LargeWorkspace() {
    auto locked = store::lock_workspace(context.services.store);
    if (!locked) std::abort();
    auto& store = locked->store();
    auto written = store::with_transaction(store, [&]() -> Result<void> {
      VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::accounts,
                                          Json{{"id", "acc"}, {"alias", "Main"}, {"method", "codex"}, {"status", "connected"}}));
      for (int p = 0; p < 10; ++p)
        VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::projects,
                                            Json{{"id", "p" + std::to_string(p)}, {"name", "Project " + std::to_string(p)}}));
      for (int a = 0; a < 40; ++a)
        VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::agents,
                                            Json{{"id", "a" + std::to_string(a)}, {"name", "Agent"}, {"accountId", "acc"},
                                                 {"projects", {"p" + std::to_string(a % 10)}}, {"avatar", "v3-02-pixel"}}));
      std::vector<std::string> chats;
      for (int c = 0; c < 2000; ++c) {
        VELMAR_TRY(chat, store::create_native_chat(store, "acc", "a" + std::to_string(c % 40), ""));
        chats.push_back(*chat);
      }
      // Mostly finished work; one in 500 queued, running or waiting.
      auto status_of = [](int t) {
        switch (t % 500) {
          case 0: return "queued";
          case 1: return "waiting-approval";
          case 2: return "running";
          case 3: return "failed";
          default: return "completed";
        }
      };
      for (int t = 0; t < 20000; ++t)
        VELMAR_TRY_VOID(store::write_entity(
            store, store::EntityKind::tasks,
            Json{{"id", "t" + std::to_string(t)}, {"agentId", "a" + std::to_string(t % 40)},
                 {"conversationId", chats[static_cast<size_t>(t % 2000)]}, {"status", status_of(t)},
                 {"createdAt", phone::unix_now_secs() - static_cast<std::uint64_t>(t)},
                 {"prompt", "Please look at the report number " + std::to_string(t)},
                 {"output", "Here is what I found in the report, in a few lines."}}));
      return {};
    });
    if (!written) std::abort();
  }
};

// The first call after opening reads and opens every task (the summaries
// are kept from then on while nothing changes): timed apart as first_ms, so
// the iterations are the steady state of a phone polling an unchanged
// workspace.
template <typename Work>
void time_first_call(benchmark::State& state, Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  state.counters["first_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The store's reads of a snapshot, the task summaries read with `load`.
template <typename Load>
void time_store_reads(benchmark::State& state, Load load) {
  LargeWorkspace workspace;
  auto reads = [&] {
    auto locked = store::lock_workspace(workspace.context.services.store);
    auto tasks = load(locked->store());
    auto agents = store::list_entities(locked->store(), store::EntityKind::agents);
    benchmark::DoNotOptimize(tasks);
    benchmark::DoNotOptimize(agents);
  };
  time_first_call(state, reads);
  for (auto _ : state) reads();
}

// The snapshot reads the cached summaries as the store shares them (no
// copy); the copying form the other readers use is timed beside it.
void BM_StateSnapshotAnchorStoreReads(benchmark::State& state) {
  time_store_reads(state, [](store::WorkspaceStore& s) { return store::load_shared_task_summaries(s); });
}
BENCHMARK(BM_StateSnapshotAnchorStoreReads)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StoreReadsCopyingSummaries(benchmark::State& state) {
  time_store_reads(state, [](store::WorkspaceStore& s) { return store::load_task_summaries(s); });
}
BENCHMARK(BM_StoreReadsCopyingSummaries)->Unit(benchmark::kMillisecond)->Iterations(20);

// One snapshot, built under the workspace lock as the router builds it.
void build_snapshot(LargeWorkspace& workspace) {
  auto locked = store::lock_workspace(workspace.context.services.store);
  auto snapshot = phone::build_phone_state(locked->store());
  if (!snapshot) std::abort();
  benchmark::DoNotOptimize(snapshot);
}

void BM_StateSnapshot20000Tasks(benchmark::State& state) {
  LargeWorkspace workspace;
  auto build = [&] { build_snapshot(workspace); };
  time_first_call(state, build);
  for (auto _ : state) build();
}
BENCHMARK(BM_StateSnapshot20000Tasks)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same, each build in a new second: phones that poll get one snapshot
// per second and workspace change, so this is the work behind each second of
// polling (the task summaries stay cached; the snapshot is built again).
void BM_StateSnapshot20000TasksEachSecond(benchmark::State& state) {
  LargeWorkspace workspace;
  auto& clock = phone::phone_clock();
  const auto real_now = clock.now;
  std::uint64_t second = phone::unix_now_secs();
  clock.now = [&second] { return second; };
  auto build = [&] {
    ++second;
    build_snapshot(workspace);
  };
  time_first_call(state, build);
  for (auto _ : state) build();
  clock.now = real_now;
}
BENCHMARK(BM_StateSnapshot20000TasksEachSecond)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StatePolledBy50Phones(benchmark::State& state) {
  LargeWorkspace workspace;
  phone::phone_server_options().listen_address = "127.0.0.1";
  if (!phone::start_phone_page_server(workspace.context, 0)) std::abort();
  std::uint16_t port = *phone::running_phone_port();
  const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
  for (auto _ : state) report(state, load(port, request, 50, std::chrono::milliseconds(250), 4));
  phone::stop_phone_page_server();
}
BENCHMARK(BM_StatePolledBy50Phones)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The phone page itself in Chromium (page_bench.mjs beside this file) over
// the same large workspace: its size beside the sanitiser it bundles, its
// first render with the CPU throttled 4 times beside a bare page that only
// lists the state's agents, and its refreshes that change nothing beside
// refreshes that change one agent.
void BM_PhonePageInChromium(benchmark::State& state) {
  const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
  auto node = platform::find_program("node", system_path);
  const auto script = std::filesystem::path(VELMAR_SOURCE_DIR) / "bench" / "phone" / "page_bench.mjs";
  if (!node || !platform::find_program("chromium", system_path) ||
      !std::filesystem::exists(std::filesystem::path(VELMAR_SOURCE_DIR) / "phone-web" / "node_modules" / "playwright-core")) {
    state.SkipWithError("needs node, chromium and npm ci in phone-web");
    return;
  }
  LargeWorkspace workspace;
  phone::phone_server_options().listen_address = "127.0.0.1";
  if (!phone::start_phone_page_server(workspace.context, 0)) std::abort();
  std::uint16_t port = *phone::running_phone_port();
  for (auto _ : state) {
    platform::ProcessSpec spec{.program = node->string(),
                               .args = {script.string(), std::to_string(port), kToken, "5"},
                               .environment = std::nullopt,
                               .working_directory = script.parent_path(),
                               .stdin_data = {},
                               .timeout = std::chrono::minutes(10)};
    auto ran = platform::run_process(spec);
    std::string out = ran ? ran->standard_output : std::string();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    Json report = Json::parse(out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1), nullptr, false);
    if (!report.is_object() || !report.value("ok", false)) {
      state.SkipWithError((ran ? ran->standard_output + ran->standard_error : ran.error().message).c_str());
      break;
    }
    std::string moved;
    for (const auto& [key, value] : report.items()) {
      if (value.is_number()) state.counters[key] = value.get<double>();
      if (value.is_array())
        for (const auto& item : value)
          if (item.is_string()) moved += (moved.empty() ? "" : ", ") + item.get<std::string>();
    }
    if (!moved.empty()) state.SetLabel("moved without a change: " + moved);
  }
  phone::stop_phone_page_server();
}
BENCHMARK(BM_PhonePageInChromium)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
