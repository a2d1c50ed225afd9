// Video jobs on the system's FFmpeg with clips the tests make from the
// engine's own test sources: a run's repurposing job through the media tool
// server, the window's silence cut, montage and cover, the refusals, a
// cancel that ends the engine's process group, and a hanging engine.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "media/engine_commands.h"
#include "media/engine_install.h"
#include "media/jobs.h"
#include "media/library.h"
#include "media/media_tools.h"
#include "media/video_jobs.h"
#include "media/window_actions.h"
#include "media_fixture.h"
#include "platform/process.h"
#include "store/entities.h"

namespace velmar::media::testing {
namespace {

using namespace std::chrono_literals;

// Runs one external tool to its end, for at most 120 seconds. A failed launch is recorded with
// EXPECT, so the caller carries on with an empty output. The exit code is left to the caller:
// make_clip checks it, while probe judges by the text it gets back.
platform::ProcessOutput run(const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.timeout = 120s;
  auto out = platform::run_process(spec);
  EXPECT_TRUE(out) << program;
  return out ? *out : platform::ProcessOutput{};
}

// A clip of the engine's test pictures; `sound` is an audio filter source
// or empty for none.
fs::path make_clip(const fs::path& path, double seconds, const std::string& sound = "sine=frequency=440",
                   const std::string& size = "320x240") {
  // The picture comes from FFmpeg's lavfi generator, so no media files need to be kept with the
  // tests. -y lets a clip be made again over an older one.
  std::vector<std::string> args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=30:duration=" + std::to_string(seconds)};
  // -t stands before its -i, so it limits this input. Without it a source such as sine would never
  // end.
  if (!sound.empty()) args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(seconds), "-i", sound});
  // yuv420p is asked for because the test pattern is generated in RGB, and H.264 in other pixel
  // formats is not readable everywhere.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (!sound.empty()) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  // The output path goes last because FFmpeg applies output options to the file that follows them.
  args.push_back(path.string());
  auto out = run("ffmpeg", args);
  EXPECT_EQ(out.exit_code, 0) << out.standard_error;
  return path;
}

// What ffprobe reads of a made file.
struct Probe {
  // The zeros and empty names stay when ffprobe gives nothing usable, so a broken file fails the
  // later size and codec checks instead of throwing here.
  double duration = 0;
  uint64_t size = 0;
  int width = 0, height = 0;
  std::string video, audio;
};
Probe probe(const fs::path& path) {
  auto out = run("ffprobe", {"-v", "error", "-show_entries", "format=duration,size:stream=codec_type,codec_name,width,height",
                             "-of", "json", path.string()});
  Probe probed;
  // With exceptions off, bad text parses to a discarded value. That is not an object, so the next
  // line returns the empty probe.
  Json info = Json::parse(out.standard_output, nullptr, false);
  if (!info.is_object()) return probed;
  // ffprobe writes duration and size as JSON strings, hence the conversion from text and the text
  // "0" as the default.
  probed.duration = std::stod(info["format"].value("duration", "0"));
  probed.size = std::stoull(info["format"].value("size", "0"));
  // Streams come in file order and a later one of the same kind overwrites an earlier one. The
  // clips made here have at most one of each.
  for (const Json& stream : info["streams"]) {
    if (stream["codec_type"] == "video") {
      probed.video = stream["codec_name"];
      probed.width = stream.value("width", 0);
      probed.height = stream.value("height", 0);
    } else if (stream["codec_type"] == "audio") {
      probed.audio = stream["codec_name"];
    }
  }
  return probed;
}

// Gives each test a running MediaHost over the base fixture's services. Most tests queue a job
// through promotion_media_action and follow its record in the attachments until it ends. The tests
// of the engine itself skip the host and call render_video_job or run_engine directly.
class VideoJobs : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // The skip also returns from SetUp, so host_ stays null. TearDown still runs after a skip and
    // therefore checks it.
    if (!find_media_engine(dir_.path())) GTEST_SKIP() << "FFmpeg is not installed";
    auto host = MediaHost::start(services_);
    ASSERT_TRUE(host) << host.error().message;
    host_ = *host;
  }
  void TearDown() override {
    if (host_) host_->stop();
    // Stopping the host comes first, then up to 60 seconds for running jobs to leave the registry,
    // so that they do not run on into the next test.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         media_job_registry().size() > 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    // The transcriber is set through a free function and not held by the fixture, so it has to be
    // cleared here or a later test would inherit it.
    set_caption_transcriber(nullptr);
  }
  // Puts a file into the library of project "p1" and returns its record, whose id the jobs take as
  // a source. The result is a null Json if the copy was refused.
  Json library_copy(const fs::path& file) {
    auto made = copy_media_into_library(services_, "p1", file, std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : Json();
  }
  // Polls every 20 ms until the job has ended, then returns its record whatever the outcome:
  // ready, failed or cancelled. On timeout it records a failure and returns a null Json.
  Json wait_for(const std::string& id, std::chrono::seconds limit = 300s) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      auto job = read("attachments", id);
      // A final status alone is not enough. The job must also have left the registry, because
      // callers go on to check that its work folders are gone.
      if (job && (*job)["status"] != "working" && !media_job_registry().find(id)) return *job;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "job " << id << " did not finish";
    return Json();
  }
  // Starts a job the way the window does and waits for it. A refusal at the start is a test
  // failure here, while a job that starts and then fails comes back as a record with its "error"
  // text.
  Json window_job(const std::vector<std::string>& sources, Json formats, Json options) {
    auto started = promotion_media_action(services_, {}, host_.get(), "start",
                                          {{"projectId", "p1"}, {"sources", sources}, {"formats", formats},
                                           {"options", options}});
    EXPECT_TRUE(started) << started.error().message;
    return started ? wait_for((*started)["id"]) : Json();
  }
  // Turns an output record into the path of its file, which the tests then hand to probe.
  fs::path output_path(const Json& output) {
    auto path = resolve_media_asset_path(dir_.path(), output);
    EXPECT_TRUE(path) << path.error().message;
    return path ? *path : fs::path();
  }
  // Builds the work description for calling render_video_job without a host or a job record. The
  // engine lookup is dereferenced unchecked because SetUp has already skipped the test if there is
  // none.
  VideoWork direct_work(const fs::path& folder) {
    fs::create_directories(folder);
    VideoWork work;
    work.engine = find_media_engine(dir_.path())->program;
    work.work_folder = folder;
    // The flag is shared so that another thread could raise it during a render. Here it stays
    // false.
    work.cancel = std::make_shared<std::atomic<bool>>(false);
    return work;
  }
  std::shared_ptr<MediaHost> host_;
};

// Starts the real program as a tool server on the test's database, queues a job with one call over
// stdin, and then follows that job from this process.
TEST_F(VideoJobs, RepurposeThroughTheToolServer) {
  const Json clip = library_copy(make_clip(files_ / "talk.mp4", 2));
  add_run("t1", {{"mediaAssets", {clip["id"]}}});
  platform::ProcessSpec spec;
  spec.program = velmar::testing::velmar_binary().string();
  spec.args = {"--promotion-media-mcp", database_.string(), "t1"};
  spec.keep_own_settings = true;
  spec.timeout = 60s;
  // One JSON message per line. The first is a notification without an id, which gets no reply in
  // JSON-RPC, so the first line of output belongs to the call with id 1.
  spec.stdin_data = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"repurpose_video","arguments":{"source":")" +
                    clip["id"].get<std::string>() + R"(","duration":2}}})" "\n";
  auto served = platform::run_process(spec);
  ASSERT_TRUE(served);
  Json reply = Json::parse(served->standard_output.substr(0, served->standard_output.find('\n')), nullptr, false);
  ASSERT_TRUE(reply.is_object()) << served->standard_output << served->standard_error;
  // A tool's own failure arrives as isError inside a normal result, so a well-formed reply does
  // not yet mean that the job was queued.
  ASSERT_FALSE(reply["result"].value("isError", false)) << reply.dump();
  // The job record is JSON carried as text inside the JSON reply, so it is parsed a second time.
  const Json queued = Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(queued["options"]["duration"], 5);  // 2 asks for the shortest, 5 seconds
  EXPECT_EQ(queued["formats"], Json({"portrait", "feed", "landscape"}));

  const Json done = wait_for(queued["id"]);
  ASSERT_EQ(done["status"], "ready") << done.dump();
  EXPECT_EQ(done["progress"], 100);
  ASSERT_EQ(done["outputs"].size(), 3u);
  // In the order of the formats checked above: portrait, feed, landscape. The loop pairs them with
  // the outputs by index.
  const std::pair<int, int> sizes[] = {{1080, 1920}, {1080, 1350}, {1920, 1080}};
  for (size_t i = 0; i < 3; ++i) {
    const Json& output = done["outputs"][i];
    EXPECT_EQ(output["runId"], "t1");
    EXPECT_EQ(output["mediaJobId"], queued["id"]);
    EXPECT_EQ(output["name"], "Reel · " + done["formats"][i].get<std::string>() + ".mp4");
    const Probe made = probe(output_path(output));
    EXPECT_EQ(made.video, "h264");
    EXPECT_EQ(made.audio, "aac");
    EXPECT_EQ(made.width, sizes[i].first);
    EXPECT_EQ(made.height, sizes[i].second);
    EXPECT_NEAR(made.duration, 2.0, 0.2);  // the whole clip: shorter than asked
    EXPECT_GT(made.size, 1000u);
  }
  // The work folders are gone with the job.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "promotion-media" / "jobs"));

  // A picture is refused with the tool's own text, and no job is written.
  const Json photo = library_copy(picture("p.jpg", 200, 200));
  // This time the tool is called in the test's own process, so the refusal comes back as an error
  // value and not wrapped in a server reply.
  add_run("t2", {{"mediaAssets", {photo["id"]}}});
  auto refused = run_media_tool(services_, "t2", "repurpose_video", {{"source", photo["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "repurpose_video needs a video");
}

TEST_F(VideoJobs, WindowJobsCutJoinAndCover) {
  // Sound for 2 s, 3 s of silence, sound for 2 s: the pause goes, its padding stays.
  const Json talk = library_copy(make_clip(files_ / "pause.mp4", 7,
                                           "aevalsrc='0.5*sin(440*2*PI*t)*(lt(t,2)+gte(t,5))':s=44100"));
  // The limit of 60 seconds is far above the clip's 7, so the silence cut alone can shorten the
  // result.
  const Json cut = window_job({talk["id"]}, {"square"}, {{"trimSilence", true}, {"duration", 60}});
  ASSERT_EQ(cut["status"], "ready") << cut.dump();
  const Json& edit = cut["outputs"][0]["edit"];
  // The pause lasts 3 s and 0.15 s is kept at each end, so 3 - 0.3 = 2.7 s go and 7 - 2.7 = 4.3 s
  // remain. The tolerance covers where the detector and the frames place the edges.
  EXPECT_NEAR(edit["silenceRemovedSeconds"].get<double>(), 2.7, 0.35);
  const Probe trimmed = probe(output_path(cut["outputs"][0]));
  EXPECT_NEAR(trimmed.duration, 4.3, 0.4);
  EXPECT_EQ(trimmed.width, 1080);
  EXPECT_EQ(trimmed.audio, "aac");
  // The finished video plays in the window from its admitted folder.
  fs::path admitted;
  MediaDialogs dialogs;
  // Takes the place of the real window: it only notes which folder the action asks to have opened
  // for playback.
  dialogs.admit_folder = [&](const fs::path& folder) { admitted = folder; };
  auto played = promotion_media_action(services_, dialogs, host_.get(), "play", {{"id", cut["outputs"][0]["id"]}});
  ASSERT_TRUE(played) << played.error().message;
  EXPECT_EQ(fs::path(played->get<std::string>()).parent_path(), admitted);
  // Only the expected side is made canonical, so the action itself must return a path with links
  // already resolved.
  EXPECT_EQ(fs::canonical(output_path(cut["outputs"][0])), fs::path(played->get<std::string>()));

  // Two photos with motion, a fade and their own titles make one montage.
  const Json one = library_copy(picture("one.jpg", 640, 480, "noise", 1));
  const Json two = library_copy(picture("two.jpg", 480, 640, "grey", 2));
  // One wide and one tall photo share a frame. The titles are keyed by asset id in the request and
  // come back as a list in source order. The first holds quotes, a colon and a percent sign, which
  // have meaning in FFmpeg's filter text and must reach the edit record unchanged.
  const Json montage = window_job({one["id"], two["id"]}, {"landscape"},
                                  {{"slideshow", true},
                                   {"zoom", "in"},
                                   {"transition", {{"type", "fade"}, {"duration", 0.5}}},
                                   {"photoSeconds", 2},
                                   {"captions", {{one["id"].get<std::string>(), "First 'quoted' title: 100%"},
                                                 {two["id"].get<std::string>(), "Second"}}}});
  ASSERT_EQ(montage["status"], "ready") << montage.dump();
  EXPECT_EQ(montage["outputs"][0]["edit"]["slideCaptions"], Json({"First 'quoted' title: 100%", "Second"}));
  auto picture_played = promotion_media_action(services_, dialogs, host_.get(), "play", {{"id", one["id"]}});
  EXPECT_EQ(picture_played.error().message, "Choose a video to play");
  const Probe joined = probe(output_path(montage["outputs"][0]));
  // The fade overlaps the two photos, so its time counts once: 2 + 2 - 0.5 = 3.5 s.
  EXPECT_NEAR(joined.duration, 3.5, 0.3);
  EXPECT_EQ(joined.width, 1920);
  EXPECT_EQ(joined.height, 1080);

  // A still at one second, and a time past the end.
  const Json clip = library_copy(make_clip(files_ / "short.mp4", 2));
  // A cover is a single frame, so the output is a JPEG in the format's size and not a video.
  const Json cover = window_job({clip["id"]}, {"portrait"}, {{"cover", {{"time", 1}}}, {"caption", "New in"}});
  ASSERT_EQ(cover["status"], "ready") << cover.dump();
  EXPECT_EQ(cover["outputs"][0]["name"], "Cover · portrait.jpg");
  const Probe still = probe(output_path(cover["outputs"][0]));
  EXPECT_EQ(still.width, 1080);
  EXPECT_EQ(still.height, 1920);
  // The clip lasts 2 s, so second 9 does not exist. The job is still accepted at the start and
  // fails only once it runs.
  const Json late = window_job({clip["id"]}, {"portrait"}, {{"cover", {{"time", 9}}}});
  EXPECT_EQ(late["status"], "failed");
  EXPECT_EQ(late["error"], "The cover time is outside the video");
  // An empty cover object is a valid request: the time may be left out.
  const Json picked = window_job({clip["id"]}, {"square"}, {{"cover", Json::object()}});
  EXPECT_EQ(picked["status"], "ready") << picked.dump();
}

TEST_F(VideoJobs, CaptionsFromTheSpeechOfTheClip) {
  // The recogniser hears what the engine extracted: 16 kHz mono of the whole base.
  size_t heard = 0;
  std::optional<std::string> asked_language;
  // Stands in for speech recognition with a fixed sentence and notes what it was given. It writes
  // to the test's locals by reference, which are read only after wait_for has seen the job leave
  // the registry.
  set_caption_transcriber([&](std::vector<float> samples, const std::optional<std::string>& language) -> Result<std::string> {
    heard = samples.size();
    asked_language = language;
    return std::string("Fresh bread every morning at the corner shop");
  });
  const Json talk = library_copy(make_clip(files_ / "talk.mp4", 2));
  const Json done = window_job({talk["id"]}, {"portrait"},
                               {{"autoCaptions", {{"language", "en"}, {"style", "plain"}}}, {"duration", 2}});
  ASSERT_EQ(done["status"], "ready") << done.dump();
  EXPECT_EQ(done["outputs"][0]["edit"]["transcript"], "Fresh bread every morning at the corner shop");
  // 2 s at 16,000 samples per second make 32,000 samples. The allowance of 1,600 is a tenth of a
  // second. Stereo or another rate would land far outside it.
  EXPECT_NEAR(static_cast<double>(heard), 32'000, 1'600);
  EXPECT_EQ(asked_language, "en");
  const Probe made = probe(output_path(done["outputs"][0]));
  EXPECT_NEAR(made.duration, 2.0, 0.2);
  EXPECT_EQ(made.height, 1920);

  // Silence heard as nothing: the job says so instead of making a bare video.
  set_caption_transcriber([](std::vector<float>, const std::optional<std::string>&) -> Result<std::string> {
    return std::string(" ");
  });
  // Plain true asks for captions with the default style and no fixed language.
  const Json quiet = window_job({talk["id"]}, {"square"}, {{"autoCaptions", true}});
  EXPECT_EQ(quiet["error"], "No speech was found in this video for captions");
  // A clip without sound has nothing to hear.
  const Json mute = library_copy(make_clip(files_ / "mute.mp4", 1, ""));
  const Json silent = window_job({mute["id"]}, {"square"}, {{"autoCaptions", true}});
  EXPECT_EQ(silent["error"], "Automatic captions need a video with speech");
}

// Calls render_video_job directly, so each message is the renderer's own answer and not that of
// the window or the tool. The first cases break a rule on the sources or options, the later ones
// hand over files that cannot be read as video.
TEST_F(VideoJobs, RefusalsBeforeAndAtTheEngine) {
  const fs::path clip = make_clip(files_ / "-starts-with-dash.mp4", 1);
  const fs::path silent = make_clip(files_ / "silent.mp4", 1, "");
  const fs::path photo = picture("photo.jpg", 300, 200);
  VideoWork work = direct_work(files_ / "work");
  const fs::path out = work.work_folder / "variant-0.mp4";
  // Returns the refusal text, or "ok" if the render went through, which then fails the comparison
  // with a readable value. It also checks each time that a refused job left no output file behind.
  auto message = [&](const std::vector<VideoSource>& items, const Json& options) {
    auto done = render_video_job(work, items, out, 320, 240, options);
    EXPECT_FALSE(fs::exists(out));
    return done ? std::string("ok") : done.error().message;
  };
  // One more than the limit of 12. The same photo repeated is enough, since the number of entries
  // is what counts.
  const std::vector<VideoSource> thirteen(13, VideoSource{photo, true});
  EXPECT_EQ(message(thirteen, Json::object()), "Choose 1–12 clips or photos");
  EXPECT_EQ(message({{clip, false}, {clip, false}}, {{"autoCaptions", true}}),
            "Automatic captions work on one video with speech");
  EXPECT_EQ(message({{photo, true}}, {{"autoCaptions", true}}), "Automatic captions need a video with speech");
  EXPECT_EQ(message({{clip, false}}, {{"autoCaptions", {{"language", "en"}}}}), std::string(kCaptionsRefusal));
  EXPECT_EQ(message({{clip, false}, {photo, true}}, {{"trimSilence", true}}),
            "Silence trimming works on one video with sound");
  EXPECT_EQ(message({{silent, false}}, {{"trimSilence", true}}), "This video has no sound track to trim silence from");
  // The rule is strict: a photo of 2 s is exactly twice the 1 s transition and is refused.
  EXPECT_EQ(message({{photo, true}, {photo, true}}, {{"transition", {{"duration", 1}}}, {"photoSeconds", 2}}),
            "Each clip or photo must be longer than twice the transition duration");
  // One second above the longest duration allowed, 180.
  EXPECT_EQ(message({{clip, false}}, {{"duration", 181}}), "Video option is outside the supported range");
  EXPECT_EQ(message({{photo, true}}, {{"slideCaptions", {"a", "b"}}}), "Each slide needs its own title entry");
  EXPECT_EQ(message({{fs::path(files_ / "noext"), false}}, Json::object()), "Video format missing");
  // The name has a proper extension, so this file gets past the format check above and is refused
  // for its content.
  std::ofstream(files_ / "empty.mp4").close();
  EXPECT_EQ(message({{files_ / "empty.mp4", false}}, Json::object()), "This file is not a video the engine can read");
  std::ofstream(files_ / "text.mp4") << "just some words, not a video at all\n";
  EXPECT_EQ(message({{files_ / "text.mp4", false}}, Json::object()), "This file is not a video the engine can read");
  // The source is good here. The output is refused because it lies outside the job's work folder.
  auto outside = render_video_job(work, {{clip, false}}, files_ / "elsewhere.mp4", 320, 240, Json::object());
  EXPECT_EQ(outside.error().message, "Invalid video output");

  // A source whose name begins with "-" or holds a line break is read as a
  // file all the same: the engine only ever sees the work folder's own names.
  const fs::path odd = files_ / "line\nbreak.mp4";
  fs::copy_file(clip, odd);
  for (const fs::path& source : {clip, odd}) {
    // Without this the second round could probe the file left by the first and pass for the wrong
    // reason.
    fs::remove(out);
    auto made = render_video_job(work, {{source, false}}, out, 320, 240, Json::object());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(probe(out).width, 320);
  }
}

TEST_F(VideoJobs, CancelEndsTheEngineGroupAndLeavesNothing) {
  // Thirty seconds of video keep the engine busy long enough for the cancel to arrive in the
  // middle of the render.
  const Json clip = library_copy(make_clip(files_ / "long.mp4", 30, "sine=frequency=300", "640x360"));
  auto started = promotion_media_action(services_, {}, host_.get(), "start",
                                        {{"projectId", "p1"},
                                         {"sources", {clip["id"]}},
                                         {"formats", {"portrait"}},
                                         {"options", {{"duration", 30}}}});
  ASSERT_TRUE(started) << started.error().message;
  const std::string id = (*started)["id"];
  // The engine is running once its group is tracked and the job renders.
  std::vector<pid_t> groups;
  // All three signs are needed together: a tracked group, the rendering phase and some progress.
  // The list of groups is read afresh each round, so the one checked after the cancel belongs to
  // the render.
  for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
    groups = platform::tracked_child_groups();
    auto job = read("attachments", id);
    if (!groups.empty() && job && (*job)["phase"] == "rendering" && (*job)["progress"].get<int>() >= 1) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(groups.empty());
  ASSERT_TRUE(promotion_media_action(services_, {}, host_.get(), "cancel", {{"id", id}}));
  const Json done = wait_for(id, 60s);
  EXPECT_EQ(done["status"], "cancelled");
  EXPECT_EQ(done["error"], "Media preparation cancelled");
  // Signal 0 sends nothing and only asks whether the group exists. The negative number addresses
  // the whole group, so a surviving child of the engine would be noticed as well.
  for (pid_t group : groups) EXPECT_NE(::kill(-group, 0), 0) << "group " << group << " still runs";
  auto records = list("attachments");
  // Finished outputs carry the id of their job, as the first test shows. None may remain after a
  // cancel.
  for (const Json& record : records) EXPECT_FALSE(record.contains("mediaJobId")) << record.dump();
  EXPECT_TRUE(fs::is_empty(dir_.path() / "promotion-media" / "jobs"));
}

// With the system's FFmpeg in use, "installed" is false, as that FFmpeg was not put there by the
// application. A request to install is refused with a text that names the engine in use.
TEST_F(VideoJobs, TheWindowNamesTheEngineAndOffersNoDownload) {
  auto status = promotion_media_action(services_, {}, host_.get(), "engine", Json::object());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["engine"]["origin"], "system");
  EXPECT_EQ((*status)["installed"], false);
  EXPECT_EQ((*status)["host"]["running"], true);
  auto install = promotion_media_action(services_, {}, host_.get(), "installEngine", Json::object());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message,
            std::string(kEngineNotOffered) + " In use: " + (*status)["engine"]["path"].get<std::string>());
}

TEST_F(VideoJobs, HangingEngineIsKilledAtItsDeadline) {
  const fs::path folder = files_ / "hang";
  fs::create_directories(folder);
  // It ignores the polite stop too; the group still ends.
  const auto began = std::chrono::steady_clock::now();
  // An ignored signal stays ignored in child processes, so neither the shell nor its sleep reacts
  // to TERM. Only a kill sent to the whole group ends both.
  auto done = run_engine(EngineCall{"/bin/sh", folder, {"-c", "trap '' TERM; sleep 60 & wait"},
                                    std::make_shared<std::atomic<bool>>(false), {}, 500ms});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, kEngineTooSlow);
  // Well under the 60 s of the sleep, so passing means that the group was killed and did not just
  // run out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(platform::tracked_child_groups().empty());

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // run_engine blocks this thread, so another one raises the flag. The lambda holds its own copy
  // of the pointer, which is why cancel can be set to null further down.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel->store(true);
  });
  // The limit of 60 s is far beyond the 200 ms of the stopper, so the cancel has to be what ends
  // this call.
  auto cancelled = run_engine(EngineCall{"/bin/sleep", folder, {"60"}, cancel, {}, 60s});
  stopper.join();
  EXPECT_EQ(cancelled.error().message, "Media preparation cancelled");
  // Runs without a cancel flag. Of the two lines on standard error only the last one goes into the
  // message.
  auto failed = run_engine(EngineCall{"/bin/sh", folder, {"-c", "echo first >&2; echo 'bad input' >&2; exit 3"}, cancel = nullptr, {}, 10s});
  EXPECT_EQ(failed.error().message, "The video engine failed: bad input");
}

}  // namespace
}  // namespace velmar::media::testing
