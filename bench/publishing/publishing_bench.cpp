// Publishing's waits, each beside its anchor in the same run: planning over
// 10,000 posts and 50 channels against the plain listing of the same
// records, and the media digest of 640 MiB of post media against sha256sum
// of the same files, and a 512 MiB video sent to TikTok's inbox and as an X
// post through a loopback stand-in against curl uploading the same file to
// the same stand-in, with the peak memory of each (it must stay flat,
// whatever the file's size). Compare the ratios, not the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>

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

// The process id keeps runs that overlap apart, while every call within one process gives the same
// path, so the benchmarks share one directory tree and main can hand over this function instead of
// a stored path.
fs::path scratch() { return fs::temp_directory_path() / ("velmar-publishing-bench-" + std::to_string(::getpid())); }

// A sealed workspace with 50 channels and 10,000 posts of all statuses.
std::optional<velmar::store::WorkspaceStoreHandle> workspace(benchmark::State& state) {
  // The library may call a benchmark function more than once while it settles on an iteration
  // count, so the directory is emptied first. Otherwise a later call would open the store an
  // earlier one had filled.
  const fs::path dir = scratch() / "plan";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  // The variable set above now names a key file in the fresh directory. A data key still cached
  // from an earlier call would belong to the files just deleted, so the cache is dropped before
  // the store opens.
  velmar::store::reset_data_key_cache_for_tests();
  auto opened = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return std::nullopt;
  }
  auto handle = velmar::store::make_workspace_handle(std::move(*opened));
  auto locked = velmar::store::lock_workspace(handle);
  // This reference is good only while `locked` lives, which is until the function returns. The
  // lock therefore covers the whole fill.
  auto& s = locked->store();
  (void)s.exec("BEGIN");
  // The BEGIN above and the COMMIT after the posts put all 10,050 writes into one transaction.
  // Without them SQLite would commit each write on its own and the setup would take far longer.
  for (int c = 0; c < 50; ++c)
    (void)velmar::store::write_entity(s, velmar::store::EntityKind::settings,
                                      {{"id", "publish-channel:c" + std::to_string(c)}, {"kind", "publish-channel"},
                                       {"name", "Channel"}, {"platform", "discord"}, {"enabled", true},
                                       {"mode", "auto"}, {"dailyLimit", 10}, {"sendTime", "09:30"},
                                       {"credentials", {{"webhook", "https://discord.com/api/webhooks/1/x"}}}});
  const char* statuses[] = {"draft", "approved", "sent", "failed", "rejected"};
  // Each channel gets 200 posts and each status 2,000. As 5 divides 50, the posts of one channel
  // share one status: channel 7 gets posts 7, 57, 107 and so on, for which p % 5 is 2, "sent".
  // Changing either modulus changes this mix, and with it the work that planning does.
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

// The workspace is built before the loop, so its cost stays out of the timing. When it cannot be
// built, the state already carries the error and returning is enough.
void BM_Plan10000Posts50Channels(benchmark::State& state) {
  auto handle = workspace(state);
  if (!handle) return;
  for (auto _ : state) {
    // Taken inside the timed loop, here and in the anchor alike, so that the cost of locking
    // weighs on both sides of the ratio.
    auto locked = velmar::store::lock_workspace(*handle);
    // The planning time lies after every `at` (the last is 1,799,009,999) and every `sentAt` (the
    // last is 1,799,059,999), so no post in the workspace lies in the future.
    benchmark::DoNotOptimize(velmar::publishing::plan_due_posts(locked->store(), 1'799'100'000));
  }
}

void BM_Plan10000Posts50Channels_ListingAnchor(benchmark::State& state) {
  auto handle = workspace(state);
  if (!handle) return;
  for (auto _ : state) {
    auto locked = velmar::store::lock_workspace(*handle);
    // Posts are stored as attachments and channels as settings, so these two listings together
    // read the 10,050 records that the workspace holds.
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::attachments));
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::settings));
  }
}

// 640 MiB in the two files the limits allow (512 + 128 MiB), written with
// real bytes so that neither side reads holes.
std::vector<std::string> media_files(benchmark::State& state) {
  // Unlike the plan directory, this one is not emptied: the files made by the first benchmark that
  // needs them serve the later ones too.
  const fs::path dir = scratch() / "media";
  fs::create_directories(dir);
  std::vector<std::string> paths{(dir / "a.mp4").string(), (dir / "b.mp4").string()};
  // The throughput figures below count 640 MiB per pass as a literal, so these two sizes must go
  // on adding up to it. Both must also be whole multiples of the 1 MiB block, or the files would
  // end up longer than asked for.
  const uint64_t sizes[] = {velmar::publishing::kMaxMediaFileBytes, 128ull << 20};
  std::string block(1 << 20, '\0');
  // Gives the bytes 7, 38, 69 and so on, cut to eight bits. As 31 is odd, the pattern runs through
  // all 256 byte values before it repeats.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  for (int f = 0; f < 2; ++f) {
    // Only a file of exactly the right size is reused. One cut short by a failed write has another
    // size, and is truncated and written again.
    if (fs::exists(paths[f]) && fs::file_size(paths[f]) == sizes[f]) continue;
    const int fd = ::open(paths[f].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed open skips the loop and a short write leaves it. Neither is reported here, as the
    // check below catches both.
    for (uint64_t written = 0; fd >= 0 && written < sizes[f]; written += block.size())
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    // The order of the tests matters: a descriptor that never opened is not closed, and the size
    // is read only after a clean close. The paths are returned even on failure, since a state
    // marked as skipped runs no iteration of the callers' loops.
    if (fd < 0 || ::close(fd) != 0 || fs::file_size(paths[f]) != sizes[f]) state.SkipWithError("cannot write the media files");
  }
  return paths;
}

void BM_HashPostMedia640MiB(benchmark::State& state) {
  auto paths = media_files(state);
  for (auto _ : state) benchmark::DoNotOptimize(velmar::publishing::compute_post_media_digest(paths));
  // Three iterations count as 1,920 MiB, from which the library works out the bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (640ll << 20));
}

void BM_HashPostMedia640MiB_Sha256sumAnchor(benchmark::State& state) {
  auto paths = media_files(state);
  velmar::platform::ProcessSpec spec;
  spec.program = "sha256sum";
  // Both files go to a single sha256sum process, so each iteration pays for one process start
  // beside the hashing.
  spec.args = paths;
  spec.timeout = std::chrono::minutes(5);
  for (auto _ : state) benchmark::DoNotOptimize(velmar::platform::run_process(spec));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (640ll << 20));
}

// TikTok's token endpoint, inbox initialisation and upload host, and X's
// media upload and post endpoints, on one loopback port, in a child so that
// its buffers are not counted here. It reads every body and keeps none of it.
constexpr const char* kPlatformStandIn = R"(import http.server, ssl, sys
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
        if self.path.startswith('/2/media/upload/') and self.path.endswith('/append'):
            self.answer(204)
        elif self.path.startswith('/2/media/upload/'):
            self.answer(200, b'{"data":{"id":"v1"}}')
        elif self.path == '/2/tweets':
            self.answer(201, b'{"data":{"id":"1"}}')
        elif self.path == '/v2/oauth/token/':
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

struct PlatformStandIn {
  velmar::platform::ChildProcess child;
  int port = 0;
  std::string ca_file;
};

// Makes a certificate, starts the server with it and waits for its port. On each failure it marks
// the state as skipped and returns nothing, so callers only have to return.
std::optional<PlatformStandIn> platform_stand_in(benchmark::State& state) {
  const fs::path dir = scratch() / "platforms";
  fs::create_directories(dir);
  velmar::platform::ProcessSpec certificate;
  certificate.program = "openssl";
  // The alternative names are the real host names, because clients still ask for those while their
  // connections go to the loopback address. A host missing here would fail the TLS name check.
  // `-nodes` leaves the key without a passphrase, so the server can load it unattended.
  certificate.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                      "-addext", "subjectAltName=DNS:open.tiktokapis.com,DNS:open-upload.tiktokapis.com,DNS:api.x.com",
                      "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
  if (auto made = velmar::platform::run_process(certificate); !made || !made->succeeded()) {
    state.SkipWithError("cannot make the stand-in's certificate");
    return std::nullopt;
  }
  velmar::platform::ProcessSpec spec;
  spec.program = "python3";
  // With `-c`, Python puts the arguments after the script at sys.argv[1] and onwards: the
  // certificate first, then the key, in the order the script loads them.
  spec.args = {"-c", kPlatformStandIn, (dir / "cert.pem").string(), (dir / "key.pem").string()};
  auto child = velmar::platform::spawn_process(spec);
  if (!child) {
    state.SkipWithError(child.error().message.c_str());
    return std::nullopt;
  }
  // The port line is the stand-in's word that it listens.
  std::string line;
  // Read byte by byte up to the newline, 16 characters at most. If the child exits before it
  // prints, the read meets the end of the pipe and the line stays empty.
  char c = 0;
  while (line.size() < 16 && ::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  PlatformStandIn out{std::move(*child), std::atoi(line.c_str()), (dir / "cert.pem").string()};
  // atoi gives 0 for an empty line or one that does not start with a number, so a server that
  // failed to start ends here. The line "43817" gives port 43817.
  if (out.port <= 0) {
    state.SkipWithError("the platform stand-in did not start");
    return std::nullopt;
  }
  return out;
}

// Sends the video as one post per iteration; `channel` gives the channel's
// record as it stands before each send.
void send_video_posts(benchmark::State& state, velmar::publishing::PostSender& sender, const std::string& video,
                      const std::function<json()>& channel) {
  const json post = {{"id", "p"}, {"text", "clip"}};
  const double baseline = velmar::bench::reset_peak();
  for (auto _ : state) {
    // Opened anew for each post, within the timing, so every iteration covers the whole way from
    // path to sent post.
    auto media = velmar::publishing::open_post_media({video});
    if (!media) {
      state.SkipWithError(media.error().message.c_str());
      break;
    }
    // The callback has returned, and released any lock it took, before the send begins. The record
    // stays in a local so that it outlives the send.
    const json record = channel();
    auto sent = sender.send(velmar::publishing::PostToSend{record, post, *media});
    if (!sent) {
      state.SkipWithError(sent.error().message.c_str());
      break;
    }
  }
  state.counters["peakMiB"] = velmar::bench::peak_growth_mib(baseline);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(velmar::publishing::kMaxMediaFileBytes));
}

// curl sending the video to the stand-in once per iteration, with `upload`
// (the request's own arguments, made for the stand-in's port) after the
// common ones.
void curl_uploads(benchmark::State& state, const std::function<std::vector<std::string>(const std::string& video, int port)>& upload) {
  // The first of the two files is the 512 MiB one, which matches the size used for the throughput
  // below.
  const std::string video = media_files(state)[0];
  auto stand_in = platform_stand_in(state);
  if (!stand_in) return;
  double peak = 0;
  for (auto _ : state) {
    std::vector<std::string> curl = {"curl", "-sS", "-f", "-o", "/dev/null", "--cacert", stand_in->ca_file};
    std::ranges::move(upload(video, stand_in->port), std::back_inserter(curl));
    // The peak is that of the curl child, not of this process, and is carried across iterations in
    // `peak`.
    if (!velmar::bench::run_with_child_peak(state, curl, peak)) break;
  }
  state.counters["peakMiB"] = peak;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(velmar::publishing::kMaxMediaFileBytes));
}

void BM_SendTikTokVideo512MiB(benchmark::State& state) {
  const std::string video = media_files(state)[0];
  auto stand_in = platform_stand_in(state);
  auto handle = workspace(state);
  if (!stand_in || !handle) return;
  const json channel = {{"id", "publish-channel:tt"}, {"kind", "publish-channel"}, {"name", "Clips"},
                        {"platform", "tiktok"}, {"enabled", true}, {"mode", "approve"}, {"dailyLimit", 1},
                        {"credentials", {{"clientKey", "k"}, {"clientSecret", "s"}, {"refreshToken", "r"}}}};
  {
    // The block ends this lock before the sends start, as the callback below locks the same
    // workspace for each of them.
    auto locked = velmar::store::lock_workspace(*handle);
    (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::settings, channel);
  }
  auto sender = velmar::publishing::platform_sender({"127.0.0.1", stand_in->port, stand_in->ca_file}, *handle);
  // Read back each time: the sender keeps the channel's cached token there.
  send_video_posts(state, *sender, video, [&] {
    auto locked = velmar::store::lock_workspace(*handle);
    // The outer dereference takes the call's result and the inner one the record. Both rely on the
    // write above having stored the channel under this id.
    return **velmar::store::read_entity(locked->store(), velmar::store::EntityKind::settings, "publish-channel:tt");
  });
}

void BM_SendTikTokVideo512MiB_CurlAnchor(benchmark::State& state) {
  curl_uploads(state, [](const std::string& video, int port) -> std::vector<std::string> {
    return {"-T", video, "-H", "Content-Type: video/mp4", "--connect-to",
            "open-upload.tiktokapis.com:443:127.0.0.1:" + std::to_string(port),
            "https://open-upload.tiktokapis.com/upload/?upload_id=1"};
  });
}

// The video goes up in 4 MiB appends, then the post names it.
void BM_SendXVideo512MiB(benchmark::State& state) {
  const std::string video = media_files(state)[0];
  auto stand_in = platform_stand_in(state);
  if (!stand_in) return;
  const json channel = {{"id", "publish-channel:x"}, {"kind", "publish-channel"}, {"name", "Posts"},
                        {"platform", "x"}, {"enabled", true}, {"mode", "approve"}, {"dailyLimit", 1},
                        {"credentials", {{"apiKey", "k"}, {"apiSecret", "s"}, {"accessToken", "t"}, {"accessSecret", "a"}}}};
  auto sender = velmar::publishing::platform_sender({"127.0.0.1", stand_in->port, stand_in->ca_file});
  // This sender is made without a workspace, so nothing is read back: each send gets the same
  // record.
  send_video_posts(state, *sender, video, [&] { return channel; });
}

// The whole file as one multipart append.
void BM_SendXVideo512MiB_CurlAnchor(benchmark::State& state) {
  curl_uploads(state, [](const std::string& video, int port) -> std::vector<std::string> {
    return {"-F", "segment_index=0", "-F", "media=@" + video + ";type=video/mp4", "--connect-to",
            "api.x.com:443:127.0.0.1:" + std::to_string(port), "https://api.x.com/2/media/upload/v1/append"};
  });
}

}  // namespace

BENCHMARK(BM_Plan10000Posts50Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plan10000Posts50Channels_ListingAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashPostMedia640MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HashPostMedia640MiB_Sha256sumAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
// The count is fixed because each iteration moves 512 MiB. Real time is used because much of the
// wait is spent on sockets and in other processes, which this process's CPU time leaves out.
BENCHMARK(BM_SendTikTokVideo512MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SendTikTokVideo512MiB_CurlAnchor)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SendXVideo512MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SendXVideo512MiB_CurlAnchor)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
