/*
 * Turns one recording into a transcript file. recording_action checks the request and claims the
 * single transcription slot; Job::run then opens the file and lets the decoder push mono samples
 * through the sink into add_frame. That resamples them and passes each full piece to hand_over,
 * which collects the recognised text and reports progress. The last, shorter piece follows once
 * decoding ends, and only then is the text joined and written. The stop request and the busy flag
 * are shared through RecordingState.
 */
#include "speech/recording.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"
#include "speech/sound_decoder.h"

namespace velmar::speech {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

constexpr std::array<std::string_view, 9> kExtensions = {"mp3", "m4a", "aac", "mp4", "wav", "ogg", "oga", "flac", "opus"};
constexpr std::string_view kNoSound = "The file has no sound track";
constexpr std::string_view kStopped = "Transcription stopped";
constexpr std::string_view kSoundUnreadable =
    "This recording's sound cannot be read. Save it as MP3, M4A or WAV and try again.";
constexpr std::string_view kTooLong = "The recording is longer than three hours. Split it into shorter parts.";

// The extension without its dot: "talk.v2.MP3" gives "MP3", while ".mp3" and "talk" give an empty
// string, which recording_action refuses.
std::string extension_of(const std::string& path) {
  std::string name = fs::path(path).filename().native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Mono, resampled, in pieces.
class Job {
 public:
  // The job keeps references to all four arguments, so they must outlive it.
  Job(const std::string& recording, const fs::path& model, const std::string& language, const RecordingServices& s)
      : recording_(recording), model_(model), language_(language), services_(s) {
    piece_.reserve(kPieceSamples);
  }

  Result<Json> run();

 private:
  Result<void> add_frame(float s);
  Result<void> hand_over(std::vector<float> piece, double seconds);
  bool stopped() const { return services_.state->stop.load(); }
  // The decoder's sink: the samples go through add_frame, whose error is
  // kept for the answer.
  VelmarSoundSink sink();

  const std::string& recording_;
  const fs::path& model_;
  const std::string& language_;
  const RecordingServices& services_;
  std::optional<Error> refused_;
  std::vector<float> piece_;
  std::vector<std::string> texts_;
  // step_ is the number of input samples per output sample, and p_ is where the next output sample
  // lies, counted in input samples. Input at 48 kHz gives a step of 3, at 8 kHz a step of 0.5.
  double step_ = 1.0, p_ = 0.0;
  float previous_ = 0.0f;
  // n_ is the index of the input sample now arriving; produced_ counts output samples over the
  // whole recording, not just the current piece.
  uint64_t n_ = 0, produced_ = 0;
};

// Blank text is left out of the transcript, but the progress event is still sent, so silence moves
// the progress on too.
Result<void> Job::hand_over(std::vector<float> piece, double seconds) {
  auto text = services_.engine->transcribe(model_, std::move(piece), language_);
  if (!text) return std::unexpected(text.error());
  auto trimmed = trim_unicode(*text);
  if (!trimmed.empty()) texts_.emplace_back(trimmed);
  if (services_.emit) {
    Json s = std::isfinite(seconds) ? Json(seconds) : Json(nullptr);
    services_.emit(std::string(kRecordingProgressEvent), {{"path", recording_}, {"seconds", s}});
  }
  return {};
}

// Emits each output sample that lies at or before input sample n_, interpolated between previous_
// (index n_ - 1) and s. At 24 kHz the step is 1.5: sample 0 is emitted as it is, sample 1 emits
// nothing, and sample 2 emits position 1.5, halfway between samples 1 and 2.
Result<void> Job::add_frame(float s) {
  // A NaN or infinity would otherwise spread into the interpolated neighbours.
  if (!std::isfinite(s)) s = 0.0f;
  while (p_ <= static_cast<double>(n_)) {
    double f = std::clamp(p_ - (static_cast<double>(n_) - 1.0), 0.0, 1.0);
    piece_.push_back(previous_ + (s - previous_) * static_cast<float>(f));
    ++produced_;
    // A piece is five minutes at 16 kHz and the limit is 36 pieces, so the limit is reached just
    // as a piece fills. A recording that comes to exactly three hours is already refused.
    if (piece_.size() == kPieceSamples) {
      std::vector<float> full = std::move(piece_);
      // The move took the buffer along, so the member is reset to a known empty state and reserved
      // anew.
      piece_ = {};
      piece_.reserve(kPieceSamples);
      // A full piece at the limit would be recognised only to be dropped.
      if (produced_ >= kRecordingLimit) return fail(std::string(kTooLong));
      VELMAR_TRY_VOID(hand_over(std::move(full), static_cast<double>(produced_) / kSampleRate));
    }
    p_ += step_;
    if (produced_ >= kRecordingLimit) return fail(std::string(kTooLong));
  }
  previous_ = s;
  ++n_;
  return {};
}

// The callbacks capture nothing, so they fit plain function pointers; the job travels in `user`
// and must stay alive while the sink is in use.
VelmarSoundSink Job::sink() {
  VelmarSoundSink sink{};
  sink.user = this;
  sink.started = [](void* user, int sample_rate) {
    // The decoder calls this before it delivers samples, so the step is set when add_frame first
    // runs.
    static_cast<Job*>(user)->step_ = static_cast<double>(sample_rate) / kSampleRate;
  };
  sink.samples = [](void* user, const float* mono, size_t count) -> int {
    auto* job = static_cast<Job*>(user);
    for (size_t i = 0; i < count; ++i) {
      auto added = job->add_frame(mono[i]);
      if (!added) {
        job->refused_ = added.error();
        // A non-zero answer makes the decoder end with VELMAR_SOUND_REFUSED, and run() then
        // returns the kept error.
        return 1;
      }
    }
    return 0;
  };
  sink.stopped = [](void* user) -> int { return static_cast<Job*>(user)->stopped() ? 1 : 0; };
  return sink;
}

Result<Json> Job::run() {
  // open() reads the path only up to the first NUL, so a longer path would silently name a
  // different file.
  if (recording_.find('\0') != std::string::npos) return fail("The recording cannot be opened");
  struct OpenFile {
    int fd;
    ~OpenFile() {
      if (fd >= 0) ::close(fd);
    }
  } source{::open(recording_.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is decoded;
  // folders and pipes are turned away.
  if (source.fd < 0 || ::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return fail("The recording cannot be opened");
  VELMAR_TRY(decoder, sound_decoder());

  // The name only hints the probe with the extension; the bytes come from
  // the open file.
  const std::string hint = "recording." + ascii_lower(extension_of(recording_));
  const VelmarSoundSink to_job = sink();
  switch ((*decoder)->decode(source.fd, hint.c_str(), &to_job)) {
    case VELMAR_SOUND_OK:
      break;
    case VELMAR_SOUND_UNKNOWN_FORMAT:
      return fail("This recording format cannot be read. Save it as MP3, M4A or WAV and try again.");
    case VELMAR_SOUND_NO_TRACK:
      return fail(std::string(kNoSound));
    case VELMAR_SOUND_STOPPED:
      return fail(std::string(kStopped));
    case VELMAR_SOUND_REFUSED:
      if (refused_) return std::unexpected(*refused_);
      return fail(std::string(kSoundUnreadable));
    default:
      return fail(std::string(kSoundUnreadable));
  }

  const double seconds = static_cast<double>(produced_) / kSampleRate;
  // What is left after the last full piece. A recording of twelve minutes has handed over two
  // pieces by now and has two minutes here.
  if (!piece_.empty()) VELMAR_TRY_VOID(hand_over(std::move(piece_), seconds));
  if (produced_ == 0) return fail(std::string(kNoSound));

  std::string transcript;
  for (size_t i = 0; i < texts_.size(); ++i) transcript += (i ? "\n\n" : "") + texts_[i];
  if (trim_unicode(transcript).empty()) return fail("No speech was found in this recording");

  std::error_code ec;
  // A fresh folder for each transcript keeps recordings with the same name apart.
  fs::path folder = services_.workspace_root / "transcripts" / new_uuid();
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot save the transcript");
  fs::path file = folder / transcript_file_name(recording_, language_);
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool written = out >= 0;
  // write() may take only part of the text, so the loop goes on from where it stopped; a result of
  // zero counts as failure, or the loop might never end.
  for (size_t at = 0; written && at < transcript.size();) {
    ssize_t n = ::write(out, transcript.data() + at, transcript.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else at += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (out >= 0 && ::close(out) != 0) written = false;
  if (!written) return fail("Cannot save the transcript");
  // The path may hold bytes that are not UTF-8, which the JSON library refuses to serialise.
  return Json{{"path", utf8_lossy(file.native())},
              {"seconds", std::isfinite(seconds) ? Json(seconds) : Json(nullptr)},
              {"words", count_words(transcript)}};
}

}  // namespace

RecordingState& recording_state() {
  static RecordingState state;
  return state;
}

// An empty stem or one that is not UTF-8 becomes "recording", and a language not listed gets the
// English word. "talk.mp3" in "de" gives "talk – Transkript.txt".
std::string transcript_file_name(const fs::path& recording, const std::string& language) {
  std::string stem = recording.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "recording";
  std::string_view word = "transcript";
  if (language == "cs") word = "přepis";
  else if (language == "de") word = "Transkript";
  else if (language == "es") word = "transcripción";
  else if (language == "fr") word = "transcription";
  else if (language == "it") word = "trascrizione";
  else if (language == "pl") word = "transkrypcja";
  else if (language == "pt") word = "transcrição";
  return stem + " \u2013 " + std::string(word) + ".txt";
}

// Counts the steps from space into a word, so repeated, leading and trailing spaces add nothing: "
// a  b " gives 2.
size_t count_words(std::string_view text) {
  size_t words = 0, pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    bool space = is_unicode_space(next_utf8_char(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

Result<Json> transcribe_recording_file(const std::string& recording, const fs::path& model, const std::string& language,
                                       const RecordingServices& services) {
  Job job(recording, model, language, services);
  return job.run();
}

Result<Json> recording_action(const std::string& action, const Json& payload, const RecordingServices& services) {
  // Only raises the flag and returns at once; the decoder asks for it before the first sample and
  // after each packet.
  if (action == "cancel") {
    services.state->stop = true;
    return Json(true);
  }
  if (action != "transcribe") return fail("Unknown recording action");
  if (!payload.is_object() || !payload.contains("path") || !payload["path"].is_string())
    return fail("Missing recording");
  const std::string path = payload["path"].get<std::string>();
  const std::string extension = extension_of(path);
  bool accepted = false;
  if (!extension.empty() && is_valid_utf8(extension))
    for (auto known : kExtensions) accepted = accepted || ascii_lower(extension) == known;
  if (!accepted) return fail("This file is not a recording");
  VELMAR_TRY(model, speech_model_path(services.app_data_dir));
  if (!is_complete_speech_model(*model)) return fail("Download the speech model first");
  // Claims the slot in one atomic step; a second request is refused, not queued.
  if (services.state->busy.exchange(true))
    return fail("Another recording is being transcribed. Wait until it is done.");
  // Clears a stop left from earlier, which would end this job at once. It comes after the claim,
  // so a refused request cannot wipe a stop meant for the running job.
  services.state->stop = false;
  std::string language = payload.contains("language") && payload["language"].is_string()
                             ? payload["language"].get<std::string>()
                             : "cs";
  Result<Json> answer = fail("Transcription failed");
  // Whatever is thrown is caught here, so that busy is released below; otherwise every later
  // transcription would be refused.
  try {
    answer = transcribe_recording_file(path, *model, language, services);
  } catch (...) {
    answer = fail("Transcription failed");
  }
  services.state->busy = false;
  return answer;
}

}  // namespace velmar::speech
