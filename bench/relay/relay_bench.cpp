// Relay benchmarks, each beside its anchor in one run:
// - a sealed request and its answer through the loopback relay stand-in and
//   the computer's connection, beside the same request sent straight to the
//   phone server stand-in (the difference is what the relay path adds);
// - 17 messages of 2 MiB each held in reassembly, beside one message of the
//   same total size (counters: bytes held, resident memory grown).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

#include "phone_server_stand_in.h"
#include "relay/chunks.h"
#include "relay/connection.h"
#include "relay/envelope.h"
#include "relay/forwarding.h"
#include "relay/p256.h"
#include "relay/relay_base64.h"
#include "relay/relay_pairing.h"
#include "relay_stand_in.h"
#include "base/digest.h"
#include "store/data_key.h"

using namespace velmar;
using namespace velmar::relay;
using Json = nlohmann::json;

namespace {

Json request(const std::string& id) {
  return Json{{"id", id}, {"ts", static_cast<int64_t>(store::unix_now_secs()) * 1000}, {"m", "GET"},
              {"p", "/api/state"}, {"h", Json::object()}, {"b", ""}};
}

void DirectToPhoneServer(benchmark::State& state) {
  testing::PhoneServerStandIn server;
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(relay_answer_document(request(std::to_string(n++)), {server.port()}));
}
BENCHMARK(DirectToPhoneServer)->UseRealTime();

void ThroughTheRelay(benchmark::State& state) {
  testing::PhoneServerStandIn server;
  RelayPairing pairing{new_relay_pairing_record()};
  const std::string public_key = *relay_public_key(pairing);
  testing::RelayStandIn relay({pairing.pair(), sha256_hex(public_key), pairing.secret()});
  pairing.record["server"] = relay.address();
  RelayRuntimeState runtime;
  const uint64_t generation = runtime.next_generation();
  RelayLoopOptions options;
  options.state = &runtime;
  std::thread loop([&] { relay_reconnect_loop(pairing, generation, server.port(), options); });
  relay.wait_for([&] { return runtime.connected.load(); });

  RelaySecretKey phone{};
  do random_bytes(phone.data(), phone.size());
  while (!is_valid_p256_scalar(phone));
  const PhoneKey key =
      *hkdf_sha256_32(pairing.pair(), *p256_shared_x(phone, *relay_base64_decode(public_key)), kRelayKeyInfo);
  relay.inject(Json{{"t", "hello"}, {"c", "b"}, {"pub", relay_base64_encode(*p256_public_point(phone))}}.dump());
  size_t answered = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(n++);
    std::string nonce(12, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
    const std::string sealed = *seal_relay_text(key, kFromPhone, nonce, request(id).dump());
    relay.inject(Json{{"t", "msg"}, {"c", "b"}, {"d", id + ":0:1:" + sealed}}.dump());
    // One answer frame per request: wait for it and open it, as the phone does.
    relay.wait_for([&] { return relay.frames().size() >= answered + 2; });  // + the bundle-have
    ++answered;
    const Json frame = Json::parse(relay.frames().back());
    const std::string d = frame["d"];
    benchmark::DoNotOptimize(open_relay_text(key, kFromComputer, parse_chunk_line(d)->chunk));
  }
  runtime.next_generation();
  relay.drop();
  loop.join();
}
BENCHMARK(ThroughTheRelay)->UseRealTime();

long resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Reassembly(benchmark::State& state, size_t messages, size_t bytes_each) {
  const std::string chunk(kMaxChunkBytes, 'c');
  // One slot more than the chunks sent: every message is held whole and stays unfinished.
  const size_t chunks = (bytes_each + kMaxChunkBytes - 1) / kMaxChunkBytes;
  size_t held = 0;
  const long before = resident_kib();
  for (auto _ : state) {
    PartialMessages phone;
    for (size_t m = 0; m < messages; ++m)
      for (size_t i = 0; i < chunks; ++i)
        (void)phone.add(
            ChunkLine{"m" + std::to_string(m), i, chunks + 1, std::string_view(chunk).substr(0, bytes_each / chunks)});
    held = phone.held_bytes();
    benchmark::DoNotOptimize(phone);
  }
  state.counters["held_bytes"] = static_cast<double>(held);
  state.counters["max_rss_grown_kib"] = static_cast<double>(resident_kib() - before);
}
BENCHMARK_CAPTURE(Reassembly, SeventeenOfTwoMebibytes, 17, 2u << 20);
BENCHMARK_CAPTURE(Reassembly, OneOfThirtyFourMebibytes, 1, 34u << 20);

}  // namespace

BENCHMARK_MAIN();
