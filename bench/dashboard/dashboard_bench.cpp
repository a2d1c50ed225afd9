// Dashboard benchmarks: the news digest over 20 feeds of 500 items each,
// beside its anchor, the reading of the same 20 feeds alone (the digest's
// sorting, window, de-duplication and fair pick should cost little on top);
// and the dashboard's three feeds with one service that never answers,
// beside the client's time limit it must not outlast (the slow feed runs
// beside the others, not after them).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "dashboard/dashboard_feeds.h"
#include "dashboard/news.h"
#include "platform/keystore.h"
#include "store/store.h"

using namespace velmar;
using dashboard::Json;

namespace {

// A fixed clock, used both for the item dates and as the digest's time, so an item's age does not
// depend on the day of the run.
constexpr int64_t kNow = 1'800'000'000;

std::vector<std::string> twenty_feeds() {
  std::vector<std::string> feeds;
  for (int f = 0; f < 20; ++f) {
    std::string text = "<rss><channel><title>Feed " + std::to_string(f) + "</title>";
    for (int i = 0; i < 500; ++i) {
      // Ages stay below 40,000 seconds, about 11 hours. Item 2 of feed 1 is 2 * 97 + 13 = 207
      // seconds old. From item 413 of feed 0 the age wraps (40,061 becomes 61), so a feed is not
      // in plain date order.
      const std::time_t at = static_cast<std::time_t>(kNow - (i * 97 + f * 13) % 40'000);
      std::tm tm{};
      gmtime_r(&at, &tm);
      char date[64];
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      text += "<item><title><![CDATA[Story " + std::to_string(i) + " of feed " + std::to_string(f) +
              "]]></title><link>https://f" + std::to_string(f) + ".example/" + std::to_string(i) +
              "</link><pubDate>" + date + "</pubDate><description>&lt;p&gt;Some words about it&lt;/p&gt;</description></item>";
    }
    feeds.push_back(text + "</channel></rss>");
  }
  return feeds;
}

// One iteration parses 20 * 500 = 10,000 items; building the texts stays outside the loop.
void BM_ReadTwentyFeedsAnchor(benchmark::State& state) {
  const auto feeds = twenty_feeds();
  for (auto _ : state)
    for (const auto& text : feeds) benchmark::DoNotOptimize(dashboard::parse_news_feed(text, "https://f.example"));
}
BENCHMARK(BM_ReadTwentyFeedsAnchor)->Unit(benchmark::kMillisecond);

void BM_DigestOverTwentyFeeds(benchmark::State& state) {
  const auto feeds = twenty_feeds();
  std::vector<std::string> urls;
  for (int f = 0; f < 20; ++f) urls.push_back("https://f.example/" + std::to_string(f));
  dashboard::NewsRuntime runtime;
  runtime.now = [] { return kNow; };
  runtime.fetch = [&](const std::string& url) -> Result<std::string> {
    return feeds[std::stoul(url.substr(url.rfind('/') + 1))];
  };
  for (auto _ : state) benchmark::DoNotOptimize(dashboard::gather_news_digest(urls, 12, runtime));
}
BENCHMARK(BM_DigestOverTwentyFeeds)->Unit(benchmark::kMillisecond);

// A service that takes connections and never answers.
struct SilentService {
  int fd = -1;
  int port = 0;
  // Set by the destructor while the thread reads it, hence atomic.
  std::atomic<bool> stop{false};
  std::thread thread;
  // Only the thread adds to it, and the destructor reads it after the join, so it needs no lock.
  std::vector<int> clients;
  SilentService() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one; getsockname then reads it back
    // for the caller.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) std::abort();
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    // Started last, when the socket is already listening and every member is initialised.
    thread = std::thread([this] {
      while (!stop) {
        // The 50 ms limit lets the loop notice stop even if no client connects.
        pollfd p{fd, POLLIN, 0};
        // The connection is kept open and never read or written. Closing it would give the client
        // an early end instead of a wait until its time limit.
        if (::poll(&p, 1, 50) > 0) clients.push_back(::accept(fd, nullptr, nullptr));
      }
    });
  }
  // The thread must end before the descriptors are closed, since it polls fd and fills clients.
  ~SilentService() {
    stop = true;
    thread.join();
    for (int c : clients) ::close(c);
    ::close(fd);
  }
};

void BM_FeedsWithOneServiceHanging(benchmark::State& state) {
  const auto dir = std::filesystem::path(VELMAR_BUILD_DIR) / "bench-tmp" / "dashboard";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  // Comes after the variable is set and before the store opens, so that a key cached earlier in
  // the process is not used for this store.
  store::reset_data_key_cache_for_tests();
  auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) std::abort();
  auto services = health::new_workspace_services(std::move(*opened), dir);
  {
    // The block releases the workspace lock before the timed loop hands the same services to the
    // dashboard.
    auto locked = store::lock_workspace(services.store);
    if (!locked || !store::write_entity(locked->store(), store::EntityKind::settings,
                                        Json{{"id", "ticker"}, {"kind", "crypto"}, {"items", Json::parse(R"([{"id":"bitcoin"}])")}}))
      std::abort();
  }
  SilentService silent;
  const std::chrono::milliseconds limit{250};
  dashboard::FeedSettings settings;
  // Both hosts lead to the silent service, so two feeds hang in the same request.
  settings.crypto_host = settings.name_day_host = "http://127.0.0.1:" + std::to_string(silent.port);
  settings.timeout = limit;
  auto client = dashboard::make_feed_client(settings);
  for (auto _ : state) {
    // A new cache for each iteration, so nothing kept from the previous one can answer in place of
    // a request. The client is shared by all iterations.
    dashboard::FeedCache cache;
    dashboard::DashboardRuntime runtime;
    runtime.feeds = dashboard::FeedEnvironment{&cache, [client] { return client; }};
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(dashboard::dashboard_feeds_body(services, {"cz", "Europe/Prague"}, runtime));
    // With a limit of 0.25 s, a body ready after 0.26 s gives a ratio of 1.04; two waits in a row
    // would give about 2. The counter is overwritten each time, so the last iteration's ratio is
    // reported.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both hanging feeds together take one limit, not two.
    state.counters["ratio_to_limit"] = seconds / std::chrono::duration<double>(limit).count();
  }
}
BENCHMARK(BM_FeedsWithOneServiceHanging)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
