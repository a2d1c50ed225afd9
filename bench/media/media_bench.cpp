// The media library's waits, each beside its anchor in the same run: an
// import of 1,000 pictures against copying the same files with the
// standard library, the library page of 5,000 copies against the plain
// listing it filters, the audit of 200 pictures against decoding them once
// each, and a media tool call through the run's broker against the same
// call in process; a 60 s 1080p clip repurposed into three formats against
// the same engine command lines run by hand, and the silence scan of ten
// minutes of sound against the bare engine scan. Compare the ratios, not
// the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>

#include "files/reader_module.h"
#include "media/audit.h"
#include "media/engine_commands.h"
#include "media/engine_install.h"
#include "media/silence_cuts.h"
#include "media/video_jobs.h"
#include "media/library.h"
#include "media/media_server.h"
#include "media/media_tools.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/store.h"
#include "tools/run_broker.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::health::WorkspaceServices;

// The folder holds the key file and the database that the services work on. Nothing here removes
// it on destruction, so each benchmark that gets a Bench deletes the folder itself at its end.
struct Bench {
  fs::path dir;
  WorkspaceServices services;
};

// A fresh sealed workspace with project p1 and a run t1 that may use it.
std::optional<Bench> workspace(benchmark::State& state, const char* name) {
  // The process id and the benchmark's name keep parallel runs and different benchmarks out of one
  // another's folders. Whatever an earlier call under the same name left is removed first, so the
  // database starts empty.
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  // The key file variable has just been pointed into this folder. The cached key has to go before
  // the store is opened, or a key from an earlier benchmark's workspace could be used for this
  // one.
  velmar::store::reset_data_key_cache_for_tests();
  auto opened = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  // The error is reported on the state here, so callers that get nullopt just return.
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return std::nullopt;
  }
  Bench bench{dir, velmar::health::new_workspace_services(std::move(*opened), dir)};
  auto locked = velmar::store::lock_workspace(bench.services.store);
  (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::projects, {{"id", "p1"}, {"name", "Shop"}});
  (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::projects, {{"id", "p2"}, {"name", "Cafe"}});
  (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::tasks,
                                    {{"id", "t1"}, {"status", "running"}, {"mediaPreparation", true},
                                     {"projectId", "p1"}, {"mediaAssets", json::array()}});
  return bench;
}

// `count` small JPEGs of noise in `folder`.
std::vector<fs::path> pictures(const fs::path& folder, int count, int size) {
  (void)VIPS_INIT("velmar-bench");
  fs::create_directories(folder);
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i) {
    // The index is the seed, so the pictures differ from one another while a benchmark and its
    // anchor, asking for the same count and size, get the same ones. The noise is made as floating
    // point and is cast to 8 bits for the JPEG.
    auto image = vips::VImage::gaussnoise(size, size, vips::VImage::option()->set("seed", i)).cast(VIPS_FORMAT_UCHAR);
    out.push_back(folder / ("p" + std::to_string(i) + ".jpg"));
    image.write_to_file(out.back().c_str());
  }
  return out;
}

// Pictures are made once, before the loop. Each pass then starts from an empty library, and the
// emptying is kept out of the measured time.
void BM_Import1000Pictures(benchmark::State& state) {
  auto bench = workspace(state, "import");
  if (!bench) return;
  auto files = pictures(bench->dir / "source", 1000, 64);
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner braces give the workspace lock back before the clock resumes and the import
      // begins.
      auto locked = velmar::store::lock_workspace(bench->services.store);
      (void)locked->store().exec("DELETE FROM attachments");
    }
    // The records and the copied files are two halves of the library and are cleared together.
    // Without this, the second pass would start with 500 copies in each project, which is already
    // the limit.
    fs::remove_all(velmar::media::assets_folder(bench->dir));
    state.ResumeTiming();
    // A library holds 500 copies: half the pictures go to each project.
    for (size_t at = 0; at < files.size(); at += 20) {
      std::vector<std::string> batch;
      // The second condition guards a last batch shorter than 20. With 1,000 files there are 50
      // full batches: starts 0 to 480 go to p1 and 500 to 980 go to p2, 500 pictures each.
      for (size_t i = at; i < at + 20 && i < files.size(); ++i) batch.push_back(files[i].string());
      auto made = velmar::media::import_local_media_files(bench->services, at < 500 ? "p1" : "p2", batch);
      if (!made) {
        state.SkipWithError(made.error().message.c_str());
        break;
      }
    }
  }
  fs::remove_all(bench->dir);
}

// Uses the same count, size and seeds as the import, so both read the same pictures. The target
// folder is emptied outside the clock because copy_file fails when the target file exists.
void BM_Import1000Pictures_PlainCopyAnchor(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / "copy";
  auto files = pictures(dir / "source", 1000, 64);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir / "copies");
    fs::create_directories(dir / "copies");
    state.ResumeTiming();
    for (const fs::path& file : files) fs::copy_file(file, dir / "copies" / file.filename());
  }
  fs::remove_all(dir);
}

// Writes records straight into the store with no picture behind them, so it suits benchmarks that
// list and not those that read files. Every tenth record goes to p1: 500 of 5,000, or 10 of 100.
// Task t1 is then written again under its old id, now with the ids of all the records, those of p2
// included.
void fill_library(Bench& bench, int count) {
  auto locked = velmar::store::lock_workspace(bench.services.store);
  json granted = json::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = "media-" + std::to_string(i);
    (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::attachments,
                                      {{"id", id}, {"kind", "promotion-asset"}, {"projectId", i % 10 == 0 ? "p1" : "p2"},
                                       {"type", "image"}, {"bytes", 1000}, {"path", "/nowhere.jpg"}});
    granted.push_back(id);
  }
  (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::tasks,
                                    {{"id", "t1"}, {"status", "running"}, {"mediaPreparation", true},
                                     {"projectId", "p1"}, {"mediaAssets", granted}});
}

void BM_LibraryPageOf5000(benchmark::State& state) {
  auto bench = workspace(state, "page");
  if (!bench) return;
  fill_library(*bench, 5000);
  for (auto _ : state) {
    // Project p1 has 500 of the 5,000 records, so an offset of 400 with a limit of 50 asks for a
    // page deep in its list, not the first one.
    auto page = velmar::media::run_media_tool(bench->services, "t1", "list_media", {{"limit", 50}, {"offset", 400}});
    if (!page) state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page);
  }
  fs::remove_all(bench->dir);
}

void BM_LibraryPageOf5000_ListingAnchor(benchmark::State& state) {
  auto bench = workspace(state, "listing");
  if (!bench) return;
  fill_library(*bench, 5000);
  for (auto _ : state) {
    // The lock is taken inside the loop, so its cost counts as part of the listing. The listing
    // covers the records of both projects.
    auto locked = velmar::store::lock_workspace(bench->services.store);
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::attachments));
  }
  fs::remove_all(bench->dir);
}

void BM_Audit200Pictures(benchmark::State& state) {
  auto bench = workspace(state, "audit");
  if (!bench) return;
  auto files = pictures(bench->dir / "source", 200, 1024);
  // Copying into the library happens before the loop and is not measured. All 200 pictures go to
  // p1, the project that is audited.
  for (const fs::path& file : files) (void)velmar::media::copy_media_into_library(bench->services, "p1", file, std::nullopt);
  for (auto _ : state) {
    auto report = velmar::media::audit_picture_library(bench->services, "p1");
    if (!report) state.SkipWithError(report.error().message.c_str());
  }
  fs::remove_all(bench->dir);
}

// Needs no workspace: the pictures are read straight from the folder they were made in, with the
// same seeds and size as in the audit.
void BM_Audit200Pictures_DecodeAnchor(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / "decode";
  auto files = pictures(dir, 200, 1024);
  for (auto _ : state)
    for (const fs::path& file : files) benchmark::DoNotOptimize(velmar::files::read_picture_thumbnail(file));
  fs::remove_all(dir);
}

void BM_ToolCallThroughTheBroker(benchmark::State& state) {
  auto bench = workspace(state, "broker");
  if (!bench) return;
  fill_library(*bench, 100);
  // The broker is started once, before the loop, so the figure holds the calls over its socket and
  // not its start.
  auto broker = velmar::media::start_media_broker(bench->services, "t1");
  if (!broker) {
    state.SkipWithError(broker.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmar::tools::call_run_broker((*broker)->socket(), (*broker)->token(),
                                                            {{"tool", "list_media"}, {"arguments", {{"limit", 5}}}},
                                                            "unreachable", "silent"));
  }
  // This lets go of the broker held inside the result, before the workspace folder it serves is
  // deleted.
  broker->reset();
  fs::remove_all(bench->dir);
}

// The library size, tool and arguments match the broker benchmark, so the gap between the two
// figures is the cost of going through the broker.
void BM_ToolCallThroughTheBroker_InProcessAnchor(benchmark::State& state) {
  auto bench = workspace(state, "inprocess");
  if (!bench) return;
  fill_library(*bench, 100);
  for (auto _ : state)
    benchmark::DoNotOptimize(velmar::media::media_tool_result(
        velmar::media::run_media_tool(bench->services, "t1", "list_media", {{"limit", 5}})));
  fs::remove_all(bench->dir);
}

// The engine run by hand: the arguments as they stand, in the folder.
bool run_ffmpeg(const fs::path& folder, std::vector<std::string> args) {
  velmar::platform::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = std::move(args);
  // Callers name files such as clip-0.mp4 without a folder, and those names are resolved here.
  spec.working_directory = folder;
  spec.timeout = std::chrono::minutes(30);
  auto out = velmar::platform::run_process(spec);
  return out && out->succeeded();
}

// A clip of the engine's test pictures and a tone, made once per run.
fs::path source_clip(const fs::path& folder, int seconds, const std::string& size) {
  fs::create_directories(folder);
  // Size and length are part of the name, as in source-1920x1080-60.mp4, so clips of different
  // shapes can share a folder and an existing one is not taken for another.
  const fs::path clip = folder / ("source-" + size + "-" + std::to_string(seconds) + ".mp4");
  if (!fs::exists(clip))
    (void)run_ffmpeg(folder, {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=" + size + ":rate=30:duration=" + std::to_string(seconds), "-f", "lavfi",
                              "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264",
                              "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip.string()});
  return clip;
}

// Portrait 9:16, portrait 4:5, and the source clip's own 16:9 size, which needs no cropping.
const std::pair<uint32_t, uint32_t> kThreeFormats[] = {{1080, 1920}, {1080, 1350}, {1920, 1080}};

void BM_Repurpose60s1080pThreeFormats(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / "repurpose";
  const fs::path clip = source_clip(dir, 60, "1920x1080");
  auto engine = velmar::media::find_media_engine(dir);
  if (!engine) {
    state.SkipWithError(engine.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& [width, height] : kThreeFormats) {
      const fs::path work = dir / "work";
      // Every format writes the same file name, variant-0.mp4, so the work folder is emptied
      // before each render.
      fs::remove_all(work);
      fs::create_directories(work);
      velmar::media::VideoWork video;
      video.engine = engine->program;
      video.work_folder = work;
      // The job gets a cancel flag of its own, which nothing here sets, so the render runs to its
      // end.
      video.cancel = std::make_shared<std::atomic<bool>>(false);
      auto made = velmar::media::render_video_job(video, {{clip, false}}, work / "variant-0.mp4", width, height,
                                                  {{"duration", 60}});
      if (!made) state.SkipWithError(made.error().message.c_str());
    }
  }
  // Only the work folder goes. The source clip stays, so the anchor that follows in the same
  // process finds it and does not make it again.
  fs::remove_all(dir / "work");
}

void BM_Repurpose60s1080pThreeFormats_ByHandAnchor(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / "repurpose";
  const fs::path clip = source_clip(dir, 60, "1920x1080");
  for (auto _ : state) {
    for (const auto& [width, height] : kThreeFormats) {
      const fs::path work = dir / "hand";
      fs::remove_all(work);
      fs::create_directories(work);
      // The copy lets the command line use a plain relative name, and its time counts in the
      // measurement.
      fs::copy_file(clip, work / "clip-0.mp4");
      const std::string w = std::to_string(width), h = std::to_string(height);
      // The picture is enlarged until it covers the target, then the middle is cut out. For
      // 1080x1920 the 1920x1080 source becomes about 3413x1920, and the crop starts about 1166
      // pixels from the left.
      const std::string graph = "[0:v]scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h +
                                ":(iw-" + w + ")*0.5000:(ih-" + h + ")*0.5000,setsar=1,fps=30,format=yuv420p[fv]";
      // With -n the engine refuses to overwrite, so the folder must have been emptied. Threads are
      // given twice because options before -i apply to decoding and those after it to encoding.
      // The question mark in 0:a? lets a clip without sound pass.
      if (!run_ffmpeg(work, {"-hide_banner", "-nostdin", "-v", "error", "-n", "-max_alloc", "268435456", "-threads",
                             "2", "-filter_threads", "2", "-protocol_whitelist", "file,pipe", "-format_whitelist",
                             "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm", "-i", "clip-0.mp4", "-filter_complex", graph,
                             "-map", "[fv]", "-map", "0:a?", "-t", "60.000", "-c:v", "libx264", "-threads", "2", "-b:v",
                             "5M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
                             "variant-0.mp4"}))
        state.SkipWithError("the engine failed");
    }
  }
  fs::remove_all(dir / "hand");
}

// Ten minutes of sound with a pause every 20 s.
fs::path talk_with_pauses(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path clip = folder / "talk.mkv";
  // The gt term is 0 for the first 3 seconds of every 20 and 1 for the rest, so 600 seconds hold
  // 30 pauses of 3 seconds between tones of 17.
  if (!fs::exists(clip))
    (void)run_ffmpeg(folder, {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "aevalsrc='0.5*sin(440*2*PI*t)*gt(mod(t,20),3)':s=16000:d=600", "-c:a", "flac",
                              clip.string()});
  return clip;
}

void BM_SilenceScan10Minutes(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / "silence";
  const fs::path clip = talk_with_pauses(dir);
  auto engine = velmar::media::find_media_engine(dir);
  if (!engine) {
    state.SkipWithError(engine.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    velmar::media::Args args = velmar::media::engine_info_args();
    // The guard options must come before -i, since the engine applies input options to the input
    // that follows them.
    for (const std::string& guard : velmar::media::video_input_guard()) args.push_back(guard);
    // A pause counts once it stays under -35 dB for 0.6 seconds, which the 3-second pauses do. The
    // null output throws the sound away: the findings are in the log, which is why the info level
    // is needed.
    for (const char* piece : {"-i", "talk.mkv", "-vn", "-af", "silencedetect=noise=-35dB:d=0.60", "-f", "null", "-"})
      args.push_back(piece);
    auto log = velmar::media::run_engine({engine->program, dir, args, nullptr, {}, std::chrono::minutes(10)});
    if (!log) {
      state.SkipWithError(log.error().message.c_str());
      break;
    }
    // Both calls take the clip's length in seconds, which must match the 600 in talk_with_pauses.
    // Turning the log into segments and a filter graph is measured too, though the graph is only
    // built and not run.
    auto keeps = velmar::media::keep_segments(velmar::media::parse_silence_log(*log, 600), 600);
    benchmark::DoNotOptimize(velmar::media::trim_concat_graph(keeps));
    state.counters["keeps"] = static_cast<double>(keeps.size());
  }
}

// Shares the folder and the clip with the scan above; whichever runs first makes the clip. The log
// is not parsed here, so the difference shows what the parsing and planning add.
void BM_SilenceScan10Minutes_ByHandAnchor(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("velmar-media-bench-" + std::to_string(::getpid())) / "silence";
  (void)talk_with_pauses(dir);
  for (auto _ : state)
    if (!run_ffmpeg(dir, {"-hide_banner", "-nostdin", "-v", "info", "-n", "-max_alloc", "268435456", "-threads", "2",
                          "-filter_threads", "2", "-protocol_whitelist", "file,pipe", "-format_whitelist",
                          "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm", "-i", "talk.mkv", "-vn", "-af",
                          "silencedetect=noise=-35dB:d=0.60", "-f", "null", "-"}))
      state.SkipWithError("the engine failed");
}

}  // namespace

// Each benchmark is registered next to its anchor, so their figures stand together in the output.
// One pass is already three renders of a 60-second clip.
BENCHMARK(BM_Repurpose60s1080pThreeFormats)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Repurpose60s1080pThreeFormats_ByHandAnchor)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SilenceScan10Minutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SilenceScan10Minutes_ByHandAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import1000Pictures)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import1000Pictures_PlainCopyAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
// With no fixed count, the library may call the function several times with growing numbers of
// passes. Each call rebuilds the workspace and its 5,000 records, which lengthens the run but not
// the reported time.
BENCHMARK(BM_LibraryPageOf5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPageOf5000_ListingAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Audit200Pictures)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Audit200Pictures_DecodeAnchor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ToolCallThroughTheBroker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolCallThroughTheBroker_InProcessAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
