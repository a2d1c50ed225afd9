// The speech engine's own cost: a transcription on the tiny model through our
// path beside whisper.cpp's own program on the same model and audio (the
// difference is our overhead), and the decoding and resampling of recordings
// of 10 and 60 minutes (time and peak memory, which must stay flat in the
// recording's length).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "speech/recording.h"
#include "speech/speech_engine.h"
#include "tiny_model.h"

namespace {
namespace fs = std::filesystem;
using namespace velmar::speech;

fs::path bench_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("velmar-speech-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Peak resident memory of this process so far, in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Ten seconds of a voiced tone with pauses, as 16 kHz samples and as WAV.
std::vector<float> speechlike() {
  std::vector<float> s(160'000);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = (i % 16'000 < 11'000) ? 0.3f * std::sin(0.07f * static_cast<float>(i)) : 0.0f;
  return s;
}

fs::path speechlike_wav() {
  fs::path wav = bench_dir() / "speech.wav";
  if (fs::exists(wav)) return wav;
  auto samples = speechlike();
  std::string data;
  for (float f : samples) {
    auto v = static_cast<int16_t>(f * 32767.0f);
    data += std::string{char(v & 0xff), char((v >> 8) & 0xff)};
  }
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::ofstream out(wav, std::ios::binary);
  out << "RIFF" << u32(36 + static_cast<uint32_t>(data.size())) << "WAVEfmt " << u32(16) << std::string("\1\0\1\0", 4)
      << u32(16'000) << u32(32'000) << std::string("\2\0\x10\0", 4) << "data" << u32(static_cast<uint32_t>(data.size()))
      << data;
  return wav;
}

fs::path tiny_model() {
  fs::path model = bench_dir() / "tiny.bin";
  if (!fs::exists(model)) velmar::speech::testing::write_tiny_model(model);
  return model;
}

void BM_TranscribeTinyModel_Velmar(benchmark::State& state) {
  auto engine = std::make_shared<SpeechEngine>(whisper_backend());
  const auto samples = speechlike();
  const fs::path model = tiny_model();
  if (!engine->transcribe(model, samples, "en")) state.SkipWithError("the tiny model did not load");  // loaded once, as kept
  for (auto _ : state) benchmark::DoNotOptimize(engine->transcribe(model, samples, "en"));
  state.counters["real_time_factor"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// whisper.cpp's program, greedy with one candidate and with timestamps as
// ours is; it starts and loads the model on every call, which on the tiny
// model takes a few milliseconds next to the recognition. The tiny model's
// zero weights make whisper.cpp fall back to sampling at higher
// temperatures, so single runs vary: compare medians of several runs.
void BM_TranscribeTinyModel_WhisperCli(benchmark::State& state) {
  const std::string command = std::string(VELMAR_WHISPER_CLI) + " -m " + quoted(tiny_model()) + " -f " +
                              quoted(speechlike_wav()) + " -l en -t 8 -bs 1 -bo 1 -np >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("whisper-cli failed");
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A recogniser that answers at once: what is left is decoding and resampling.
class NoRecogniser : public SpeechBackend {
 public:
  velmar::Result<std::shared_ptr<SpeechModel>> load(const fs::path&) override {
    return std::make_shared<SpeechModel>();
  }
  velmar::Result<std::string> recognise(SpeechModel&, std::span<const float>, const std::optional<std::string>&,
                                        int) override {
    return std::string();
  }
};

void BM_DecodeAndResampleRecording(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  fs::path mp3 = bench_dir() / ("tone-" + std::to_string(minutes) + ".mp3");
  std::string make = "ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=220:sample_rate=44100:duration=" +
                     std::to_string(minutes * 60) + "' -ac 2 -b:a 64k " + quoted(mp3) + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the recording");
    return;
  }
  fs::path model = bench_dir() / "speech" / std::string(kSpeechModelFile);
  auto engine = std::make_shared<SpeechEngine>(std::make_shared<NoRecogniser>());
  RecordingState recording;
  RecordingServices services{bench_dir(), bench_dir() / "workspace", engine.get(), &recording, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(transcribe_recording_file(mp3.string(), model, "en", services));
  state.counters["audio_seconds_per_second"] = benchmark::Counter(
      minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

// Wall time on both sides: the program's work is in a child process.
BENCHMARK(BM_TranscribeTinyModel_Velmar)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_TranscribeTinyModel_WhisperCli)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
// 10 minutes first: the peak memory of the hour must not be above it by more
// than the pieces' fixed size.
BENCHMARK(BM_DecodeAndResampleRecording)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
