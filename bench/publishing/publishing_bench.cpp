// Publishing's waits, each beside its anchor in the same run: planning over
// 10,000 posts and 50 channels against the plain listing of the same
// records, and the media digest of 640 MiB of post media against sha256sum
// of the same files, and a 512 MiB video sent to TikTok's inbox through a
// loopback stand-in against curl uploading the same file to the same
// stand-in, with the peak memory of each (it must stay flat, whatever the
// file's size). Compare the ratios, not the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/bench_main.h"
#include "support/peak_memory.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "publishing/driver.h"
#include "publishing/post_media.h"
#include "publishing/sender.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path scratch() { return fs::temp_directory_path() / ("velmar-publishing-bench-" + std::to_string(::getpid())); }

// A sealed workspace with 50 channels and 10,000 posts of all statuses.
std::optional<velmar::store::WorkspaceStoreHandle> workspace(benchmark::State& state) {
  const fs::path dir = scratch() / "plan";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  auto opened = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return std::nullopt;
  }
  auto handle = velmar::store::make_workspace_handle(std::move(*opened));
  auto locked = velmar::store::lock_workspace(handle);
  auto& s = locked->store();
  (void)s.exec("BEGIN");
  for (int c = 0; c < 50; ++c)
    (void)velmar::store::write_entity(s, velmar::store::EntityKind::settings,
                                      {{"id", "publish-channel:c" + std::to_string(c)}, {"kind", "publish-channel"},
                                       {"name", "Channel"}, {"platform", "discord"}, {"enabled", true},
                                       {"mode", "auto"}, {"dailyLimit", 10}, {"sendTime", "09:30"},
                                       {"credentials", {{"webhook", "https://discord.com/api/webhooks/1/x"}}}});
  const char* statuses[] = {"draft", "approved", "sent", "failed", "rejected"};
  for (int p = 0; p < 10'000; ++p)
    (void)velmar::store::write_entity(s, velmar::store::EntityKind::attachments,
                                      {{"id", "post-" + std::to_string(p)}, {"kind", "post"},
                                       {"channelId", "publish-channel:c" + std::to_string(p % 50)},
                                       {"status", statuses[p % 5]}, {"text", std::string(200, 'x')},
                                       {"at", 1'799'000'000 + p}, {"sentAt", 1'799'050'000 + p},
                                       {"media", json::array()}, {"mediaDigest", ""}, {"createdAt", p}});
  (void)s.exec("COMMIT");
  return handle;
}

void BM_Plan10000Posts50Channels(benchmark::State& state) {
  auto handle = workspace(state);
  if (!handle) return;
  for (auto _ : state) {
    auto locked = velmar::store::lock_workspace(*handle);
    benchmark::DoNotOptimize(velmar::publishing::plan_due_posts(locked->store(), 1'799'100'000));
  }
}

void BM_Plan10000Posts50Channels_ListingAnchor(benchmark::State& state) {
  auto handle = workspace(state);
  if (!handle) return;
  for (auto _ : state) {
    auto locked = velmar::store::lock_workspace(*handle);
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::attachments));
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::settings));
  }
}

// 640 MiB in the two files the limits allow (512 + 128 MiB), written with
// real bytes so that neither side reads holes.
std::vector<std::string> media_files(benchmark::State& state) {
  const fs::path dir = scratch() / "media";
  fs::create_directories(dir);
  std::vector<std::string> paths{(dir / "a.mp4").string(), (dir / "b.mp4").string()};
  const uint64_t sizes[] = {velmar::publishing::kMaxMediaFileBytes, 128ull << 20};
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  for (int f = 0; f < 2; ++f) {
    if (fs::exists(paths[f]) && fs::file_size(paths[f]) == sizes[f]) continue;
    const int fd = ::open(paths[f].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (uint64_t written = 0; fd >= 0 && written < sizes[f]; written += block.size())
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    if (fd < 0 || ::close(fd) != 0 || fs::file_size(paths[f]) != sizes[f]) state.SkipWithError("cannot write the media files");
  }
  return paths;
}

void BM_HashPostMedia640MiB(benchmark::State& state) {
  auto paths = media_files(state);
  for (auto _ : state) benchmark::DoNotOptimize(velmar::publishing::compute_post_media_digest(paths));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (640ll << 20));
}

void BM_HashPostMedia640MiB_Sha256sumAnchor(benchmark::State& state) {
  auto paths = media_files(state);
  velmar::platform::ProcessSpec spec;
  spec.program = "sha256sum";
  spec.args = paths;
  spec.timeout = std::chrono::minutes(5);
  for (auto _ : state) benchmark::DoNotOptimize(velmar::platform::run_process(spec));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (640ll << 20));
}

// TikTok's token endpoint, inbox initialisation and upload host on one
// loopback port, in a child so that its buffers are not counted here. It
// reads every body and keeps none of it.
constexpr const char* kTikTokStandIn = R"(import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    def answer(self, status, body=b''):
        self.send_response(status)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def drain(self):
        left = int(self.headers.get('Content-Length', '0'))
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk: break
            left -= len(chunk)
    def do_POST(self):
        self.drain()
        if self.path == '/v2/oauth/token/':
            self.answer(200, b'{"access_token":"act.1","refresh_token":"rft.1","expires_in":86400}')
        else:
            self.answer(200, b'{"data":{"upload_url":"https://open-upload.tiktokapis.com/upload/?upload_id=1"}}')
    def do_PUT(self):
        self.drain()
        self.answer(201)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

struct TikTokStandIn {
  velmar::platform::ChildProcess child;
  int port = 0;
  std::string ca_file;
};

std::optional<TikTokStandIn> tiktok_stand_in(benchmark::State& state) {
  const fs::path dir = scratch() / "tiktok";
  fs::create_directories(dir);
  velmar::platform::ProcessSpec certificate;
  certificate.program = "openssl";
  certificate.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                      "-addext", "subjectAltName=DNS:open.tiktokapis.com,DNS:open-upload.tiktokapis.com",
                      "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
  if (auto made = velmar::platform::run_process(certificate); !made || !made->succeeded()) {
    state.SkipWithError("cannot make the stand-in's certificate");
    return std::nullopt;
  }
  velmar::platform::ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", kTikTokStandIn, (dir / "cert.pem").string(), (dir / "key.pem").string()};
  auto child = velmar::platform::spawn_process(spec);
  if (!child) {
    state.SkipWithError(child.error().message.c_str());
    return std::nullopt;
  }
  // The port line is the stand-in's word that it listens.
  std::string line;
  char c = 0;
  while (line.size() < 16 && ::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  TikTokStandIn out{std::move(*child), std::atoi(line.c_str()), (dir / "cert.pem").string()};
  if (out.port <= 0) {
    state.SkipWithError("the TikTok stand-in did not start");
    return std::nullopt;
  }
  return out;
}

void BM_SendTikTokVideo512MiB(benchmark::State& state) {
  const std::string video = media_files(state)[0];
  auto stand_in = tiktok_stand_in(state);
  auto handle = workspace(state);
  if (!stand_in || !handle) return;
  const json channel = {{"id", "publish-channel:tt"}, {"kind", "publish-channel"}, {"name", "Clips"},
                        {"platform", "tiktok"}, {"enabled", true}, {"mode", "approve"}, {"dailyLimit", 1},
                        {"credentials", {{"clientKey", "k"}, {"clientSecret", "s"}, {"refreshToken", "r"}}}};
  {
    auto locked = velmar::store::lock_workspace(*handle);
    (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::settings, channel);
  }
  auto sender = velmar::publishing::platform_sender({"127.0.0.1", stand_in->port, stand_in->ca_file}, *handle);
  const json post = {{"id", "p"}, {"text", "clip"}};
  const double baseline = velmar::bench::reset_peak();
  for (auto _ : state) {
    auto media = velmar::publishing::open_post_media({video});
    if (!media) {
      state.SkipWithError(media.error().message.c_str());
      break;
    }
    json stored;
    {
      auto locked = velmar::store::lock_workspace(*handle);
      stored = **velmar::store::read_entity(locked->store(), velmar::store::EntityKind::settings, "publish-channel:tt");
    }
    auto sent = sender->send(velmar::publishing::PostToSend{stored, post, *media});
    if (!sent) {
      state.SkipWithError(sent.error().message.c_str());
      break;
    }
  }
  state.counters["peakMiB"] = velmar::bench::peak_growth_mib(baseline);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(velmar::publishing::kMaxMediaFileBytes));
}

void BM_SendTikTokVideo512MiB_CurlAnchor(benchmark::State& state) {
  const std::string video = media_files(state)[0];
  auto stand_in = tiktok_stand_in(state);
  if (!stand_in) return;
  double peak = 0;
  for (auto _ : state) {
    const std::vector<std::string> curl = {
        "curl", "-sS", "-o", "/dev/null", "-T", video, "-H", "Content-Type: video/mp4", "--cacert", stand_in->ca_file,
        "--connect-to", "open-upload.tiktokapis.com:443:127.0.0.1:" + std::to_string(stand_in->port),
        "https://open-upload.tiktokapis.com/upload/?upload_id=1"};
    if (!velmar::bench::run_with_child_peak(state, curl, peak)) break;
  }
  state.counters["peakMiB"] = peak;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(velmar::publishing::kMaxMediaFileBytes));
}

}  // namespace

BENCHMARK(BM_Plan10000Posts50Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plan10000Posts50Channels_ListingAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashPostMedia640MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HashPostMedia640MiB_Sha256sumAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SendTikTokVideo512MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SendTikTokVideo512MiB_CurlAnchor)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
