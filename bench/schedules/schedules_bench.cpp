// Schedule benchmarks: a dispatcher tick over 1,000 schedules and 20,000 task
// summaries (none due, so the tick is the listing and the due rules), the
// background conversation set and the activity briefing over 20,000 tasks
// (full listings under the lock, not cached), the line
// comparison of two 60,000-character pages, and the longest wait for the
// workspace lock while a tick fetches a slow watched page (the lock must not
// be held across the fetch). The data key comes from a scratch key file.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/keystore.h"
#include "schedules/briefing.h"
#include "schedules/dispatcher.h"
#include "schedules/reports.h"
#include "schedules/watch_check.h"
#include "store/store.h"

using namespace velmar;
using nlohmann::json;

namespace {

// Empties the folder first, so a name must belong to one benchmark at a time; the library may call
// a benchmark function several times to settle its iteration count, and each call then starts from
// nothing.
std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::path(VELMAR_BUILD_DIR) / "bench-tmp" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Builds services on an empty store with fixed clocks. The key variable has to be set and the
// cached key dropped before the store is opened, or the store could be opened with a key cached
// for an earlier workspace.
schedules::ScheduleHandle workspace(const std::string& name) {
  auto dir = scratch(name);
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  store::reset_data_key_cache_for_tests();
  auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) std::abort();
  auto requests = std::make_shared<requests::RequestServices>();
  requests->root = dir;
  requests->store = store::make_workspace_handle(std::move(*opened));
  // Runs the work on the calling thread, so whatever a tick hands to spawn is finished and counted
  // when the tick returns.
  requests->spawn = [](std::function<void()> work) { work(); };
  auto services = std::make_shared<schedules::ScheduleServices>();
  services->requests = requests;
  services->now = [] { return uint64_t{1'750'000'000}; };
  services->local_clock = [] { return schedules::ScheduleClock{"2025-06-13", 5, 9 * 60}; };
  return services;
}

void BM_TickOverThousandSchedules(benchmark::State& state) {
  auto services = workspace("tick");
  {
    auto guard = store::lock_workspace(services->requests->store);
    (void)store::with_transaction(guard->store(), [&]() -> velmar::Result<void> {
      for (int i = 0; i < 20'000; ++i)
        (void)store::write_entity(guard->store(), "tasks",
                                  json{{"id", "task-" + std::to_string(i)}, {"status", "completed"},
                                       {"createdAt", 1'700'000'000 + i}, {"agentId", "a"}, {"prompt", "p"}});
      // Slots are 07:00, 12:00 and 18:00 and the tick's clock says 09:00, so the latest slot is
      // the 07:00 already in lastSlot and nothing is due. lastTaskId points at stored tasks:
      // schedule 999 names task-19980.
      for (int i = 0; i < 1'000; ++i)
        (void)store::write_entity(guard->store(), "settings",
                                  json{{"id", "schedule:" + std::to_string(i)}, {"kind", "schedule"}, {"enabled", true},
                                       {"time", "07:00"}, {"moreTimes", {"12:00", "18:00"}}, {"days", {5}},
                                       {"lastSlot", "2025-06-13 07:00"}, {"lastTaskId", "task-" + std::to_string(i * 20)}});
      return {};
    });
  }
  for (auto _ : state) {
    auto fired = schedules::run_schedule_tick(*services, {"2025-06-13", 5, 9 * 60});
    if (!fired || !fired->empty()) state.SkipWithError("unexpected tick result");
  }
}
BENCHMARK(BM_TickOverThousandSchedules)->Unit(benchmark::kMillisecond);

void BM_LineChangesOfTwoLargePages(benchmark::State& state) {
  std::string old_text, new_text;
  // The old page counts 0, 1, 2 up to 2350, the new one 0, 3, 6 up to 6963. The 784 multiples of
  // three up to 2349 are in both, so the comparison meets kept, removed and added lines mixed
  // together.
  for (int i = 0; old_text.size() < 60'000; ++i) old_text += "line " + std::to_string(i) + " of the old page\n";
  for (int i = 0; new_text.size() < 60'000; ++i) new_text += "line " + std::to_string(i * 3) + " of the old page\n";
  for (auto _ : state) benchmark::DoNotOptimize(schedules::page_line_changes(old_text, new_text));
}
BENCHMARK(BM_LineChangesOfTwoLargePages)->Unit(benchmark::kMicrosecond);

// A loopback page that answers after 400 ms.
struct SlowPage {
  int fd = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  SlowPage() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Port 0 in the zeroed address let the system choose a free port; this is the one it chose.
    port = ntohs(a.sin_port);
    ::listen(fd, 8);
    // Started last, when the socket listens and all members are set, because the thread reads fd
    // and stop through this. It serves one connection at a time.
    thread = std::thread([this] {
      while (!stop) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[2048];
        (void)::recv(c, buf, sizeof buf, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The clock value makes each answer differ from the one before, so each fetch meets a
        // changed page.
        std::string body = "<p>" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "</p>";
        std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~SlowPage() {
    // The order matters: stop is set first, then shutdown wakes the thread out of accept, which
    // fails and ends the loop; join would otherwise wait for a connection that never comes.
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
};

void BM_LockWaitDuringWatchedFetch(benchmark::State& state) {
  auto services = workspace("lock");
  services->fetch.allow_loopback = true;
  SlowPage page;
  {
    // Slots run from 08:00 in steps of 15 minutes, so 09:00, four steps on, is one of them. The
    // agent named here is written by the loop before the first tick.
    auto guard = store::lock_workspace(services->requests->store);
    (void)store::write_entity(guard->store(), "settings",
                              json{{"id", "schedule:w"}, {"kind", "schedule"}, {"enabled", true}, {"watch", true},
                                   {"time", "08:00"}, {"until", "18:00"}, {"everyMinutes", 15}, {"days", {5}},
                                   {"agentId", "missing"},
                                   {"watchUrls", {"http://127.0.0.1:" + std::to_string(page.port) + "/"}}});
  }
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto guard = store::lock_workspace(services->requests->store);
      auto s = store::read_entity(guard->store(), "settings", "schedule:w");
      json r = **s;
      // Clears what the tick before may have left, so that the same schedule can fire again at the
      // same clock time.
      r["lastRunAt"] = nullptr;
      r["dispatchId"] = nullptr;
      (void)store::write_entity(guard->store(), "settings", r);
      (void)store::write_entity(guard->store(), "accounts", json{{"id", "acc"}, {"method", "codex"}, {"provider", "openai"}});
      (void)store::write_entity(guard->store(), "agents", json{{"id", "missing"}, {"name", "A"}, {"accountId", "acc"}});
    }
    state.ResumeTiming();
    std::atomic<bool> done{false};
    // Takes and drops the lock over and over while the tick runs. A lock held across the 400 ms
    // fetch would show up as a wait of nearly that length.
    std::thread probe([&] {
      while (!done) {
        auto start = std::chrono::steady_clock::now();
        { auto guard = store::lock_workspace(services->requests->store); }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A plain double is enough: only the probe writes it while it runs, and the main thread
        // reads it after join.
        longest_ms = std::max(longest_ms, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto fired = schedules::run_schedule_tick(*services, {"2025-06-13", 5, 9 * 60});
    if (!fired || fired->size() != 1) state.SkipWithError("the watch schedule did not fire");
    done = true;
    probe.join();
  }
  state.counters["longest_lock_wait_ms"] = longest_ms;
}
BENCHMARK(BM_LockWaitDuringWatchedFetch)->Unit(benchmark::kMillisecond)->Iterations(3);

// 20,000 tasks in 2,000 conversations, every fifth one started by a schedule.
void write_twenty_thousand_tasks(store::WorkspaceStore& store) {
  (void)store::with_transaction(store, [&]() -> velmar::Result<void> {
    for (int i = 0; i < 20'000; ++i) {
      json task = {{"id", "task-" + std::to_string(i)}, {"status", "completed"}, {"createdAt", 1'749'990'000 + i},
                   {"finishedAt", 1'749'990'000 + i}, {"agentId", "a"}, {"prompt", "Look at the numbers"},
                   {"output", "Done."}, {"conversationId", "chat-" + std::to_string(i % 2'000)}};
      // 2,000 is a multiple of 5, so a conversation is either scheduled throughout or not at all:
      // chat-5 holds tasks 5, 2005, 4005 and so on, all of schedule:5. That gives 400 scheduled
      // conversations out of 2,000.
      if (i % 5 == 0) task["scheduleId"] = "schedule:" + std::to_string(i % 50);
      (void)store::write_entity(store, "tasks", task);
    }
    return {};
  });
}

void BM_BackgroundConversationsOverTwentyThousandTasks(benchmark::State& state) {
  auto services = workspace("background");
  auto guard = store::lock_workspace(services->requests->store);
  write_twenty_thousand_tasks(guard->store());
  for (auto _ : state) {
    auto set = schedules::collect_background_conversation_ids(guard->store());
    if (!set) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_BackgroundConversationsOverTwentyThousandTasks)->Unit(benchmark::kMillisecond);

void BM_ActivityBriefingOverTwentyThousandTasks(benchmark::State& state) {
  auto services = workspace("briefing");
  auto guard = store::lock_workspace(services->requests->store);
  write_twenty_thousand_tasks(guard->store());
  const json agent = {{"id", "a"}, {"name", "Agent"}};
  for (auto _ : state) {
    // The range starts at the creation time of the first task, so no task is older than it, and
    // all belong to agent a.
    auto briefing = schedules::build_activity_briefing(guard->store(), 1'749'990'000, agent);
    if (!briefing) state.SkipWithError("briefing failed");
    benchmark::DoNotOptimize(briefing);
  }
}
BENCHMARK(BM_ActivityBriefingOverTwentyThousandTasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
