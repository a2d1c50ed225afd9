// The video options, the silence log and its cuts, and the fixed pieces of
// the engine's command lines.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "media/engine_commands.h"
#include "media/silence_cuts.h"
#include "media/video_options.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// The whole refusal text, kept in one place because several cases expect it. "none" is not in the
// list: no transition is asked for with false or by leaving the key out.
const std::string kTransitions =
    "Transition must be one of: fade, fadeblack, dissolve, wipeleft, wiperight, slideleft, slideright, circleopen, "
    "smoothleft, smoothright, zoomin";

// Pairs each bad option with its exact message. The wording depends on the kind of mistake: a
// wrong type, an unknown name or a number out of range.
TEST(VideoOptions, MessagesInOrder) {
  struct Case {
    Json options;
    std::string message;
  };
  // Near misses matter most here. Names are case sensitive ("In", "Fill", "CS"), a number given as
  // text is refused, and "č" is two bytes in UTF-8 but no two-letter code, so counting bytes alone
  // would let it through.
  const Case cases[] = {
      {{{"transition", "none"}}, kTransitions},
      {{{"transition", ""}}, kTransitions},
      {{{"transition", true}}, "Invalid transition option"},
      {{{"transition", 3}}, "Invalid transition option"},
      {{{"transition", {{"type", "dissolve"}, {"duration", 2}}}}, "Video option is outside the supported range"},
      {{{"zoom", "In"}}, "Zoom must be one of: none, in, out, pan-left, pan-right"},
      {{{"fit", "Fill"}}, "Fit must be fill or blur"},
      {{{"trimSilence", "yes"}}, "Invalid trimSilence option"},
      {{{"trimSilence", {{"noiseDb", -70}}}}, "Video option is outside the supported range"},
      {{{"trimSilence", {{"minSeconds", "1"}}}}, "Invalid video option"},
      {{{"autoCaptions", 1}}, "Invalid autoCaptions option"},
      {{{"autoCaptions", {{"language", "CS"}}}}, "Caption language must be a two-letter code such as cs or en"},
      {{{"autoCaptions", {{"language", "eng"}}}}, "Caption language must be a two-letter code such as cs or en"},
      {{{"autoCaptions", {{"language", "č"}}}}, "Caption language must be a two-letter code such as cs or en"},
      {{{"autoCaptions", {{"style", "bold"}}}}, "Caption style must be karaoke or plain"},
      {{{"photoSeconds", "3"}}, "Invalid video option"},
      {{{"clipSeconds", 61}}, "Video option is outside the supported range"},
      {{{"focusX", -0.1}}, "Video option is outside the supported range"},
      // The first failure in key order wins.
      {{{"zoom", "sideways"}, {"transition", "none"}}, kTransitions},
  };
  for (const Case& c : cases) {
    auto parsed = parse_video_options(c.options);
    // ASSERT and not EXPECT, because an accepted case has no error to read on the next line.
    ASSERT_FALSE(parsed) << c.options.dump();
    EXPECT_EQ(parsed.error().message, c.message) << c.options.dump();
  }
}

TEST(VideoOptions, ValuesAndDefaults) {
  // Anything but an object counts as no options at all and gives the defaults.
  auto defaults = parse_video_options(Json("not an object"));
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->transition);
  EXPECT_EQ(defaults->zoom, "none");
  EXPECT_EQ(defaults->photo_seconds, 3);
  EXPECT_EQ(defaults->clip_seconds, 6);

  // An object without a type means fade. Null counts as not given, so photoSeconds falls back to
  // 3, whereas the text "3" is refused in the test above.
  auto fade = parse_video_options({{"transition", {{"duration", 1}}}, {"zoom", 5}, {"photoSeconds", nullptr}});
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->transition, "fade");
  EXPECT_EQ(fade->transition_seconds, 1);
  EXPECT_EQ(fade->zoom, "none");  // not a string
  EXPECT_EQ(fade->photo_seconds, 3);
  EXPECT_FALSE(parse_video_options({{"transition", false}})->transition);

  // Giving one field of trimSilence turns it on and leaves the other at its default, here 0.6 s
  // for the shortest pause.
  auto trim = parse_video_options({{"trimSilence", {{"noiseDb", -40}}}, {"fit", "blur"}});
  ASSERT_TRUE(trim);
  EXPECT_TRUE(trim->trim_silence);
  EXPECT_EQ(trim->noise_db, -40);
  EXPECT_EQ(trim->min_seconds, 0.6);
  EXPECT_EQ(trim->fit, VideoFit::blur);

  // "auto" is stored as no language, the same as leaving it out.
  auto automatic = parse_video_options({{"autoCaptions", {{"language", "auto"}, {"style", "plain"}}}});
  ASSERT_TRUE(automatic);
  EXPECT_TRUE(automatic->captions_requested);
  EXPECT_FALSE(automatic->caption_language);
  EXPECT_EQ(automatic->caption_style, CaptionStyle::plain);
  // A language that is not text is ignored, while text of the wrong form is refused.
  auto ignored = parse_video_options({{"autoCaptions", {{"language", 7}}}});
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(ignored->caption_language);
  EXPECT_EQ(parse_video_options({{"autoCaptions", {{"language", "cs"}}}})->caption_language, "cs");

  // The checked reader holds the default to the range too.
  EXPECT_EQ(read_number_option_checked(Json::object(), "duration", 15, 1, 180).value(), 15);
  EXPECT_EQ(read_number_option_checked(Json::object(), "duration", 15, 20, 180).error().message,
            "Video option is outside the supported range");
  EXPECT_EQ(read_number_option_checked({{"duration", 181}}, "duration", 15, 1, 180).error().message,
            "Video option is outside the supported range");
  // Both ends of the range belong to it, and an unsigned JSON number is read like any other.
  EXPECT_EQ(read_number_option({{"duration", 180u}}, "duration", 15, 1, 180).value(), 180);
}

// Follows the silence cut from log text to pauses, from pauses to the parts to keep, and from
// those to the filter graph.
TEST(SilenceCuts, LogPausesAndKeeps) {
  EXPECT_EQ(parse_number_after_marker("[silencedetect @ 0x1] silence_end: 5.25 | silence_duration: 1", "silence_end:"),
            5.25);
  EXPECT_EQ(parse_number_after_marker("silence_end:4|x", "silence_end:"), 4);
  // Without a number the result is empty and not 0, which would pass for a time at the start of
  // the clip.
  EXPECT_FALSE(parse_number_after_marker("silence_end: abc", "silence_end:"));
  EXPECT_FALSE(parse_number_after_marker("silence_end:", "silence_end:"));

  const std::string log =
      "[silencedetect @ 0x5] silence_start: -0.01\n"
      "[silencedetect @ 0x5] silence_end: 1.2 | silence_duration: 1.21\n"
      "[silencedetect @ 0x5] silence_end: 3 | silence_duration: 1\n"  // no open pause: ignored
      "[silencedetect @ 0x5] silence_start: 5\n"
      "[silencedetect @ 0x5] silence_start: 6\n"  // replaces the open one
      "[silencedetect @ 0x5] silence_end: 7\n"
      "[silencedetect @ 0x5] silence_start: 9.5\n";
  // The second argument is the clip's length. A start before 0 is moved to 0, and the pause still
  // open at 9.5 is closed at 10.
  const std::vector<TimeSpan> pauses = parse_silence_log(log, 10);
  EXPECT_EQ(pauses, (std::vector<TimeSpan>{{0, 1.2}, {6, 7}, {9.5, 10}}));

  // (1.0, 1.2) leaves nothing after the padding; the keeps around (5, 7).
  const auto keeps = keep_segments({{1.0, 1.2}, {5.0, 7.0}}, 10);
  ASSERT_EQ(keeps.size(), 2u);
  EXPECT_NEAR(keeps[0].start, 0, 1e-9);
  EXPECT_NEAR(keeps[0].end, 5.15, 1e-9);
  EXPECT_NEAR(keeps[1].start, 6.85, 1e-9);
  EXPECT_NEAR(keeps[1].end, 10, 1e-9);
  EXPECT_NEAR(removed_seconds(keeps, 10), 1.7, 1e-9);

  // A keep of 0.2 s before a pause is dropped; the pause still counts.
  const auto short_keep = keep_segments({{0.05, 3}, {5, 8}}, 10);
  ASSERT_EQ(short_keep.size(), 2u);
  EXPECT_NEAR(short_keep[0].start, 2.85, 1e-9);
  EXPECT_NEAR(removed_seconds(short_keep, 10), 5.55, 1e-9);

  // A log without pauses gives one part that covers the whole clip, so the graph builder has
  // something to work on.
  const auto none = keep_segments(parse_silence_log("no pauses here\n", 4), 4);
  EXPECT_EQ(none, (std::vector<TimeSpan>{{0, 4}}));
  EXPECT_EQ(trim_concat_graph(none),
            "[0:v]null[sv0];[0:a]anull[sa0];[sv0]trim=start=0.000:end=4.000,setpts=PTS-STARTPTS[v0];"
            "[sa0]atrim=start=0.000:end=4.000,asetpts=PTS-STARTPTS[a0];[v0][a0]concat=n=1:v=1:a=1[cv][ca]");
  // A filter label can be used only once, so several parts need a split into as many copies.
  // setpts and asetpts restart each part at zero before they are joined.
  EXPECT_EQ(trim_concat_graph({{0, 1}, {2, 3.5}}),
            "[0:v]split=2[sv0][sv1];[0:a]asplit=2[sa0][sa1];"
            "[sv0]trim=start=0.000:end=1.000,setpts=PTS-STARTPTS[v0];"
            "[sa0]atrim=start=0.000:end=1.000,asetpts=PTS-STARTPTS[a0];"
            "[sv1]trim=start=2.000:end=3.500,setpts=PTS-STARTPTS[v1];"
            "[sa1]atrim=start=2.000:end=3.500,asetpts=PTS-STARTPTS[a1];"
            "[v0][a0][v1][a1]concat=n=2:v=1:a=1[cv][ca]");
}

// Compares the arguments and filter strings literally, so a change in order, rounding or limits
// shows up here.
TEST(EngineCommands, FixedPiecesAndFilters) {
  // -nostdin keeps FFmpeg from reading the program's input, -n from overwriting a file. The
  // allocation limit equals 256 MiB.
  EXPECT_EQ(engine_base_args(), (Args{"-hide_banner", "-nostdin", "-v", "error", "-n", "-max_alloc", "268435456",
                                      "-threads", "2", "-filter_threads", "2"}));
  // Index 3 is the value after -v. The silence and stream lines are logged at info level and would
  // be missing at "error".
  EXPECT_EQ(engine_info_args()[3], "info");
  // The lists keep FFmpeg to local files and pipes and to the MP4 and Matroska families, so a
  // playlist posing as a video cannot make it open other addresses.
  EXPECT_EQ(video_input_guard(), (Args{"-protocol_whitelist", "file,pipe", "-format_whitelist",
                                       "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm"}));
  EXPECT_EQ(picture_input_guard(), (Args{"-protocol_whitelist", "file,pipe"}));
  EXPECT_EQ(encode_output_args(15, "out.mp4"),
            (Args{"-t", "15.000", "-c:v", "libx264", "-threads", "2", "-b:v", "5M", "-pix_fmt", "yuv420p", "-c:a",
                  "aac", "-b:a", "128k", "-movflags", "+faststart", "out.mp4"}));
  // The picture is scaled until it covers the frame, then the surplus is cropped. A 1920x1080
  // source becomes about 3413x1920, and a focus of 0.5 cuts (3413 - 1080) * 0.5, about 1167
  // pixels, from the left.
  EXPECT_EQ(fill_filter(1080, 1920, 0.5, 0.5, 30),
            "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920:(iw-1080)*0.5000:(ih-1920)*0.5000,"
            "setsar=1,fps=30");
  // 90 frames at 30 fps are 3 s. The view starts at the right edge at frame 0 and moves towards x
  // = 0.
  EXPECT_EQ(photo_motion_filter("pan-left", 100, 50, 90, 30),
            "zoompan=z='1.12':x='(iw-iw/zoom)*(1-on/90)':y='ih/2-(ih/zoom/2)':d=90:s=100x50:fps=30");
  EXPECT_EQ(photo_motion_filter("none", 100, 50, 90, 30), "");
  // The fade starts at 2.5 s and lasts 0.5 s, so it ends at 3 s.
  EXPECT_EQ(transition_filter("v0", 1, "fade", 0.5, 2.5, "vout"),
            "[v0][v1]xfade=transition=fade:duration=0.500:offset=2.500[vout];");
  EXPECT_EQ(join_filter(2), "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]");
  // The start belongs to the window and the end does not, so two captions that meet at one time
  // never show together.
  EXPECT_EQ(caption_window(1, 2.5), ":enable='gte(t,1.000000)*lt(t,2.500000)'");
  // The last picture is listed twice because FFmpeg's concat reader does not reliably honour the
  // duration of a final entry.
  EXPECT_EQ(slideshow_concat_list(2, 3),
            "file 'slide-0.jpg'\nduration 3.000\nfile 'slide-1.jpg'\nduration 3.000\nfile 'slide-1.jpg'\n");
}

TEST(EngineCommands, NamesConcatLinesAndCaptions) {
  // Refused are a leading dash, even after a folder, an empty name, "..", a line break and a byte
  // that is not valid UTF-8.
  for (const char* bad : {"-i.mp4", "/work/-x.mp4", "", "/work/..", "a\nb.mp4", "\xff.mp4"})
    EXPECT_FALSE(work_file_name(bad, "Invalid video output")) << bad;
  EXPECT_EQ(work_file_name("/work/folder/variant-0.mp4", "Invalid video output").value(), "variant-0.mp4");
  EXPECT_EQ(work_file_name("-x", "Invalid image input").error().message, "Invalid image input");

  // Inside single quotes a quote cannot be escaped, so the text closes them, adds an escaped quote
  // and opens them again.
  EXPECT_EQ(concat_file_line("it's.jpg").value(), "file 'it'\\''s.jpg'\n");
  // A line break in a name would begin a new line in the list and so add a file nobody chose.
  EXPECT_FALSE(concat_file_line("a\nfile '/etc/passwd'"));
  EXPECT_FALSE(concat_file_line("a\rb"));

  EXPECT_EQ(caption_font_size(1080, 1920), 43);
  EXPECT_EQ(caption_font_size(320, 240), 24);
  EXPECT_EQ(caption_line_chars(1080, 43), 30u);
  // Ten pixels cannot hold a single letter of this size, yet the result stays at 6, so wrapping
  // always has room to go on.
  EXPECT_EQ(caption_line_chars(10, 43), 6u);
  // The first six words take 27 characters. " seven" would make 33, over the 30 allowed, so the
  // line breaks before it.
  EXPECT_EQ(wrap_caption("one two three four five six seven eight", 1080, 43).value(),
            "one two three four five six\nseven eight");
  EXPECT_EQ(wrap_caption(std::string(161, 'a'), 1080, 43).error().message, "Titles may contain at most 160 characters");
  std::string wide;
  // 160 of these letters take 320 bytes and still pass, so the limit counts characters and not
  // bytes.
  for (int i = 0; i < 160; ++i) wide += "é";
  EXPECT_TRUE(wrap_caption(wide, 1080, 43));
  EXPECT_EQ(wrap_caption("Sale \xF0\x9F\x8E\x89", 1080, 43).error().message,
            "The current caption font does not support emoji. Use plain text for the rendered title");
}

TEST(EngineCommands, RenderedOutputAndProbeText) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal. The space in
  // the name is deliberate text for the path checks.
  char pattern[] = "/tmp/velmar output XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const auto sized = [&](size_t bytes) {
    const auto path = folder / ("f" + std::to_string(bytes));
    std::ofstream(path) << std::string(bytes, 'x');
    return path;
  };
  // The line lies between 99 and 100 bytes: anything smaller counts as no output, just like a
  // missing file or a folder.
  EXPECT_EQ(check_rendered_output(sized(99)).error().message, "Video engine produced no usable output");
  EXPECT_TRUE(check_rendered_output(sized(100)));
  EXPECT_EQ(check_rendered_output(folder / "none").error().message, "Video engine produced no usable output");
  EXPECT_EQ(check_rendered_output(folder).error().message, "Video engine produced no usable output");
  std::filesystem::remove_all(folder);

  // The tags in brackets hold text such as 0x31637661, which looks like a width and a height. The
  // size has to come from 320x240 further on.
  const ProbedMedia probed = parse_probe_text(
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip-0.mp4':\n"
      "  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 320x240, 30 fps\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp\n");
  // 1 minute and 2.5 seconds make 60 + 2.5 = 62.5.
  EXPECT_DOUBLE_EQ(probed.duration, 62.5);
  EXPECT_TRUE(probed.has_video);
  EXPECT_TRUE(probed.has_audio);
  EXPECT_EQ(probed.width, 320u);
  EXPECT_EQ(probed.height, 240u);
  EXPECT_FALSE(parse_probe_text("Duration: N/A\n").has_video);
}

}  // namespace
}  // namespace velmar::media
