/*
 * Turns source clips and photos into finished videos, covers and pictures by running a
 * command-line video engine inside one work folder. A job enters through
 * prepare_video_job_outputs, which checks the sources and formats, then takes each format in turn
 * through run_video_job_step to render_video_job or make_video_cover. Sources are copied into the
 * work folder under plain names first, and the filter graph, captions and output are then built
 * from those copies. Requested automatic captions add a second pass over a finished base.mp4. The
 * stored job record carries progress, and a process-wide slot behind a mutex holds the speech
 * recogniser.
 */
#include "media/video_jobs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/utf8.h"
#include "media/engine_commands.h"
#include "media/engine_install.h"
#include "media/library.h"
#include "media/silence_cuts.h"
#include "media/video_options.h"
#include "platform/fresh_folder.h"
#include "store/entities.h"

namespace velmar::media {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

using namespace std::chrono_literals;

// The fit filters, the looped stills and the frame count of a moving photo share this rate. If one
// of them used another rate, a photo's motion would no longer last exactly photo_seconds.
constexpr int kFps = 30;
constexpr std::string_view kNotAVideo = "This file is not a video the engine can read";

// The single way to the engine in this code: the optional engine check runs again before every
// call, and its error is returned without starting the engine. The work folder goes along with the
// call, so callers pass bare file names.
Result<std::string> engine(const VideoWork& work, Args args, std::chrono::milliseconds timeout = 15min) {
  if (work.check_engine) VELMAR_TRY_VOID(work.check_engine());
  return run_engine(EngineCall{work.engine, work.work_folder, std::move(args), work.cancel, work.stop_check, timeout});
}

// The engine's own refusal of an input says what the input is; a cancel, the
// deadline or an engine check keeps its message.
std::unexpected<Error> engine_refused(const Error& error, std::string_view instead) {
  // The test is on the wording of the message, so this prefix has to stay the same as the one
  // run_engine writes, or input refusals would reach the user as raw engine errors.
  if (error.message.starts_with("The video engine failed")) return fail(std::string(instead));
  return std::unexpected(error);
}

void append(Args& to, const Args& more) { to.insert(to.end(), more.begin(), more.end()); }

// The callback may be unset. The clamp lets callers compute a percentage without guarding its
// range.
void report(const VideoWork& work, int percent) {
  if (work.progress) work.progress(std::clamp(percent, 0, 100));
}

// A plain, short extension of the source (".mp4"), or none.
std::optional<std::string> plain_extension(const fs::path& source) {
  std::string extension = source.extension().string();
  // The size includes the dot, so one to eight letters or digits pass. "Holiday.MP4" gives ".mp4",
  // while a name with no extension, or with a space or dash in it, gives nothing and the caller
  // refuses the source.
  if (extension.size() < 2 || extension.size() > 9) return std::nullopt;
  for (size_t i = 1; i < extension.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(extension[i]);
    if (!std::isalnum(c)) return std::nullopt;
    extension[i] = static_cast<char>(std::tolower(c));
  }
  return extension;
}

// Decodes just the first 0.04 seconds to a null output, which shows that the file can really be
// decoded, and reads the length and track facts from the text the engine prints meanwhile.
Result<ProbedMedia> probe_video_stream(const VideoWork& work, const std::string& name) {
  Args args = engine_info_args();
  // Input options apply to the next "-i", so the guard has to come before it. The other argument
  // lists here keep the same order.
  append(args, video_input_guard());
  append(args, {"-i", name, "-t", "0.04", "-f", "null", "-"});
  auto text = engine(work, std::move(args), 2min);
  if (!text) return engine_refused(text.error(), kNotAVideo);
  ProbedMedia probed = parse_probe_text(*text);
  // Written as a negated comparison so that a duration that is not a number is refused together
  // with zero and negative ones.
  if (!probed.has_video || !(probed.duration > 0)) return fail(std::string(kNotAVideo));
  return probed;
}

// A photo of the job as slide-<n>.jpg: decoded and bounded by the engine, so
// that the render reads only a picture it made itself.
Result<void> prepare_slide(const VideoWork& work, const fs::path& source, size_t index) {
  auto extension = plain_extension(source);
  if (!extension) return fail("Picture format missing");
  // The copy is named by index, with nothing of the source name kept but its checked extension.
  // The index also keeps two photos with the same file name apart.
  const std::string copy = fmt::format("photo-{}{}", index, *extension);
  std::error_code error;
  if (!fs::copy_file(source, work.work_folder / copy, fs::copy_options::overwrite_existing, error))
    return fail("Cannot prepare slideshow");
  const std::string slide = fmt::format("slide-{}.jpg", index);
  Args args = engine_base_args();
  append(args, picture_input_guard());
  // Neither side may pass 2160, the shape is kept, small pictures are not enlarged and both sides
  // come out even. A 4000x3000 photo becomes 2160x1620; an 800x600 one keeps its size.
  append(args, {"-i", copy, "-vf",
                "scale=w='min(iw,2160)':h='min(ih,2160)':force_original_aspect_ratio=decrease:force_divisible_by=2,"
                "format=yuvj420p",
                "-frames:v", "1", "-threads", "2", "-q:v", "2", slide});
  auto done = engine(work, std::move(args), 2min);
  if (!done) return engine_refused(done.error(), "This picture cannot be read");
  return check_rendered_output(work.work_folder / slide);
}

// Wraps a title, writes it to its own text file and returns the filter that draws that file, so
// the title itself never has to be escaped inside a filter graph. The caller keeps font_ready for
// one render, which makes the font copy happen once, at the first title. The index names the file
// and must differ between titles of the same render.
Result<std::string> caption_filter(const VideoWork& work, bool& font_ready, size_t index, const std::string& title,
                                   uint32_t width, uint32_t height, const std::string& window) {
  const int size = caption_font_size(width, height);
  VELMAR_TRY(text, wrap_caption(title, width, size));
  if (!font_ready) {
    VELMAR_TRY_VOID(copy_caption_font(work.work_folder));
    font_ready = true;
  }
  const std::string file = fmt::format("caption-{}.txt", index);
  std::ofstream out(work.work_folder / file, std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  // Tested after close, so a write that fails only when the buffer is flushed is caught too.
  if (!out) return fail("Cannot prepare caption");
  return caption_text_filter(file, size, window);
}

std::string fit_text(const VideoOptions& options, size_t index, uint32_t width, uint32_t height) {
  return options.fit == VideoFit::blur ? blur_filter(index, width, height, kFps)
                                       : fill_filter(width, height, options.focus_x, options.focus_y, kFps);
}

// Returns the bare name for the engine's command line. The output must sit directly in the work
// folder, because a bare name is resolved there; the paths are compared as written, so both must
// be spelled the same way.
Result<std::string> work_output(const VideoWork& work, const fs::path& output, std::string_view message) {
  VELMAR_TRY(name, work_file_name(output, message));
  if (output.parent_path() != work.work_folder) return fail(std::string(message));
  return name;
}

// The engine's run, the output removed when it did not finish: nothing
// half-written is left for anyone to pick up.
Result<void> render(const VideoWork& work, Args args, const fs::path& output) {
  auto done = engine(work, std::move(args));
  if (!done) {
    std::error_code ignored;
    fs::remove(output, ignored);
    return std::unexpected(done.error());
  }
  return check_rendered_output(output);
}

// Handles the two simple shapes: a plain slideshow of photos joined from a list file, or one clip
// with an optional start, length, silence trimming and title. The first item decides which, so the
// caller must pass a non-empty list that is all photos or a single clip. The returned object holds
// the final duration, which the captions pass relies on.
Result<Json> render_single(const VideoWork& work, const std::vector<VideoSource>& items, const fs::path& output,
                           const std::string& name, uint32_t width, uint32_t height, const Json& options,
                           const VideoOptions& video, const std::vector<std::string>& titles) {
  // Both values are read before the branch, so a bad one also fails a slideshow, although a
  // slideshow takes its length from photo_seconds alone.
  VELMAR_TRY(start, read_number_option_checked(options, "start", 0, 0, 10800));
  VELMAR_TRY(duration, read_number_option_checked(options, "duration", 15, 1, 180));
  Json edit = Json::object();
  bool font_ready = false;
  if (items.front().photo) {
    for (size_t i = 0; i < items.size(); ++i) {
      VELMAR_TRY_VOID(prepare_slide(work, items[i].path, i));
      // Preparing slides covers 10 to 40 percent: three photos report 20, 30 and 40.
      report(work, static_cast<int>(10 + 30 * (i + 1) / items.size()));
    }
    {
      // The list is closed and checked before the engine is started, since the engine opens it by
      // name.
      std::ofstream list(work.work_folder / "slides.txt", std::ios::binary | std::ios::trunc);
      list << slideshow_concat_list(items.size(), video.photo_seconds);
      list.close();
      if (!list) return fail("Cannot prepare slideshow");
    }
    std::string captions;
    for (size_t i = 0; i < titles.size() && i < items.size(); ++i) {
      if (titles[i].empty()) continue;
      // Photos follow each other without overlap, so the window is a plain multiple: at 3 seconds
      // a photo, the second title shows from 3 to 6. An empty title leaves its slide bare without
      // shifting the others.
      VELMAR_TRY(text, caption_filter(work, font_ready, i, titles[i], width, height,
                                      caption_window(i * video.photo_seconds, (i + 1) * video.photo_seconds)));
      captions += *text;
    }
    const double total = items.size() * video.photo_seconds;
    Args args = engine_base_args();
    append(args, {"-f", "concat", "-safe", "0", "-i", "slides.txt", "-filter_complex",
                  "[0:v]" + slideshow_frame_filter(width, height, captions) + "[vout]", "-map", "[vout]"});
    append(args, encode_output_args(total, name));
    VELMAR_TRY_VOID(render(work, std::move(args), output));
    edit["duration"] = total;
    return edit;
  }
  VELMAR_TRY(clip, copy_clip_into_work_folder(items.front().path, work.work_folder, 0));
  const std::string clip_name = clip->filename().string();
  VELMAR_TRY(probed, probe_video_stream(work, clip_name));
  // A start equal to the duration is refused too, as nothing would be left to render.
  if (*start >= probed->duration) return fail("The start time is outside the video");
  const double available = probed->duration - *start;
  report(work, 10);
  Args seek;
  // Placed before "-i", the seek makes time zero of the stream the chosen start. The silence scan
  // and the render use this same seek, so the spans found by one fit the other.
  if (*start > 0) seek = {"-ss", decimals(*start, 3)};
  const std::string fit = fit_text(video, 0, width, height);
  std::string graph;
  Args maps;
  // A 40 second clip started at 30 has 10 seconds available, so a requested 15 becomes 10.
  double length = std::min(*duration, available);
  if (video.trim_silence) {
    // Checked ahead of the scan, because the trimmed graph needs a sound stream for its [ca]
    // output.
    if (!probed->has_audio) return fail("This video has no sound track to trim silence from");
    Args scan = engine_info_args();
    append(scan, video_input_guard());
    append(scan, seek);
    append(scan, {"-i", clip_name, "-vn", "-af",
                  fmt::format("silencedetect=noise={}dB:d={}", video.noise_db, decimals(video.min_seconds, 2)), "-f",
                  "null", "-"});
    VELMAR_TRY(log, engine(work, std::move(scan)));
    // Spans are measured from the chosen start, which is why the available time is passed here and
    // not the clip's full duration.
    const auto keeps = keep_segments(parse_silence_log(*log, available), available);
    if (keeps.empty()) return fail("No speech or sound was found to keep in this clip");
    double kept = 0;
    for (const TimeSpan& span : keeps) kept += span.end - span.start;
    edit["silenceRemovedSeconds"] = removed_seconds(keeps, available);
    // The limit applies to what is left after trimming. With 20 seconds available and spans 0–5
    // and 8–20 kept, 17 seconds remain, and a requested 15 still gives 15.
    length = std::min(*duration, kept);
    // The cuts are joined first and the picture is fitted afterwards, so the fit filter works once
    // on [cv] instead of once per span. [ca] already holds the matching joined sound.
    graph = trim_concat_graph(keeps) + ";[cv]" + fit + ",format=yuv420p[fv]";
    maps = {"-map", "[fv]", "-map", "[ca]"};
    report(work, 30);
  } else {
    graph = "[0:v]" + fit + ",format=yuv420p[fv]";
    // The question mark makes the sound track optional, so a clip without sound still renders.
    maps = {"-map", "[fv]", "-map", "0:a?"};
  }
  if (!titles.empty() && !titles.front().empty()) {
    VELMAR_TRY(text, caption_filter(work, font_ready, 0, titles.front(), width, height, ""));
    // The caption text is appended straight after a filter, so "null", which passes the picture
    // through, gives it something to follow.
    graph += ";[fv]null" + *text + "[ft]";
    // Index 1 is the picture label in both forms of maps. Changing the order of those lists would
    // redirect the wrong stream.
    maps[1] = "[ft]";
  }
  Args args = engine_base_args();
  append(args, video_input_guard());
  append(args, seek);
  append(args, {"-i", clip_name, "-filter_complex", graph});
  append(args, maps);
  append(args, encode_output_args(length, name));
  VELMAR_TRY_VOID(render(work, std::move(args), output));
  edit["duration"] = length;
  return edit;
}

// Joins clips and photos through one filter graph. Each item adds exactly one engine input, in
// item order, so input i, the labels made for item i and titles[i] all belong together. An item
// that added none or two would shift every later one.
Result<Json> render_montage(const VideoWork& work, const std::vector<VideoSource>& items, const fs::path& output,
                            const std::string& name, uint32_t width, uint32_t height, const VideoOptions& video,
                            const std::vector<std::string>& titles) {
  const size_t n = items.size();
  Args inputs;
  std::vector<double> lengths;
  std::string graph;
  // A 2.5 second photo at 30 frames a second needs 75 frames of motion.
  const int frames = static_cast<int>(std::lround(video.photo_seconds * kFps));
  for (size_t i = 0; i < n; ++i) {
    const std::string fit = fit_text(video, i, width, height);
    if (items[i].photo) {
      VELMAR_TRY_VOID(prepare_slide(work, items[i].path, i));
      const std::string motion = photo_motion_filter(video.zoom, width, height, frames, kFps);
      // With motion the zoom makes every frame from one still; without, the still is looped.
      inputs.insert(inputs.end(), {"-loop", "1", "-framerate", std::to_string(kFps), "-t",
                                   motion.empty() ? decimals(video.photo_seconds, 3) : decimals(1.0 / kFps, 3), "-i",
                                   fmt::format("slide-{}.jpg", i)});
      lengths.push_back(video.photo_seconds);
      graph += photo_video_filter(i, motion.empty() ? fit : fit + "," + motion);
      // A photo gets silence of its own length, because the joins below expect a sound stream
      // beside every picture stream.
      graph += silent_sound_filter(i, video.photo_seconds);
    } else {
      VELMAR_TRY(clip, copy_clip_into_work_folder(items[i].path, work.work_folder, i));
      VELMAR_TRY(probed, probe_video_stream(work, clip->filename().string()));
      append(inputs, video_input_guard());
      append(inputs, {"-i", clip->filename().string()});
      // clip_seconds is an upper limit; a shorter clip keeps its own length, and the timeline
      // below is built from these real lengths.
      const double length = std::min(video.clip_seconds, probed->duration);
      lengths.push_back(length);
      graph += clip_video_filter(i, fit, length);
      // A clip without a sound track is given silence for the same reason as a photo.
      graph += probed->has_audio ? clip_sound_filter(i, length) : silent_sound_filter(i, length);
    }
    report(work, static_cast<int>(5 + 30 * (i + 1) / n));
  }
  // Zero when there is no transition, so the timeline arithmetic below serves both cases.
  const double t = video.transition ? video.transition_seconds : 0;
  // A middle item overlaps both its neighbours, so it must outlast two transitions. At 0.5
  // seconds, a 1 second item is refused and a 1.1 second one passes.
  if (video.transition)
    for (double length : lengths)
      if (!(length > 2 * t)) return fail("Each clip or photo must be longer than twice the transition duration");
  std::vector<double> starts(n, 0);
  double total = 0;
  // Each transition pulls everything after it forward by t. Lengths 5, 4 and 6 with t = 1 give
  // starts 0, 4 and 7, and the total of 15 drops to 13 once the two overlaps are taken off.
  for (size_t i = 0; i < n; ++i) {
    starts[i] = total - static_cast<double>(i) * t;
    total += lengths[i];
  }
  // The caller has refused an empty list, so n - 1 cannot wrap around.
  total -= static_cast<double>(n - 1) * t;
  if (n == 1) {
    graph += one_item_filter();
  } else if (video.transition) {
    // Folds the items from left to right: each step blends the result so far with item i. With
    // three items, v0 and item 1 make x1, then x1 and item 2 make vout. The last step must use the
    // names vout and aout, which the final mapping asks for; sound follows the same chain so that
    // it stays in step with the picture.
    std::string previous_video = "v0", previous_sound = "a0";
    for (size_t i = 1; i < n; ++i) {
      const bool last = i + 1 == n;
      const std::string video_out = last ? "vout" : fmt::format("x{}", i);
      const std::string sound_out = last ? "aout" : fmt::format("y{}", i);
      graph += transition_filter(previous_video, i, *video.transition, t, starts[i], video_out);
      graph += sound_crossfade_filter(previous_sound, i, t, sound_out);
      previous_video = video_out;
      previous_sound = sound_out;
    }
    graph.pop_back();  // the chain's last ";"
  } else {
    graph += join_filter(n);
  }
  std::string captions;
  bool font_ready = false;
  for (size_t i = 0; i < titles.size() && i < n; ++i) {
    if (titles[i].empty()) continue;
    // Windows follow the overlapping timeline, so two neighbouring titles are both on screen
    // during a transition: with the lengths 5, 4, 6 and t = 1, the first shows from 0 to 5 and the
    // second from 4 to 8.
    VELMAR_TRY(text, caption_filter(work, font_ready, i, titles[i], width, height,
                                    caption_window(starts[i], starts[i] + lengths[i])));
    captions += *text;
  }
  std::string mapped = "[vout]";
  if (!captions.empty()) {
    graph += captions_on_result_filter(captions);
    // The captions stage puts its picture on a new label, so the mapping has to move with it; the
    // sound stays on [aout].
    mapped = "[vt]";
  }
  Args args = engine_base_args();
  append(args, inputs);
  append(args, {"-filter_complex", graph, "-map", mapped, "-map", "[aout]"});
  append(args, encode_output_args(total, name));
  VELMAR_TRY_VOID(render(work, std::move(args), output));
  return Json{{"duration", total}};
}

// Guards the slot below. transcriber_slot() takes no lock itself, so its callers must hold this
// one.
std::mutex g_transcriber_mutex;
CaptionTranscriber& transcriber_slot() {
  static CaptionTranscriber transcriber;
  return transcriber;
}
// Returns a copy, so recognition runs outside the lock and a job keeps its own recogniser even if
// the slot is replaced meanwhile.
CaptionTranscriber caption_transcriber() {
  std::lock_guard lock(g_transcriber_mutex);
  return transcriber_slot();
}

// The recognised text in short timed pieces: a few words each in the
// karaoke look, whole lines in the plain one, each on screen for its share
// of the video by length.
struct CaptionPiece {
  std::string text;
  double start = 0;
  double end = 0;
};
// Fills pieces word by word up to the line width, or up to three words in the karaoke look, then
// shares out the time by text length. No piece overlaps the next: each starts where the one before
// it ended.
std::vector<CaptionPiece> caption_pieces(std::string_view text, double seconds, const VideoOptions& video,
                                         size_t line_chars) {
  const std::vector<std::string> words = caption_words(text);
  std::vector<CaptionPiece> pieces;
  const size_t most_words = video.caption_style == CaptionStyle::karaoke ? 3 : SIZE_MAX;
  for (size_t i = 0; i < words.size();) {
    CaptionPiece piece;
    size_t count = 0;
    // The first word is accepted whatever its length, so a very long word forms a piece by itself
    // and the loop still moves on. The added 1 is the space between words.
    while (i < words.size() && count < most_words &&
           (piece.text.empty() || char_count(piece.text) + 1 + char_count(words[i]) <= line_chars)) {
      if (!piece.text.empty()) piece.text += ' ';
      piece.text += words[i++];
      ++count;
    }
    if (piece.text.empty()) piece.text = words[i++];  // one word longer than a line
    pieces.push_back(std::move(piece));
  }
  // Cut before the times are worked out, so the pieces that remain still span the whole video.
  if (pieces.size() > kMaxCaptionChunks) pieces.resize(kMaxCaptionChunks);
  size_t total = 0;
  for (const CaptionPiece& piece : pieces) total += char_count(piece.text) + 1;
  double at = 0;
  for (CaptionPiece& piece : pieces) {
    piece.start = at;
    // Each piece weighs its characters plus one. With a line limit of 12, "Hello there friend"
    // splits into "Hello there" and "friend", weighing 12 and 7; over 19 seconds they show from 0
    // to 12 and from 12 to 19.
    at += seconds * static_cast<double>(char_count(piece.text) + 1) / static_cast<double>(std::max<size_t>(total, 1));
    piece.end = at;
  }
  return pieces;
}

// The captions stage: the rendered base's sound to the recogniser, its text
// drawn over the base into the job's output.
Result<std::string> burn_captions(const VideoWork& work, const CaptionTranscriber& transcribe, const fs::path& output,
                                  const std::string& name, uint32_t width, uint32_t height, const VideoOptions& video,
                                  double seconds) {
  // Expects base.mp4 to be finished in the work folder. Its sound is written as bare 32-bit
  // floats, one channel at 16,000 a second and no header, so the file size alone gives the number
  // of samples.
  Args extract = engine_base_args();
  append(extract, video_input_guard());
  append(extract, {"-i", "base.mp4", "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "audio.f32"});
  auto extracted = engine(work, std::move(extract), 5min);
  // A base with no sound track makes the engine fail here, which is why that failure is reported
  // as missing speech.
  if (!extracted) return engine_refused(extracted.error(), "Automatic captions need a video with speech");
  std::vector<float> samples;
  {
    std::error_code error;
    const uintmax_t size = fs::file_size(work.work_folder / "audio.f32", error);
    if (error || size < sizeof(float)) return fail("Automatic captions need a video with speech");
    // Reads at most kMaxCaptionAudioSeconds of sound, which bounds the memory used. Ten seconds
    // are 160,000 samples, or 640,000 bytes.
    const size_t count = std::min<size_t>(size / sizeof(float), kMaxCaptionAudioSeconds * 16'000);
    samples.resize(count);
    std::ifstream in(work.work_folder / "audio.f32", std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(count * sizeof(float))))
      return fail("Automatic captions need a video with speech");
  }
  // The samples are handed over by move, as nothing below needs them.
  VELMAR_TRY(text, transcribe(std::move(samples), video.caption_language));
  if (is_blank(*text)) return fail("No speech was found in this video for captions");
  report(work, 80);
  const int size = caption_font_size(width, height);
  std::string captions;
  bool font_ready = false;
  size_t index = 0;
  for (const CaptionPiece& piece : caption_pieces(*text, seconds, video, caption_line_chars(width, size))) {
    // A piece the caption font cannot draw (emoji) is left out, not the video.
    auto drawn = caption_filter(work, font_ready, index, piece.text, width, height, caption_window(piece.start, piece.end));
    // Recognised by the start of the message, so this text must match the error for characters the
    // font lacks; any other error still ends the job.
    if (!drawn && drawn.error().message.starts_with("The current caption font")) continue;
    if (!drawn) return std::unexpected(drawn.error());
    captions += *drawn;
    // Advances only for a drawn piece, so caption files are numbered without gaps. The time of a
    // piece left out simply stays without a caption.
    ++index;
  }
  Args args = engine_base_args();
  append(args, video_input_guard());
  // With no drawable piece the chain is just "null", and the picture passes through unchanged.
  append(args, {"-i", "base.mp4", "-filter_complex", "[0:v]null" + captions + "[vt]", "-map", "[vt]", "-map", "0:a?"});
  append(args, encode_output_args(seconds, name));
  VELMAR_TRY_VOID(render(work, std::move(args), output));
  // The full recognised text is returned, including words that were not drawn, and is kept as the
  // job's transcript.
  return *text;
}

// The stored record travels with the path because job_titles looks up a source's own title by the
// record's id.
struct ResolvedSource {
  Json asset;
  VideoSource source;
};

// Keeps the order of the job's list, which becomes the order on screen; an id listed twice gives
// two items. The first source that cannot be resolved fails the whole job.
Result<std::vector<ResolvedSource>> resolve_sources(const health::WorkspaceServices& services, const Json& job) {
  const Json& sources = json_member_or_null(job, "sources");
  if (!sources.is_array()) return fail("Choose source media");
  if (sources.empty() || sources.size() > kMaxJobSources) return fail("Choose 1–12 source files");
  std::vector<ResolvedSource> out;
  // Held through the loop, so the sources are looked up under one lock, and released on return,
  // before any rendering starts.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  for (const Json& id : sources) {
    VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments,
                                          id.is_string() ? id.get<std::string>() : std::string()));
    // Checks that the record exists, is a media asset and belongs to the job's own project, so a
    // job cannot pull in another project's media by id.
    if (!*record || json_text(**record, "kind") != kAssetKind ||
        json_text(**record, "projectId") != json_text(job, "projectId"))
      return fail("Media belongs to another project or was removed");
    VELMAR_TRY(path, resolve_media_asset_path(services.root, **record));
    out.push_back({**record, {*path, json_text(**record, "type") == "image"}});
  }
  return out;
}

// One title per source: the job's caption for all, a source's own entry first.
std::vector<std::string> job_titles(const Json& options, const std::vector<ResolvedSource>& sources) {
  std::vector<std::string> titles;
  const std::string caption = json_text(options, "caption");
  const Json& own = json_member_or_null(options, "captions");
  for (const ResolvedSource& source : sources) {
    // With the caption "Sale" and an own entry "New" for source b, sources a and b get "Sale" and
    // "New".
    const std::string* entry = own.is_object() ? json_string(own, json_text(source.asset, "id")) : nullptr;
    titles.push_back(entry != nullptr ? *entry : caption);
  }
  // A list with nothing to draw is emptied, so later code sees either no titles at all or exactly
  // one per source.
  if (std::all_of(titles.begin(), titles.end(), [](const std::string& t) { return t.empty(); })) titles.clear();
  return titles;
}

// Best effort: a failed lock, read or write is dropped, because a progress figure must not stop a
// render. The record is read afresh under the lock, so other fields changed since the job began
// are not overwritten with old values.
void write_progress(const health::WorkspaceServices& services, const Json& job, size_t percent) {
  auto guard = store::lock_workspace(services.store);
  if (!guard) return;
  auto stored = store::read_entity(guard->store(), store::EntityKind::attachments, json_text(job, "id"));
  if (!stored || !*stored) return;
  const auto now = json_whole(**stored, "progress").value_or(0);
  // The figure only moves forward, and 100 is never stored from here: with 40 stored, a report of
  // 35 or 100 changes nothing.
  if (percent <= now || percent >= 100) return;
  (**stored)["progress"] = percent;
  (void)store::write_entity(guard->store(), store::EntityKind::attachments, **stored);
}

}  // namespace

// The index keeps clips apart and the lower-cased extension is kept: "Holiday.MOV" as item 2
// becomes clip-2.mov. A file already at that name is overwritten.
Result<fs::path> copy_clip_into_work_folder(const fs::path& source, const fs::path& work_folder, size_t index) {
  auto extension = plain_extension(source);
  if (!extension) return fail("Video format missing");
  const fs::path target = work_folder / fmt::format("clip-{}{}", index, *extension);
  std::error_code error;
  if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) return fail("Cannot prepare video copy");
  return target;
}

// A missing or null entry means no titles. Otherwise there must be one string per item, so titles
// can be matched by position; an empty string is allowed and leaves that item without a title.
Result<std::vector<std::string>> parse_slide_captions(const Json& options, size_t count) {
  const Json* captions = options.is_object() ? json_member(options, "slideCaptions") : nullptr;
  if (captions == nullptr || captions->is_null()) return std::vector<std::string>();
  if (!captions->is_array() || captions->size() != count) return fail("Each slide needs its own title entry");
  std::vector<std::string> titles;
  for (const Json& title : *captions) {
    if (!title.is_string()) return fail("Slide title must be text");
    titles.push_back(title.get<std::string>());
  }
  return titles;
}

// Applies to the whole process. Setting an empty one makes later jobs that ask for automatic
// captions be refused, while a job already past its check keeps the copy it took.
void set_caption_transcriber(CaptionTranscriber transcriber) {
  std::lock_guard lock(g_transcriber_mutex);
  transcriber_slot() = std::move(transcriber);
}

// Names must match exactly. Every side is even, as the yuv420p pictures made here require.
std::optional<std::pair<uint32_t, uint32_t>> video_format_size(std::string_view format) {
  if (format == "portrait") return std::pair<uint32_t, uint32_t>{1080, 1920};
  if (format == "square") return std::pair<uint32_t, uint32_t>{1080, 1080};
  if (format == "feed") return std::pair<uint32_t, uint32_t>{1080, 1350};
  if (format == "landscape") return std::pair<uint32_t, uint32_t>{1920, 1080};
  return std::nullopt;
}

// Refuses impossible combinations before any file is copied, picks one of the two renderers and,
// if asked, draws recognised speech over the result. The returned object describes the edit:
// duration, size and, where present, titles and transcript.
Result<Json> render_video_job(const VideoWork& work, const std::vector<VideoSource>& items, const fs::path& output,
                              uint32_t width, uint32_t height, const Json& options) {
  if (work.cancel && work.cancel->load()) return fail(std::string(kCancelled));
  VELMAR_TRY(video, parse_video_options(options));
  const size_t clips = static_cast<size_t>(std::count_if(items.begin(), items.end(), [](auto& i) { return !i.photo; }));
  // The size is tested first, so front() is not reached on an empty list.
  if (video->trim_silence && (items.size() != 1 || items.front().photo))
    return fail("Silence trimming works on one video with sound");
  if (video->captions_requested && clips == 0) return fail("Automatic captions need a video with speech");
  if (video->captions_requested && items.size() > 1) return fail("Automatic captions work on one video with speech");
  // Both renderers depend on this: one reads the first item and the other subtracts one from the
  // count.
  if (items.empty() || items.size() > kMaxJobSources) return fail("Choose 1–12 clips or photos");
  VELMAR_TRY(name, work_output(work, output, "Invalid video output"));
  VELMAR_TRY(titles, parse_slide_captions(options, items.size()));
  // Without speech recognition the job ends here rather than render a base it cannot caption.
  const CaptionTranscriber transcribe = video->captions_requested ? caption_transcriber() : CaptionTranscriber();
  if (video->captions_requested && !transcribe) return fail(std::string(kCaptionsRefusal));
  report(work, 1);
  // With captions the video is made as base.mp4 first; the captions are drawn over it into the output.
  const fs::path target = video->captions_requested ? work.work_folder / "base.mp4" : output;
  const std::string target_name = video->captions_requested ? "base.mp4" : *name;
  // Clips mixed or joined with anything need the montage, and so do photos with zoom or a
  // transition. One clip, or three photos without effects, take the simpler path; a transition set
  // on a single clip has no effect.
  const bool montage = (items.size() > 1 && clips > 0) || (clips == 0 && (video->zoom != "none" || video->transition));
  Result<Json> edit = montage ? render_montage(work, items, target, target_name, width, height, *video, *titles)
                              : render_single(work, items, target, target_name, width, height, options, *video, *titles);
  if (!edit) return edit;
  if (video->captions_requested) {
    // The captions are spread over the duration the first pass reported, which both renderers set
    // on success.
    VELMAR_TRY(transcript, burn_captions(work, transcribe, output, *name, width, height, *video,
                                         json_member_or_null(*edit, "duration").get<double>()));
    (*edit)["transcript"] = *transcript;
  }
  if (!titles->empty()) (*edit)["slideCaptions"] = *titles;
  (*edit)["width"] = width;
  (*edit)["height"] = height;
  report(work, 100);
  return edit;
}

// Takes one frame, either at the given time or picked by the engine, fits it to the size and draws
// the optional caption over it.
Result<void> make_video_cover(const VideoWork& work, const fs::path& video, const fs::path& output,
                              std::optional<double> time, uint32_t width, uint32_t height, const Json& options) {
  if (work.cancel && work.cancel->load()) return fail(std::string(kCancelled));
  VELMAR_TRY(name, work_output(work, output, "Invalid image output"));
  VELMAR_TRY(look, parse_video_options(options));
  std::error_code error;
  // The copy has no extension, so the engine goes by the content of the file.
  if (!fs::copy_file(video, work.work_folder / "cover-source", fs::copy_options::overwrite_existing, error))
    return fail("Cannot prepare video copy");
  VELMAR_TRY(probed, probe_video_stream(work, "cover-source"));
  // Negated so that a time that is not a number is refused as well. A time equal to the duration
  // is outside, as no frame starts there.
  if (time && !(*time >= 0 && *time < probed->duration)) return fail("The cover time is outside the video");
  std::string caption;
  bool font_ready = false;
  if (const std::string* title = json_string(options, "caption"); title != nullptr && !title->empty()) {
    VELMAR_TRY(text, caption_filter(work, font_ready, 0, *title, width, height, ""));
    caption = *text;
  }
  // The frame picker is left out when a time is given, since the seek has already chosen the
  // frame.
  const std::string picker = time ? std::string() : "," + std::string(kCoverPicker);
  Args args = engine_base_args();
  append(args, video_input_guard());
  if (time) {
    append(args, {"-ss", decimals(*time, 3)});
  } else {
    append(args, {"-t", "15"});  // the most telling frame of the first 15 seconds
  }
  append(args, {"-i", "cover-source", "-vf", cover_frame_filter(fit_text(*look, 0, width, height), picker + caption),
                "-frames:v", "1", "-q:v", "2", *name});
  auto done = engine(work, std::move(args), 5min);
  if (!done) {
    fs::remove(output, error);
    return std::unexpected(done.error());
  }
  // The engine can finish without an error and still write nothing when the seek lands after the
  // last frame, so existence is checked separately to give a message about the time.
  if (!fs::exists(output, error)) return fail("The cover image was not created. Check that the time is inside the video");
  return check_rendered_output(output);
}

// Works on a picture that is already in the work folder and makes no copy of it. Of the titles,
// only the first is drawn.
Result<void> convert_picture_with_engine(const VideoWork& work, const fs::path& input, const fs::path& output,
                                         uint32_t width, uint32_t height, const std::vector<std::string>& titles) {
  VELMAR_TRY(in, work_file_name(input, "Invalid image input"));
  if (input.parent_path() != work.work_folder) return fail("Invalid image input");
  VELMAR_TRY(out, work_output(work, output, "Invalid image output"));
  // Scales until the frame is covered, then crops the overhang around the centre. A 4000x3000
  // picture for 1080x1080 becomes 1440x1080 and loses 180 pixels on each side.
  std::string filter = fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1}", width, height);
  bool font_ready = false;
  if (!titles.empty() && !titles.front().empty()) {
    VELMAR_TRY(text, caption_filter(work, font_ready, 0, titles.front(), width, height, ""));
    filter += *text;
  }
  Args args = engine_base_args();
  append(args, picture_input_guard());
  append(args, {"-i", *in, "-vf", filter, "-frames:v", "1", "-threads", "2", "-q:v", "2", *out});
  VELMAR_TRY_VOID(render(work, std::move(args), output));
  return {};
}

// Joins the stored job to the renderers: finds the engine, connects cancelling and progress to the
// job, and makes one output.
Result<Json> run_video_job_step(const health::WorkspaceServices& services, const Json& job, MediaJobControl& control,
                                const VideoStepOutput& request) {
  VELMAR_TRY(found, find_media_engine(services.root));
  VideoWork work;
  work.engine = found->program;
  work.work_folder = request.work_folder;
  work.cancel = control.cancel;
  // An engine of this origin is verified before every run, through the check in engine(); one
  // found elsewhere gets no such check.
  if (found->origin == "installed")
    work.check_engine = [folder = media_engine_dir(services.root)]() -> Result<void> {
      VELMAR_TRY_VOID(verify_media_engine_install(folder));
      return {};
    };
  // The callbacks hold references to services and job, which is sound because work does not
  // outlive this call.
  work.stop_check = [&services, &job, cancel = control.cancel] { return media_job_must_stop(services, job, cancel); };
  // At least 1, as the progress callback divides by it.
  const size_t planned = std::max<size_t>(control.planned, 1);
  work.progress = [&services, &job, planned, index = request.index](int percent) {
    // Spreads one output's percentage over the whole job: output 1 of 3 at 50 percent gives (100 +
    // 50) / 3 = 50.
    write_progress(services, job, (index * 100 + static_cast<size_t>(percent)) / planned);
  };
  // A copy, so the titles put in below affect this step and not the job itself.
  Json options = json_member_or_null(job, "options");
  if (!options.is_object()) options = Json::object();
  if (request.cover) {
    if (!request.titles.empty() && !request.titles.front().empty()) options["caption"] = request.titles.front();
    VELMAR_TRY_VOID(make_video_cover(work, request.items.front().path, request.output, request.cover_time,
                                     request.width, request.height, options));
    return Json::object();
  }
  if (!request.titles.empty()) options["slideCaptions"] = request.titles;
  return render_video_job(work, request.items, request.output, request.width, request.height, options);
}

// Validates the whole request before touching the disk, then renders the formats one after
// another. Outputs already added stay in control.outputs when a later format fails.
Result<void> prepare_video_job_outputs(const health::WorkspaceServices& services, const Json& job,
                                       MediaJobControl& control) {
  if (!json_member_or_null(job, "projectId").is_string()) return fail("Missing media project");
  VELMAR_TRY(sources, resolve_sources(services, job));
  const Json& options = json_member_or_null(job, "options");
  const Json& cover = json_member_or_null(options, "cover");
  const bool is_cover = cover.is_object();
  const bool all_pictures =
      std::all_of(sources->begin(), sources->end(), [](const ResolvedSource& s) { return s.source.photo; });
  if (is_cover && (sources->size() != 1 || sources->front().source.photo))
    return fail("A cover is made from exactly one video");
  // Photos alone are accepted only as an explicit slideshow.
  if (!is_cover && all_pictures && !json_true(options, "slideshow"))
    return fail("This kind of media preparation is not built yet in this version of Velmar");
  // For several items with a clip among them, naming a transition is enough to show that joining
  // is wanted.
  if (!is_cover && sources->size() > 1 && !all_pictures && !json_true(options, "slideshow") &&
      json_member(options, "transition") == nullptr)
    return fail("To join several clips or clips with photos, set slideshow=true (optionally with a transition)");
  const Json& formats = json_member_or_null(job, "formats");
  if (!formats.is_array()) return fail("Choose output formats");
  if (formats.empty() || formats.size() > 3) return fail("Choose 1–3 output formats");
  std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> sizes;
  for (const Json& format : formats) {
    // An entry that is not text ends in the same refusal as an unknown name. A format listed twice
    // is made twice.
    auto size = format.is_string() ? video_format_size(format.get<std::string>()) : std::nullopt;
    if (!size) return fail("Unknown media format");
    sizes.push_back({format.get<std::string>(), *size});
  }
  std::error_code error;
  const fs::path jobs = services.root / "promotion-media" / "jobs";
  fs::create_directories(jobs, error);
  if (error) return fail("Cannot create media job");
  platform::FreshFolder folder(jobs, "edit-");
  if (folder.path().empty()) return fail("Cannot prepare media copies");
  std::vector<VideoSource> items;
  for (const ResolvedSource& source : *sources) items.push_back(source.source);
  const std::vector<std::string> titles = job_titles(options, *sources);
  if (media_job_must_stop(services, job, control.cancel)) return fail(std::string(kCancelled));
  VELMAR_TRY_VOID(set_media_job_phase(services, job, "rendering"));
  // Set before the first step, because each step divides its progress by this number.
  control.planned = sizes.size();
  for (size_t k = 0; k < sizes.size(); ++k) {
    if (media_job_must_stop(services, job, control.cancel)) return fail(std::string(kCancelled));
    VideoStepOutput request;
    request.items = items;
    request.work_folder = folder.path();
    request.output = folder.path() / fmt::format("variant-{}.{}", k, is_cover ? "jpg" : "mp4");
    request.width = sizes[k].second.first;
    request.height = sizes[k].second.second;
    request.cover = is_cover;
    if (const Json* time = json_member(cover, "time"); time != nullptr && time->is_number())
      request.cover_time = time->get<double>();
    request.titles = titles;
    request.index = k;
    VELMAR_TRY(edit, run_video_job_step(services, job, control, request));
    // Asked again after the render, which can take minutes, so a job stopped meanwhile gains no
    // new output.
    if (media_job_must_stop(services, job, control.cancel)) return fail(std::string(kCancelled));
    // Has to run before the work folder is emptied below, as the rendered file still lies there.
    VELMAR_TRY(made, add_media_job_output(services, job, control, request.output));
    Json output = *made;
    output["format"] = sizes[k].first;
    output["name"] = fmt::format("{} · {}.{}", is_cover ? "Cover" : "Reel", sizes[k].first, is_cover ? "jpg" : "mp4");
    if (!is_cover) output["edit"] = *edit;
    {
      // Locked just for this write, so the workspace is not held by this code while the engine
      // runs.
      VELMAR_TRY(guard, store::lock_workspace(services.store));
      VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, output));
    }
    // Relies on add_media_job_output having appended its entry, and replaces that entry with the
    // one that also carries format, name and edit.
    control.outputs.back() = output;
    // Work files of this format go; the next format starts from the sources.
    for (const auto& entry : fs::directory_iterator(folder.path(), error)) fs::remove_all(entry.path(), error);
  }
  return {};
}

}  // namespace velmar::media
