// Picture jobs and the picture tools: the job step's checks on stored jobs,
// a run's job through the real tool server with this test process as the
// media host, and the brand, backdrop, reference, cleaning and preview
// tools of a run.
#include <fstream>
#include <thread>
#include <vips/vips8>

#include "base/base64.h"
#include "media/brand_kit.h"
#include "media/engine_install.h"
#include "media/jobs.h"
#include "media/library.h"
#include "media/media_tools.h"
#include "media/picture_jobs.h"
#include "media/product_photo.h"
#include "media/window_actions.h"
#include "media_fixture.h"
#include "platform/process.h"
#include "store/entities.h"

namespace velmar::media::testing {
namespace {

using vips::VImage;

std::pair<int, int> size_of(const fs::path& file) {
  VImage image = VImage::new_from_file(file.c_str());
  return {image.width(), image.height()};
}

// Gives a test project p1 with three pictures and two clips, project p2 with one picture, and run
// t1, which is granted the five files of p1. other_ is therefore the file that jobs of p1 and
// tools of the run refuse, until a test grants it.
class PictureJobs : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    ASSERT_EQ(VIPS_INIT("velmar-tests"), 0);
    // libvips caches operations by their arguments, the file name among them. Without the cache a
    // file written again under the same name is read anew.
    vips_cache_set_max(0);
    add_project("p2", "Cafe");
    photo_ = add_copy("p1", picture("shop.png", 400, 300));
    second_ = add_copy("p1", picture("second.png", 300, 400, "noise", 2));
    third_ = add_copy("p1", picture("third.png", 500, 500, "noise", 3));
    // The clips hold one byte "x" and 99 zero bytes. The library takes them as videos, which is
    // enough for checks of the kind of a source; an engine that reads them refuses them.
    clip_ = add_copy("p1", sparse_file("clip.mp4", 100));
    clip2_ = add_copy("p1", sparse_file("clip2.mp4", 100));
    other_ = add_copy("p2", picture("other.png", 300, 300));
    add_run("t1", {{"mediaAssets", {photo_, second_, third_, clip_, clip2_}}});
  }
  // Returns the id of the library's copy. A failed copy is recorded by EXPECT and gives an empty
  // id, because ASSERT cannot be used in a function that returns a value.
  std::string add_copy(const std::string& project, const fs::path& file) {
    auto made = copy_media_into_library(services_, project, file, std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::string((*made)["id"]) : std::string();
  }
  // A stored working job of the window, run by the step here.
  Result<std::vector<Json>> run_step(Json sources, Json formats, Json options = Json::object()) {
    // Ids count up from 1 in each test, so the first call stores media-job-1, the name under which
    // a test reads the record back.
    Json job = {{"id", "media-job-" + std::to_string(++jobs_)}, {"kind", "promotion-media-job"},
                {"projectId", "p1"}, {"status", "working"}, {"sources", std::move(sources)},
                {"formats", std::move(formats)}, {"options", std::move(options)}};
    // The record has to be stored before the step runs, since progress and phase are read back
    // from the stored job and not from this variable.
    write("attachments", job);
    MediaJobControl control{std::make_shared<std::atomic<bool>>(false), {}, 1};
    VELMAR_TRY_VOID(prepare_media_job_outputs(services_, job, control));
    return control.outputs;
  }
  // Turns a result into text that a table can compare. A job that succeeds gives "(succeeded)", so
  // a refusal that does not happen shows as a plain mismatch and error() is not asked of a
  // success.
  std::string failure(Json sources, Json formats, Json options = Json::object()) {
    auto done = run_step(std::move(sources), std::move(formats), std::move(options));
    return done ? std::string("(succeeded)") : done.error().message;
  }
  // Calls the tool as run t1. What the run may use is read from its stored task, so a test that
  // changes the grants has to write the task before it calls.
  Result<Json> tool(const std::string& name, const Json& arguments) {
    return run_media_tool(services_, "t1", name, arguments);
  }
  fs::path file_of(const Json& asset) { return std::string(asset["path"]); }
  // The guard lives to the end of the function, so the list is read while the workspace is locked.
  size_t list_library_size() {
    auto guard = store::lock_workspace(services_.store);
    return list_project_media_assets(guard->store(), "p1")->size();
  }

  std::string photo_, second_, third_, clip_, clip2_, other_;
  int jobs_ = 0;
};

// Sends one bad request after another through the job step and compares the whole message, so a
// changed wording fails here too. The step is called directly, without a run, so the refusals come
// from the step's own checks and not from the grants of t1.
TEST_F(PictureJobs, StepChecksTheRequest) {
  const std::string carousel_text =
      "A carousel cut needs exactly ONE photo and 2-10 slices; several photos already give one slide each";
  const std::string collage_text = "A collage needs 2-9 photos (no videos); for clips use slideshow=true";
  // One id repeated thirteen times still counts as thirteen sources, one over the limit of 12.
  std::vector<std::string> thirteen(13, photo_);
  struct Case {
    Json sources, formats, options;
    std::string message;
  };
  // Braces follow the JSON library's rule: a list made of pairs that start with a string becomes
  // an object, another list an array. So {{"captions", {"a"}}} is an object that holds the list
  // ["a"], the wrong shape its row needs. Other rows sit just past a limit: four formats where
  // three are allowed, ten photos in a collage of at most nine though twelve sources would pass, a
  // title of 161 characters. "Feed" shows that format names are case-sensitive.
  for (const Case& c : {
           Case{Json(thirteen), {"feed"}, {}, "Choose 1–12 source files"},
           Case{"x", {"feed"}, {}, "Choose source media"},
           Case{{other_}, {"feed"}, {}, "Media belongs to another project or was removed"},
           Case{{photo_}, {"feed", "square", "portrait", "landscape"}, {}, "Choose 1–3 output formats"},
           Case{{photo_}, "feed", {}, "Choose output formats"},
           Case{{photo_}, {"Feed"}, {}, "Choose portrait (9:16), square (1:1), feed (4:5) or landscape (16:9)"},
           Case{{photo_}, {"feed"}, {{"focusX", 2}}, "Media option is outside its supported range"},
           Case{{photo_}, {"feed"}, {{"focusY", "top"}}, "Invalid media option"},
           Case{{photo_, second_}, {"feed"}, {{"carousel", {{"slices", 3}}}}, carousel_text},
           Case{{photo_}, {"feed"}, {{"carousel", {{"slices", 1}}}}, carousel_text},
           Case{{photo_, clip_}, {"feed"}, {{"collage", Json::object()}, {"slideshow", true}}, collage_text},
           Case{Json(std::vector<std::string>(10, photo_)), {"feed"}, {{"collage", Json::object()}}, collage_text},
           Case{{photo_}, {"feed"}, {{"cover", Json::object()}}, "A cover is made from exactly one video"},
           Case{{clip_, clip2_},
                {"feed"},
                {},
                "To join several clips or clips with photos, set slideshow=true (optionally with a transition)"},
           Case{{photo_}, {"feed"}, {{"caption", std::string(161, 'a')}}, "Titles may contain at most 160 characters"},
           Case{{photo_},
                {"feed"},
                {{"captions", {{second_, "not a source of this job"}}}},
                "Use titles up to 160 characters for the selected source IDs only"},
           Case{{photo_}, {"feed"}, {{"captions", {"a"}}}, "Photo titles must be keyed by source asset ID"},
           Case{{photo_}, {"feed"}, {{"logo", {{"asset", other_}}}}, "The logo must be a picture from this project's library"},
           Case{{photo_}, {"feed"}, {{"logo", {{"asset", clip_}}}}, "The logo must be a picture from this project's library"},
           Case{{photo_}, {"feed"}, {{"logo", true}}, "No brand logo saved: call set_brand with logoAsset first"},
       }) {
    EXPECT_EQ(failure(c.sources, c.formats, c.options), c.message) << c.sources.dump() << c.options.dump();
  }
  // 160 characters of two bytes each pass the title check and the engine
  // draws them; videos and covers go to the video work, which reads the clip
  // (here bytes that are no video) itself.
  std::string long_title;
  for (int i = 0; i < 160; ++i) long_title += "é";
  // These three checks need a media engine; where none is found they are left out and the test can
  // still pass.
  if (find_media_engine(dir_.path())) {
    EXPECT_EQ(failure({photo_}, {"feed"}, {{"caption", long_title}}), "(succeeded)");
    EXPECT_EQ(failure({photo_, clip_}, {"feed"}, {{"slideshow", true}}), "This file is not a video the engine can read");
    EXPECT_EQ(failure({clip_}, {"feed"}, {{"cover", Json::object()}}), "This file is not a video the engine can read");
  }
  // Nothing of a failed job stays in its working folder.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "promotion-media" / "jobs"));
}

// Runs three jobs one after the other in the same workspace and measures the files they stored.
// The job with two pictures has to stay first, as its record is read back as media-job-1.
TEST_F(PictureJobs, PicturesCarouselAndCollage) {
  // One picture per source and format, named after the source.
  auto made = run_step({photo_, second_}, {"feed", "square"}, {{"focusX", 0}});
  ASSERT_TRUE(made) << made.error().message;
  // Outputs come format by format, and within a format in the order of the sources. With two
  // sources, index 0 is shop in feed, 1 second in feed, 2 shop in square and 3 second in square.
  ASSERT_EQ(made->size(), 4u);
  EXPECT_EQ((*made)[0]["name"], "shop · feed.jpg");
  EXPECT_EQ((*made)[1]["name"], "second · feed.jpg");
  EXPECT_EQ((*made)[2]["name"], "shop · square.jpg");
  EXPECT_EQ((*made)[2]["format"], "square");
  EXPECT_EQ((*made)[1]["sources"], Json::array({second_}));
  EXPECT_EQ((*made)[0]["mediaJobId"], "media-job-1");
  EXPECT_EQ(size_of(file_of((*made)[0])), (std::pair{1080, 1350}));
  EXPECT_EQ(size_of(file_of((*made)[3])), (std::pair{1080, 1080}));
  // The step by itself leaves the phase at "rendering" even when progress is 100. The status
  // "ready" is seen in RunJobThroughTheToolServer, where the host works the job.
  EXPECT_EQ((*read("attachments", "media-job-1"))["progress"], 100);
  EXPECT_EQ((*read("attachments", "media-job-1"))["phase"], "rendering");

  // Twelve slices are ten slides.
  auto slides = run_step({photo_}, {"portrait"}, {{"carousel", {{"slices", 12}}}});
  ASSERT_TRUE(slides) << slides.error().message;
  // Too many slices are cut down to ten, whereas too few are an error: a carousel of 1 slice is
  // refused in StepChecksTheRequest.
  ASSERT_EQ(slides->size(), 10u);
  EXPECT_EQ((*slides)[9]["name"], "Slide · portrait.jpg");
  EXPECT_EQ((*slides)[9]["sources"], Json::array({photo_}));
  EXPECT_EQ(size_of(file_of((*slides)[4])), (std::pair{1080, 1920}));

  // A collage with the brand's logo stamped on it.
  const std::string logo = add_copy("p1", picture("logo.png", 200, 100, "white"));
  Json task = *read("tasks", "t1");
  task["mediaAssets"].push_back(logo);
  write("tasks", task);
  {
    // The block ends the guard, so the workspace is unlocked again before run_step uses the same
    // store.
    auto guard = store::lock_workspace(services_.store);
    ASSERT_TRUE(save_brand_kit(guard->store(), "p1", {{"logoAsset", logo}, {"logoPosition", "top-left"}}));
  }
  // "logo": true stands for the logo saved in the brand kit, with the position saved beside it.
  // Noise photos, a black background and a white logo can be told apart by their mean brightness.
  auto collage = run_step({photo_, second_, third_}, {"landscape"},
                          {{"collage", {{"layout", "hero"}, {"background", "#000000"}}}, {"logo", true}});
  ASSERT_TRUE(collage) << collage.error().message;
  ASSERT_EQ(collage->size(), 1u);
  EXPECT_EQ((*collage)[0]["name"], "Collage · landscape.jpg");
  EXPECT_EQ((*collage)[0]["sources"], Json::array({photo_, second_, third_}));
  const fs::path file = file_of((*collage)[0]);
  EXPECT_EQ(size_of(file), (std::pair{1920, 1080}));
  // The logo (white) sits at the margin of 76 px, the gap (black) right of the hero.
  VImage made_picture = VImage::new_from_file(file.c_str());
  // The measured area, 90 to 190 across and 90 to 130 down, starts 14 px inside the logo's corner,
  // clear of the edge that JPEG blurs. The limit of 240 instead of 255 leaves room for the same
  // loss.
  EXPECT_GT(made_picture.extract_area(90, 90, 100, 40).avg(), 240);
  // On a 1920 px canvas with three photos the hero cell ends at 1144 and the right column starts
  // at 1156, as CollageCells works out. The strip from 1146 to 1154 keeps two pixels away from
  // both.
  EXPECT_LT(made_picture.extract_area(1146, 300, 8, 300).avg(), 20);
}

// Adds a media host that runs in this process on the same services, so jobs queued in the database
// are claimed and worked here while a test watches their records.
class PictureServer : public PictureJobs {
 protected:
  void SetUp() override {
    PictureJobs::SetUp();
    auto host = MediaHost::start(services_);
    ASSERT_TRUE(host) << host.error().message;
    host_ = *host;
  }
  void TearDown() override {
    host_->stop();
    // A job still at work uses services_ and the folders, which go away with the fixture. The loop
    // looks every 10 ms whether the registry is empty and gives up after 60 seconds without
    // reporting a failure.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         media_job_registry().size() > 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::shared_ptr<MediaHost> host_;
};

// Starts the velmar binary as a separate tool server on the same database. It reads one call,
// answers with the queued job and exits; the rendering happens afterwards in this process, so the
// two sides meet only through the stored record.
TEST_F(PictureServer, RunJobThroughTheToolServer) {
  const Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                     {"params", {{"name", "prepare_media"},
                                 {"arguments", {{"sources", {photo_, second_, third_}}, {"formats", {"feed", "square"}}}}}}};
  platform::ProcessSpec spec;
  spec.program = velmar::testing::velmar_binary().string();
  spec.args = {"--promotion-media-mcp", database_.string(), "t1"};
  // MCP over standard input has one message per line, so the newline is what completes the
  // request.
  spec.stdin_data = call.dump() + "\n";
  spec.keep_own_settings = true;
  spec.timeout = std::chrono::seconds(60);
  auto served = platform::run_process(spec);
  ASSERT_TRUE(served);
  ASSERT_EQ(served->exit_code, 0) << served->standard_error;
  Json answer = Json::parse(served->standard_output);
  // A tool that fails still gives a normal answer, marked with isError, so the exit code alone
  // would not show it.
  ASSERT_FALSE(answer["result"].contains("isError")) << served->standard_output;
  // The job is JSON written as text inside the first content item, which is why the answer is
  // parsed a second time.
  Json queued = Json::parse(std::string(answer["result"]["content"][0]["text"]));
  EXPECT_EQ(queued["phase"], "queued");
  const std::string id = queued["id"];

  // The host here claims it; the job ends with its six copies.
  Json job;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < deadline;) {
    // The first status other than "working" ends the loop, so a failed job reaches the assertion
    // at once and is printed there. After 120 seconds the status is still "working" and the same
    // assertion fails.
    job = *read("attachments", id);
    if (job["status"] != "working") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(job["status"], "ready") << job.dump();
  EXPECT_EQ(job["progress"], 100);
  // Three sources in two formats make six; index 5 is the third source in the second format.
  ASSERT_EQ(job["outputs"].size(), 6u);
  EXPECT_EQ(job["outputs"][5]["name"], "third · square.jpg");
  EXPECT_EQ(job["outputs"][5]["runId"], "t1");
  // An output is listed in the job and is also a record of its own, which has to be found under
  // its id.
  for (const Json& output : job["outputs"]) EXPECT_TRUE(read("attachments", std::string(output["id"])));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "promotion-media" / "jobs"));
}

// Follows a brand and customer quotes through the tools of run t1. The steps depend on their
// order, as later ones read what earlier ones saved and check that refused calls left nothing
// behind.
TEST_F(PictureJobs, BrandAndReferenceTools) {
  auto empty = tool("get_brand", {{"projectId", "p1"}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE((*empty)["brand"].is_null());
  EXPECT_NE(std::string((*empty)["notice"]).find("No brand saved yet"), std::string::npos);
  ASSERT_TRUE(tool("set_brand", {{"projectId", "p1"}, {"colors", {"#112233"}}, {"logoAsset", photo_}}));
  // Sends the tone alone. The colours and the logo of the call before are still there afterwards,
  // so set_brand changes the given fields and keeps the others.
  auto toned = tool("set_brand", {{"projectId", "p1"}, {"tone", "Warm and plain"}});
  ASSERT_TRUE(toned);
  EXPECT_EQ((*toned)["brand"]["colors"], Json::array({"#112233"}));
  EXPECT_EQ((*toned)["brand"]["logoAsset"], photo_);
  EXPECT_EQ((*tool("get_brand", {{"projectId", "p1"}}))["notice"], "");
  // A video, another project's picture, or an ungranted picture as logo: refused, nothing written.
  EXPECT_EQ(tool("set_brand", {{"projectId", "p1"}, {"logoAsset", clip_}, {"tone", "x"}}).error().message,
            "The logo must be a picture from this project's library");
  EXPECT_EQ(tool("set_brand", {{"projectId", "p1"}, {"logoAsset", other_}}).error().message,
            "The logo must be a picture from this project's library");
  // The refused call with the clip also carried the tone "x". Finding the earlier tone shows that
  // a call with one bad field saves none of its fields.
  EXPECT_EQ((*read("settings", "promo-brand-p1"))["tone"], "Warm and plain");
  EXPECT_FALSE(tool("set_brand", {{"projectId", "p1"}, {"tone", std::string(301, 't')}}));
  // p2 exists in the workspace, but the task's mediaProjects names p1 alone.
  EXPECT_EQ(tool("get_brand", {{"projectId", "p2"}}).error().message, "This project was not granted to this run");

  // A quote without consent is kept and comes back with a notice. Consent is the stricter case: it
  // needs a note on how it was given, or the call is refused.
  auto quiet = tool("save_reference", {{"projectId", "p1"}, {"quote", "Lovely bread"}, {"consent", false}});
  ASSERT_TRUE(quiet) << quiet.error().message;
  EXPECT_EQ((*quiet)["notice"], "No consent recorded: do not publish this until the customer agrees.");
  EXPECT_TRUE((*quiet)["reference"]["photoAsset"].is_null());
  EXPECT_EQ(tool("save_reference", {{"projectId", "p1"}, {"quote", "Yes"}, {"consent", true}}).error().message,
            "Say in consentNote how the customer agreed to be quoted");
  EXPECT_EQ(tool("save_reference", {{"projectId", "p1"}, {"quote", "  "}, {"consent", false}}).error().message,
            "A reference needs the customer's words");
  ASSERT_TRUE(tool("save_reference", {{"projectId", "p1"}, {"quote", "Best cake"}, {"author", "Ann"}, {"consent", true},
                                      {"consentNote", "Asked in the shop"}, {"photoAsset", photo_}}));
  auto listed = tool("list_references", {{"projectId", "p1"}});
  // Two quotes are stored by now, "Lovely bread" without consent and "Best cake" with it. The
  // plain list leaves the first out; includeWithoutConsent brings it back, and a count of two also
  // shows that the refused calls saved nothing.
  ASSERT_EQ((*listed)["references"].size(), 1u);
  EXPECT_EQ((*listed)["references"][0]["quote"], "Best cake");
  EXPECT_EQ((*tool("list_references", {{"projectId", "p1"}, {"includeWithoutConsent", true}}))["references"].size(), 2u);
}

// Takes run t1 through the backdrop, cleaning, preview and cover tools. The grant of p2 and other_
// has to stay at the end, because the checks before it need other_ to be refused.
TEST_F(PictureJobs, PictureToolsOfARun) {
  auto backdrop = tool("make_backdrop", {{"projectId", "p1"}, {"color", "#000000"}, {"color2", "#ffffff"}});
  ASSERT_TRUE(backdrop) << backdrop.error().message;
  EXPECT_EQ((*backdrop)["asset"]["name"], "Backdrop.jpg");
  EXPECT_EQ((*backdrop)["asset"]["runId"], "t1");
  // No format was asked for, and 1080 x 1350 is the size of "feed", so that is the default.
  EXPECT_EQ(size_of(file_of((*backdrop)["asset"])), (std::pair{1080, 1350}));
  EXPECT_NE(tool("make_backdrop", {{"projectId", "p1"}, {"color", "#000000"}, {"format", "wide"}})
                .error()
                .message.find("Invalid arguments for make_backdrop"),
            std::string::npos);

  // A product on a plain sheet is cleaned into a new copy; the source stays.
  std::vector<uint8_t> pixels(300 * 200 * 3, 235);
  // The product covers 150 x 100 = 15,000 of 60,000 pixels, which leaves the sheet the 75 percent
  // checked below. Its tones run from 40 + 75 / 5 = 55 to 40 + 224 / 5 = 84, far from the sheet's
  // 235.
  for (int y = 50; y < 150; ++y)
    for (int x = 75; x < 225; ++x) std::fill_n(pixels.begin() + (y * 300 + x) * 3, 3, static_cast<uint8_t>(40 + x / 5));
  // libvips does not copy this memory, so pixels has to live until the picture is written.
  VImage shot = VImage::new_from_memory(pixels.data(), pixels.size(), 300, 200, 3, VIPS_FORMAT_UCHAR);
  const fs::path shot_file = files_ / "bottle.png";
  shot.write_to_file(shot_file.c_str());
  const std::string bottle = add_copy("p1", shot_file);
  // The bottle was added after SetUp wrote the grants of t1, so its id has to be put into the
  // stored task before the tool may use it.
  Json task = *read("tasks", "t1");
  task["mediaAssets"].push_back(bottle);
  write("tasks", task);
  // This is the library's copy, the one the tool works from, and not bottle.png in files_.
  const fs::path source_file = std::string((*read("attachments", bottle))["path"]);
  std::ifstream before_in(source_file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  auto cleaned = tool("clean_product_photo", {{"source", bottle}, {"tolerance", 10}});
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_EQ((*cleaned)["asset"]["name"], "bottle · clean.jpg");
  EXPECT_EQ((*cleaned)["asset"]["cleanedFrom"], bottle);
  EXPECT_EQ((*cleaned)["info"]["backgroundShare"], 75.0);
  std::ifstream after_in(source_file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);
  // clip_ is granted and gets as far as the check of its kind, while other_ is stopped at the
  // grant.
  EXPECT_EQ(tool("clean_product_photo", {{"source", clip_}}).error().message, "clean_product_photo needs a photo");
  EXPECT_EQ(tool("clean_product_photo", {{"source", other_}}).error().message, "Source was not granted to this run");

  auto preview = tool("preview_post", {{"source", photo_}, {"placement", "story"}});
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ((*preview)["content"][0]["mimeType"], "image/jpeg");
  auto bytes = base64_decode(std::string((*preview)["content"][0]["data"]));
  ASSERT_TRUE(bytes);
  VImage shown = VImage::new_from_buffer(bytes->data(), bytes->size(), "");
  // The preview is 720 px wide and keeps the picture's own ratio: 400 x 300 gives 720 * 300 / 400
  // = 540. The story placement does not force 9:16.
  EXPECT_EQ(shown.width(), 720);
  EXPECT_EQ(shown.height(), 540);
  EXPECT_EQ(tool("preview_post", {{"source", clip_}, {"placement", "story"}}).error().message,
            "preview_post needs a picture; make a cover of a video first");

  EXPECT_EQ(tool("make_cover", {{"source", photo_}}).error().message,
            "make_cover needs a video; use prepare_media with a caption for photos");
  EXPECT_EQ(tool("prepare_media", {{"sources", {photo_, other_}}, {"formats", {"feed"}}}).error().message,
            "Source was not granted to this run");
  // A logo the run was not granted is refused before any job is written.
  EXPECT_EQ(tool("prepare_media", {{"sources", {photo_}}, {"formats", {"feed"}}, {"options", {{"logo", {{"asset", other_}}}}}})
                .error()
                .message,
            "Source was not granted to this run");
  // Sources of two projects, both granted, are one job each.
  Json both = *read("tasks", "t1");
  // With both the project and the file granted, the call passes the grant check that stopped it
  // before and meets the rule of one project per job.
  both["mediaProjects"] = {"p1", "p2"};
  both["mediaAssets"].push_back(other_);
  write("tasks", both);
  EXPECT_EQ(tool("prepare_media", {{"sources", {photo_, other_}}, {"formats", {"feed"}}}).error().message,
            "Use sources from one project per media job; make a separate job for each brand");
}

// Checks that prepare_media replaces "logo": true by the brand's logo in the job it returns. The
// rendering does not matter here, so the job step is swapped for one that draws nothing.
TEST_F(PictureJobs, PrepareMediaTakesTheBrandLogo) {
  auto host = MediaHost::start(services_);
  ASSERT_TRUE(host);
  {
    auto guard = store::lock_workspace(services_.store);
    ASSERT_TRUE(save_brand_kit(guard->store(), "p1", {{"logoAsset", second_}}));
  }
  // Held before it starts: a test step that only waits for the end.
  set_media_job_step("media", [](const health::WorkspaceServices&, const Json&, MediaJobControl&) -> Result<void> {
    // Returns an error straight away, so a job that the host claims ends without a picture.
    return fail("held");
  });
  auto job = tool("prepare_media", {{"sources", {photo_}}, {"formats", {"feed"}}, {"options", {{"logo", true}}}});
  ASSERT_TRUE(job) << job.error().message;
  // The brand kit was saved without a position, so the job gets the default, bottom-right.
  EXPECT_EQ((*job)["options"]["logo"], (Json{{"asset", second_}, {"position", "bottom-right"}}));
  (*host)->stop();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       media_job_registry().size() > 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The step was set outside the fixture and would outlast this test, so it is cleared once the
  // wait for running jobs is over.
  set_media_job_step("media", nullptr);
}

}  // namespace
}  // namespace velmar::media::testing

namespace velmar::media::testing {
namespace {

// Reaches the brand, preview and cleaning work by way of the window's actions. No run is named in
// these calls, so the grants of t1 play no part; project and library checks still apply.
TEST_F(PictureJobs, WindowActionsOfThePictureWork) {
  MediaDialogs none;
  auto act = [&](const std::string& action, const Json& payload) {
    return promotion_media_action(services_, none, nullptr, action, payload);
  };
  // Without a saved brand the window gets a bare null, where the get_brand tool wraps it in an
  // answer with a notice.
  EXPECT_TRUE((*act("brand", {{"projectId", "p1"}})).is_null());
  auto saved = act("setBrand", {{"projectId", "p1"}, {"brand", {{"colors", {"#aabbcc"}}, {"logoAsset", photo_}}}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*act("brand", {{"projectId", "p1"}}))["colors"], Json::array({"#aabbcc"}));
  EXPECT_EQ(act("setBrand", {{"projectId", "p1"}, {"brand", {{"logoAsset", other_}}}}).error().message,
            "The logo must be a picture from this project's library");
  EXPECT_EQ(act("setBrand", {{"projectId", "p1"}, {"brand", {{"colors", {"red"}}}}}).error().message,
            "Give at most 6 colours like #ffffff");
  EXPECT_EQ(act("brand", {{"projectId", "nope"}}).error().message, "Choose an existing project");

  auto preview = act("preview", {{"id", photo_}, {"placement", "grid"}});
  ASSERT_TRUE(preview) << preview.error().message;
  // The window gets one data URL as a string, while the preview_post tool returns the type and the
  // base64 data as separate fields.
  EXPECT_TRUE(preview->get<std::string>().starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(act("preview", {{"id", clip_}}).error().message, "Choose a picture");
  // The noise photo has no plain background: refused, nothing added.
  const size_t before = list_library_size();
  EXPECT_EQ(act("cleanPhoto", {{"id", photo_}}).error().message, kBusyBackground);
  EXPECT_EQ(list_library_size(), before);
}

}  // namespace
}  // namespace velmar::media::testing

namespace velmar::media::testing {
namespace {

TEST_F(PictureJobs, ProgressOfSixPlannedOutputs) {
  // Three photos in two formats plan six outputs.
  Json job = {{"id", "media-job-progress"}, {"kind", "promotion-media-job"}, {"projectId", "p1"},
              {"status", "working"}, {"progress", 1}, {"sources", {photo_, second_, third_}},
              {"formats", {"feed", "square"}}, {"options", Json::object()}};
  write("attachments", job);
  // The planned number, 6, is given by hand because the outputs are added directly and no job step
  // runs.
  MediaJobControl control{std::make_shared<std::atomic<bool>>(false), {}, 6};
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(add_media_job_output(services_, job, control, picture("made.png", 20, 20), {{"format", "feed"}}));
    // Reading the stored record after each output shows that progress is saved as it goes and not
    // just at the end.
    seen.push_back((*read("attachments", "media-job-progress"))["progress"]);
  }
  // Progress is the finished share of the plan, rounded down: 100 * 1 / 6 is 16, 100 * 4 / 6 is
  // 66, and the sixth output reaches 100.
  EXPECT_EQ(seen, (std::vector<int>{16, 33, 50, 66, 83, 100}));
  EXPECT_EQ(control.outputs.back()["format"], "feed");
}

}  // namespace
}  // namespace velmar::media::testing
