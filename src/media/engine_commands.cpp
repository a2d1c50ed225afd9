/*
 * Builds the FFmpeg command pieces for rendering and probing, and runs the engine. The filter
 * functions return text to be joined into one graph: item filters produce the labels [v0], [a0]
 * and so on, the transition or join filters consume them, and the results end as [vout] and
 * [aout]. File names in that text are relative, so they work only inside the work folder
 * `run_engine` starts in. `copy_caption_font` must have run there before a caption is drawn.
 * `run_engine` returns the engine's error output, the kind of text `parse_probe_text` reads.
 */
#include "media/engine_commands.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/process.h"

namespace velmar::media {
namespace fs = std::filesystem;
namespace {

// With -n the engine refuses to overwrite, so the output name must be free before a run. -nostdin
// keeps it from waiting for keys, and -max_alloc limits a single allocation to 256 MiB.
Args engine_args(const char* level) {
  return {"-hide_banner", "-nostdin", "-v", level, "-n", "-max_alloc", "268435456", "-threads", "2",
          "-filter_threads", "2"};
}

// Also matches the joiner, variation selector and tag characters that build emoji sequences. The
// plain arrows U+2190 and U+2192 are left out, so titles may use them.
bool is_emoji(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x1F1E6 && c <= 0x1F1FF) || c == 0xFE0F || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F) ||
         c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299 || c == 0x2122 || c == 0x2139 ||
         (c >= 0x2190 && c <= 0x21FF && c != 0x2192 && c != 0x2190) || (c >= 0x231A && c <= 0x23FF) ||
         c == 0x24C2 || (c >= 0x25AA && c <= 0x25FE);
}

// "00:01:02.50" as seconds.
std::optional<double> clock_seconds(std::string_view text) {
  int hours = 0, minutes = 0;
  double seconds = 0;
  // The length check makes the fixed positions below readable. "N/A" in place of a time fails
  // here.
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  auto digits = [&](size_t at, int& out) {
    if (!std::isdigit(static_cast<unsigned char>(text[at])) || !std::isdigit(static_cast<unsigned char>(text[at + 1])))
      return false;
    out = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
  };
  if (!digits(0, hours) || !digits(3, minutes)) return std::nullopt;
  // Seconds run up to the first character that is neither digit nor point, so a trailing ", start:
  // 0.0" is ignored. The example gives 0 + 60 + 2.5 = 62.5.
  size_t end = 6;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  try {
    seconds = std::stod(std::string(text.substr(6, end - 6)));
  } catch (...) {
    return std::nullopt;
  }
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace

Args engine_base_args() { return engine_args("error"); }
// The info level is needed for probing: FFmpeg prints the Duration and Stream lines at that level,
// and the error level hides them.
Args engine_info_args() { return engine_args("info"); }
// FFmpeg applies input options to the next -i, so these must stand before the input they limit.
// They shut out network protocols and container formats not listed.
Args video_input_guard() {
  return {"-protocol_whitelist", "file,pipe", "-format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm"};
}
Args picture_input_guard() { return {"-protocol_whitelist", "file,pipe"}; }

// The name must come last, since output options apply to the file that follows them. +faststart
// moves the index to the front, so playback can begin before the whole file has loaded.
Args encode_output_args(double seconds, const std::string& name) {
  return {"-t",       decimals(seconds, 3), "-c:v", std::string(kVideoEncoder), "-threads", "2", "-b:v", "5M",
          "-pix_fmt", "yuv420p",            "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", name};
}

// Gives the bare name for use inside the work folder. A leading '-' is refused because the engine
// would read it as an option. The set of forbidden characters has an explicit length because it
// contains a NUL.
Result<std::string> work_file_name(const fs::path& path, std::string_view message) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || name.front() == '-' || !is_valid_utf8(name) ||
      name.find_first_of(std::string_view("/\\\0\n\r", 5)) != std::string::npos)
    return fail(std::string(message));
  return name;
}

// NaN and infinity become 0, as their printed names would not be numbers in a filter or option.
std::string decimals(double value, int places) {
  if (!std::isfinite(value)) value = 0;
  return fmt::format("{:.{}f}", value, places);
}

// Scales until the frame is covered, then crops the excess at the focus: 0 is left or top, 1 is
// right or bottom. A 2000x1000 picture for a 1000x1000 frame has 1000 spare pixels, so focus_x
// 0.25 crops from x = 250.
std::string fill_filter(uint32_t w, uint32_t h, double focus_x, double focus_y, int fps) {
  return fmt::format(
      "scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1}:(iw-{0})*{2}:(ih-{1})*{3},setsar=1,fps={4}", w,
      h, decimals(focus_x, 4), decimals(focus_y, 4), fps);
}

// Splits the picture in two: one copy fills the frame and is blurred, the other is fitted whole
// and centred on it. The item number in the labels keeps several of these apart in one graph.
std::string blur_filter(size_t i, uint32_t w, uint32_t h, int fps) {
  return fmt::format(
      "split[bg{0}][fg{0}];[bg{0}]scale={1}:{2}:force_original_aspect_ratio=increase,crop={1}:{2},boxblur=24:2[bgb{0}];"
      "[fg{0}]scale={1}:{2}:force_original_aspect_ratio=decrease[fgs{0}];[bgb{0}][fgs{0}]overlay=(W-w)/2:(H-h)/2,"
      "setsar=1,fps={3}",
      i, w, h, fps);
}

// The captions follow without a separator, so they must be empty or begin with a comma, as
// `caption_text_filter` text does.
std::string slideshow_frame_filter(uint32_t w, uint32_t h, const std::string& captions) {
  return fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1},setsar=1,fps=30{2}", w, h,
                     captions);
}

// `frames` is a divisor in each motion and must be above 0. With 90 frames, "in" reaches 1.0 +
// 0.15 * 45 / 90 = 1.075 at frame 45. An unknown motion gives an empty string.
std::string photo_motion_filter(std::string_view zoom, uint32_t w, uint32_t h, int frames, int fps) {
  std::string z, x = "iw/2-(iw/zoom/2)", y = "ih/2-(ih/zoom/2)";
  if (zoom == "in") {
    z = fmt::format("min(1.0+0.15*on/{},1.15)", frames);
  } else if (zoom == "out") {
    z = fmt::format("max(1.15-0.15*on/{},1.0)", frames);
  } else if (zoom == "pan-right") {
    // A pan holds a steady zoom, since only a zoomed picture has spare width for x to travel
    // across.
    z = "1.12";
    x = fmt::format("(iw-iw/zoom)*on/{}", frames);
  } else if (zoom == "pan-left") {
    z = "1.12";
    x = fmt::format("(iw-iw/zoom)*(1-on/{})", frames);
  } else {
    return {};
  }
  return fmt::format("zoompan=z='{}':x='{}':y='{}':d={}:s={}x{}:fps={}", z, x, y, frames, w, h, fps);
}

// Each item ends with the same pixel format and time base, which xfade requires of its two inputs.
// The closing semicolon lets the pieces be strung together.
std::string photo_video_filter(size_t i, const std::string& fit_and_motion) {
  return fmt::format("[{0}:v]{1},format=yuv420p,setsar=1,settb=AVTB[v{0}];", i, fit_and_motion);
}

// Trimming keeps the old timestamps; setpts moves them back to start at 0, where the joins expect
// them.
std::string clip_video_filter(size_t i, const std::string& fit, double seconds) {
  return fmt::format("[{0}:v]{1},format=yuv420p,settb=AVTB,trim=duration={2},setpts=PTS-STARTPTS[v{0}];", i, fit,
                     decimals(seconds, 3));
}

// Sets the rate but does no scaling, so the clip keeps its own frame size.
std::string clip_video_at_rate_filter(size_t i, int fps, double seconds) {
  return fmt::format("[{0}:v]fps={1},format=yuv420p,setsar=1,settb=AVTB,trim=duration={2},setpts=PTS-STARTPTS[v{0}];",
                     i, fps, decimals(seconds, 3));
}

std::string clip_sound_filter(size_t i, double seconds) {
  return fmt::format(
      "[{0}:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration={1},"
      "asetpts=PTS-STARTPTS[a{0}];",
      i, decimals(seconds, 3));
}

// Stands in for an item without sound, at the same rate and channel layout as `clip_sound_filter`.
// The source is endless, so atrim gives it its length.
std::string silent_sound_filter(size_t i, double seconds) {
  return fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={1},asetpts=PTS-STARTPTS[a{0}];", i,
                     decimals(seconds, 3));
}

// `offset` is where the transition starts in the previous stream. For a 0.5 second fade at the end
// of a 4 second stream it is 3.5.
std::string transition_filter(const std::string& previous, size_t i, const std::string& name, double seconds,
                              double offset, const std::string& out) {
  return fmt::format("[{}][v{}]xfade=transition={}:duration={}:offset={}[{}];", previous, i, name,
                     decimals(seconds, 3), decimals(offset, 3), out);
}

// Sound overlaps by `seconds`, so it must match the picture's transition length or the two drift
// apart.
std::string sound_crossfade_filter(const std::string& previous, size_t i, double seconds, const std::string& out) {
  return fmt::format("[{}][a{}]acrossfade=d={}:c1=tri:c2=tri[{}];", previous, i, decimals(seconds, 3), out);
}

// concat wants each item's picture and sound side by side: two items give
// "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]".
std::string join_filter(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += fmt::format("[v{0}][a{0}]", i);
  return out + fmt::format("concat=n={}:v=1:a=1[vout][aout]", count);
}

// Passes a single item through unchanged, only to give it the same end labels as a join.
std::string one_item_filter() { return "[v0]null[vout];[a0]anull[aout]"; }

// The null filter gives the captions' leading comma something to follow. The picture now ends as
// [vt], which must be mapped in place of [vout].
std::string captions_on_result_filter(const std::string& captions) {
  return fmt::format(";[vout]null{}[vt]", captions);
}

// The words come from a file, so they need no escaping in the graph, and expansion=none keeps a
// percent sign literal.
std::string caption_text_filter(const std::string& file, int size, const std::string& window) {
  return fmt::format(
      ",drawtext=fontfile=font.ttf:textfile={}:expansion=none:fontsize={}:fontcolor=white:box=1:boxcolor=black@0.65:"
      "boxborderw=16:x=(w-text_w)/2:y=h*0.12{}",
      file, size, window);
}

// The end is exclusive, so a caption ending at 2.0 and one starting at 2.0 do not share a frame.
// The quotes keep the commas from splitting the filter.
std::string caption_window(double start, double end) {
  return fmt::format(":enable='gte(t,{})*lt(t,{})'", decimals(start, 6), decimals(end, 6));
}

// `picker` must be empty or begin with a comma. yuvj420p is the full-range format used for JPEG.
std::string cover_frame_filter(const std::string& fit, const std::string& picker) {
  return fit + picker + ",format=yuvj420p";
}

std::string slideshow_concat_list(size_t count, double seconds) {
  std::string list;
  for (size_t i = 0; i < count; ++i)
    list += fmt::format("file 'slide-{}.jpg'\nduration {}\n", i, decimals(seconds, 3));
  // The concat reader honours the last duration only when another entry follows, so the last slide
  // is named again: 0, 1, 1 for two slides.
  if (count > 0) list += fmt::format("file 'slide-{}.jpg'\n", count - 1);
  return list;
}

// A line break in the name would start a new directive in the list, so it is refused. The name
// it's becomes 'it'\''s'.
Result<std::string> concat_file_line(std::string_view name) {
  if (name.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return fail("Cannot prepare slideshow");
  // Inside single quotes only the quote itself needs care: close, escape, reopen.
  std::string line = "file '";
  for (char c : name) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line += c;
    }
  }
  return line + "'\n";
}

// A 1080x1920 frame gives 1080 / 25 = 43; a short side of 480 gives 19 and is raised to 24.
int caption_font_size(uint32_t w, uint32_t h) { return std::max<int>(24, static_cast<int>(std::min(w, h) / 25)); }

// Estimates a character as 0.65 of the font size wide and fills 80% of the frame. Width 1080 at
// size 43 gives 864 / 27.95, so 30 characters. `size` must be above 0.
size_t caption_line_chars(uint32_t w, int size) {
  return std::max<size_t>(6, static_cast<size_t>(std::floor(0.8 * w / (0.65 * size))));
}

std::vector<std::string> caption_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    const char32_t c = next_utf8_char(text, pos);
    if (is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(text.substr(at, pos - at));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Breaks the title into lines that fit the frame. Line breaks and repeated spaces in the title are
// lost, because it is rebuilt from its words; a blank title gives an empty text.
Result<std::string> wrap_caption(std::string_view title, uint32_t w, int size) {
  if (char_count(title) > 160) return fail("Titles may contain at most 160 characters");
  for (size_t pos = 0; pos < title.size();)
    if (is_emoji(next_utf8_char(title, pos)))
      return fail("The current caption font does not support emoji. Use plain text for the rendered title");
  const size_t most = caption_line_chars(w, size);
  std::vector<std::string> words = caption_words(title);
  std::string text, line;
  auto flush = [&] {
    if (line.empty()) return;
    if (!text.empty()) text += '\n';
    text += line;
    line.clear();
  };
  for (std::string& next : words) {
    // A word longer than a line is cut where the line ends.
    while (char_count(next) > most) {
      // The line in progress is closed first, so the long word starts on a fresh one. At 30
      // characters a line, a 70 character word gives two full lines, and its last 10 can share a
      // line with the next words.
      flush();
      const size_t cut = char_byte_offset(next, most);
      line = next.substr(0, cut);
      flush();
      next.erase(0, cut);
    }
    // The 1 is the space that would join the word to the line.
    if (!line.empty() && char_count(line) + 1 + char_count(next) > most) flush();
    if (!line.empty()) line += ' ';
    line += next;
  }
  flush();
  return text;
}

Result<void> copy_caption_font(const fs::path& work_folder) {
  platform::ProcessSpec spec;
  spec.program = "fc-match";
  // The format has no line break, so the output is the path itself and needs no trimming. fc-match
  // answers with the closest font installed, which may be a different one.
  spec.args = {"--format=%{file}", "DejaVu Sans:style=Book"};
  spec.timeout = std::chrono::seconds(10);
  spec.output_limit = 4096;
  auto found = platform::run_process(spec);
  if (!found || !found->succeeded() || found->standard_output.empty()) return fail("Caption font is unavailable");
  const fs::path font = found->standard_output;
  std::error_code error;
  if (!font.is_absolute() || !fs::is_regular_file(font, error) ||
      !fs::copy_file(font, work_folder / "font.ttf", fs::copy_options::overwrite_existing, error))
    return fail("Caption font is unavailable");
  return {};
}

Result<void> check_rendered_output(const fs::path& output) {
  std::error_code error;
  // Does not follow links, so a symbolic link at the output path fails the regular file test.
  const fs::file_status status = fs::symlink_status(output, error);
  // A missing file is let through to the next check, which reports it as no usable output rather
  // than as an inspection error.
  if (error && error != std::errc::no_such_file_or_directory) return fail("Cannot inspect rendered video");
  if (!fs::is_regular_file(status)) return fail("Video engine produced no usable output");
  const uintmax_t size = fs::file_size(output, error);
  if (error) return fail("Cannot inspect rendered video");
  if (size < kMinRenderedBytes) return fail("Video engine produced no usable output");
  return {};
}

// Reads the engine's info text line by line. Absent facts keep the defaults of `ProbedMedia`, and
// unknown lines are passed over, so the result can be partly filled.
ProbedMedia parse_probe_text(std::string_view text) {
  ProbedMedia out;
  size_t start = 0;
  bool duration_seen = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The first readable duration wins; one given as "N/A" leaves the flag unset, so a later line
    // can still supply it.
    if (const size_t at = line.find("Duration: "); at != std::string_view::npos && !duration_seen) {
      if (auto seconds = clock_seconds(line.substr(at + 10))) {
        out.duration = *seconds;
        duration_seen = true;
      }
      continue;
    }
    if (line.find("Stream #0:") == std::string_view::npos) continue;
    if (line.find(": Audio: ") != std::string_view::npos) out.has_audio = true;
    if (line.find(": Video: ") != std::string_view::npos && !out.has_video) {
      out.has_video = true;
      // The first "<w>x<h>" of two plain numbers is the frame size.
      for (size_t x = line.find('x'); x != std::string_view::npos; x = line.find('x', x + 1)) {
        size_t a = x, b = x + 1;
        while (a > 0 && std::isdigit(static_cast<unsigned char>(line[a - 1]))) --a;
        while (b < line.size() && std::isdigit(static_cast<unsigned char>(line[b]))) ++b;
        // Hexadecimal ids look like sizes too: "0x31637661" fails on its 8 digits and "[0x1]" on
        // the missing space before it. Five digits also keep stoul in range.
        if (a < x && b > x + 1 && x - a <= 5 && b - x - 1 <= 5 && (a == 0 || line[a - 1] == ' ')) {
          out.width = static_cast<uint32_t>(std::stoul(std::string(line.substr(a, x - a))));
          out.height = static_cast<uint32_t>(std::stoul(std::string(line.substr(x + 1, b - x - 1))));
          break;
        }
      }
    }
  }
  return out;
}

// Runs the engine to its end, a cancel or the timeout. Success returns what was kept of its error
// output, and a failed exit returns the last line of it in the message.
Result<std::string> run_engine(const EngineCall& call) {
  using namespace std::chrono_literals;
  if (call.cancel && call.cancel->load()) return fail(std::string(kCancelled));
  platform::ProcessSpec spec;
  spec.program = call.program.string();
  spec.args = call.args;
  spec.working_directory = call.work_folder;
  // The engine reads no settings of the user's: only the work folder's files.
  spec.environment = platform::Environment{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  spec.timeout = call.timeout;
  VELMAR_TRY(spawned, platform::spawn_process(spec));
  platform::ChildProcess child = std::move(*spawned);
  child.close_stdin();
  std::string diagnostics;
  platform::ChildPipes pipes(child);
  platform::PipeLoop loop;
  // Standard output is read and dropped, so a full pipe cannot stall the engine.
  loop.on_output = [](std::string_view) { return true; };
  loop.on_error_output = [&](std::string_view bytes) {
    // Keeps the first kMaxEngineDiagnostics bytes and goes on reading. The inner min keeps the
    // unsigned subtraction from wrapping.
    diagnostics.append(bytes.substr(0, std::min(bytes.size(), kMaxEngineDiagnostics - std::min(diagnostics.size(), kMaxEngineDiagnostics))));
    return true;
  };
  auto next_check = std::chrono::steady_clock::now();
  // Used by both the pipe loop and the wait below. The cancel flag is read on every call,
  // `stop_check` at most once a second.
  auto stop_now = [&] {
    if (call.cancel && call.cancel->load()) return true;
    if (call.stop_check && std::chrono::steady_clock::now() >= next_check) {
      next_check = std::chrono::steady_clock::now() + 1s;
      if (call.stop_check()) return true;
    }
    return false;
  };
  loop.stop_requested = stop_now;
  // One deadline covers both loops, so waiting for the exit adds no second timeout.
  const auto deadline = std::chrono::steady_clock::now() + call.timeout;
  loop.deadline = deadline;
  loop.tick = 100ms;
  const platform::PipeLoopEnd end = pipes.run(loop).end;
  bool cancelled = end == platform::PipeLoopEnd::stopped;
  bool too_slow = end == platform::PipeLoopEnd::timed_out;
  std::optional<int> status;
  // The pipes can close before the process ends, so its exit is awaited separately. Leaving this
  // loop without a cancel or timeout means `status` is set, which the exit check relies on.
  while (!cancelled && !too_slow && !(status = child.try_wait())) {
    if (stop_now()) {
      cancelled = true;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      too_slow = true;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (cancelled || too_slow) {
    child.terminate_group(std::chrono::milliseconds(1000));
    (void)child.wait();
    if (cancelled) return fail(std::string(kCancelled));
    return fail(std::string(kEngineTooSlow));
  }
  // Death by a signal counts as failure as well; the exit code has a meaning only after a normal
  // exit.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    // The engine's last words say what went wrong; kept short and printable.
    std::string_view text = diagnostics;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const size_t cut = text.rfind('\n');
    std::string last(cut == std::string_view::npos ? text : text.substr(cut + 1));
    last = utf8_lossy(first_chars(last, 300));
    return fail(last.empty() ? std::string("The video engine failed") : "The video engine failed: " + last);
  }
  return diagnostics;
}

}  // namespace velmar::media
