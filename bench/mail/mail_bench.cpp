// Listing and summarising a mailbox of 10,000 messages on a real dovecot over
// loopback TLS: the list tool's operation (search, 30 newest headers), and
// every header of the inbox fetched and turned into summary lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "dovecot_fixture.h"
#include "mail/imap_session.h"
#include "mail/mail_operations.h"
#include "mail/mail_text.h"
#include "support/bench_main.h"

namespace {

using velmar::testing::Dovecot;

constexpr int kMessages = 10'000;

// The server lives in a function-local static, so the first caller pays for filling it and both
// benchmarks share it. A failed start is kept as null and not tried again. The static owns the
// server, so callers must not delete the pointer.
Dovecot* mailbox() {
  static std::unique_ptr<Dovecot> server = [] {
    auto d = Dovecot::start();
    if (!d) return d;
    d->add_user("bench@example.com", "pw", {"Drafts"});
    for (int i = 0; i < kMessages; ++i) {
      // The remainder gives 97 senders: message 100 comes from Sender 3. The last argument is
      // false for 0, 3, 6 and so on, 3,334 of the 10,000.
      d->add_message("bench@example.com",
                     velmar::testing::mail_message("Sender " + std::to_string(i % 97) + " <s@example.com>",
                                                   "Weekly report number " + std::to_string(i),
                                                   std::string(800, 'x') + "\r\n"),
                     i % 3 != 0);
    }
    // Dovecot indexes the Maildir on first use; that is not what is measured.
    (void)velmar::mail::check_mailbox_status(d->credentials("bench@example.com", "pw"));
    return d;
  }();
  return server.get();
}

void BM_ListMailNewest30(benchmark::State& state) {
  Dovecot* d = mailbox();
  if (!d) return state.SkipWithError("dovecot is not installed");
  auto creds = d->credentials("bench@example.com", "pw");
  for (auto _ : state) {
    auto listed = velmar::mail::list_mailbox_messages(creds, nlohmann::json::object());
    if (!listed) return state.SkipWithError(listed.error().message.c_str());
    benchmark::DoNotOptimize(listed->size());
  }
}
BENCHMARK(BM_ListMailNewest30)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SummariseWholeInbox(benchmark::State& state) {
  Dovecot* d = mailbox();
  if (!d) return state.SkipWithError("dovecot is not installed");
  auto creds = d->credentials("bench@example.com", "pw");
  size_t lines = 0;
  for (auto _ : state) {
    // The deadline is a point in time, so it is taken anew for every session. Connecting and
    // logging out are part of the measured time.
    auto session =
        velmar::mail::connect_imap_mailbox(creds, std::chrono::steady_clock::now() + std::chrono::seconds(90));
    if (!session) return state.SkipWithError(session.error().message.c_str());
    auto uids = session->uid_search("ALL");
    if (!uids) return state.SkipWithError("search failed");
    // In IMAP the PEEK form leaves the Seen flag unset, so one pass does not change the mailbox
    // for the next.
    auto fetched = session->fetch(*uids, "BODY.PEEK[HEADER]");
    if (!fetched) return state.SkipWithError("fetch failed");
    // Starting from zero in each pass keeps the count at one inbox, not the sum of all passes.
    lines = 0;
    for (const auto& m : *fetched) lines += velmar::mail::format_mail_summary_line(m.uid, m.bytes).size() > 0;
    session->logout();
  }
  state.counters["messages"] = static_cast<double>(lines);
  // Lines from the last pass times the passes gives the total, 30,000 for three passes over 10,000
  // messages; kIsRate has the library divide it by time.
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(lines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SummariseWholeInbox)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return velmar::bench::run_benchmarks_then_remove(argc, argv, [] { return std::filesystem::path(); });
}
