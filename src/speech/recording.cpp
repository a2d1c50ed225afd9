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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmar::speech {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

constexpr std::array<std::string_view, 9> kExtensions = {"mp3", "m4a", "aac", "mp4", "wav", "ogg", "oga", "flac", "opus"};
// The containers read: MP4/M4A, Ogg, WAV, ADTS, MP3 and FLAC streams. FFmpeg
// knows many more; only these are probed.
constexpr const char* kContainers = "mov,mp4,m4a,3gp,3g2,mj2,ogg,wav,aac,mp3,flac";

constexpr std::string_view kNoSound = "The file has no sound track";
constexpr std::string_view kStopped = "Transcription stopped";
constexpr std::string_view kSoundUnreadable =
    "This recording's sound cannot be read. Save it as MP3, M4A or WAV and try again.";
constexpr std::string_view kTooLong = "The recording is longer than three hours. Split it into shorter parts.";

bool decodable_codec(AVCodecID id) {
  if (id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_VORBIS) return true;
  // Every PCM and ADPCM variant: FFmpeg numbers them in one run of ids.
  return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_AMR_NB;
}

struct FileStream {
  int fd = -1;
};

int read_file(void* opaque, uint8_t* buffer, int size) {
  auto* f = static_cast<FileStream*>(opaque);
  for (;;) {
    ssize_t n = ::read(f->fd, buffer, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
  }
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  auto* f = static_cast<FileStream*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(f->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  return ::lseek(f->fd, offset, whence & ~AVSEEK_FORCE);
}

// Owns everything FFmpeg hands out for one job.
struct Media {
  FileStream file;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* convert = nullptr;
  int convert_format = -1;
  ~Media() {
    swr_free(&convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (file.fd >= 0) ::close(file.fd);
  }
};

std::string extension_of(const std::string& path) {
  std::string name = fs::path(path).filename().native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Mono, resampled, in pieces.
class Job {
 public:
  Job(const std::string& recording, const fs::path& model, const std::string& language, const RecordingServices& s)
      : recording_(recording), model_(model), language_(language), services_(s) {
    piece_.reserve(kPieceSamples);
  }

  Result<Json> run();

 private:
  Result<void> add_frame(float s);
  Result<void> hand_over(std::vector<float> piece, double seconds);
  Result<void> decode_frame(const AVFrame& frame);
  bool stopped() const { return services_.state->stop.load(); }

  const std::string& recording_;
  const fs::path& model_;
  const std::string& language_;
  const RecordingServices& services_;
  Media media_;
  std::vector<float> piece_;
  std::vector<std::string> texts_;
  std::vector<float> interleaved_;
  double step_ = 1.0, p_ = 0.0;
  float previous_ = 0.0f;
  uint64_t n_ = 0, produced_ = 0;
};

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

Result<void> Job::add_frame(float s) {
  if (!std::isfinite(s)) s = 0.0f;
  while (p_ <= static_cast<double>(n_)) {
    double f = std::clamp(p_ - (static_cast<double>(n_) - 1.0), 0.0, 1.0);
    piece_.push_back(previous_ + (s - previous_) * static_cast<float>(f));
    ++produced_;
    if (piece_.size() == kPieceSamples) {
      std::vector<float> full = std::move(piece_);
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

Result<void> Job::decode_frame(const AVFrame& frame) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels <= 0 || frame.nb_samples <= 0) return {};
  if (!media_.convert || media_.convert_format != frame.format) {
    swr_free(&media_.convert);
    // Only the sample format changes: same rate and channels in and out.
    // FFmpeg 5.1 takes the layouts by pointer to non-const; it only copies them.
    auto* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
    if (swr_alloc_set_opts2(&media_.convert, layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, layout,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
        swr_init(media_.convert) < 0)
      return fail(std::string(kSoundUnreadable));
    media_.convert_format = frame.format;
  }
  interleaved_.resize(static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels));
  auto* out = reinterpret_cast<uint8_t*>(interleaved_.data());
  int got = swr_convert(media_.convert, &out, frame.nb_samples, const_cast<const uint8_t**>(frame.extended_data),
                        frame.nb_samples);
  if (got < 0) return {};
  for (int i = 0; i < got; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += interleaved_[static_cast<size_t>(i) * channels + c];
    VELMAR_TRY_VOID(add_frame(sum / static_cast<float>(channels)));
  }
  return {};
}

Result<Json> Job::run() {
  // FFmpeg reports what it skips in damaged files on standard error; the
  // user hears of it only through the answer.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (recording_.find('\0') != std::string::npos) return fail("The recording cannot be opened");
  media_.file.fd = ::open(recording_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (media_.file.fd < 0 || ::fstat(media_.file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return fail("The recording cannot be opened");

  const std::string kFormat = "This recording format cannot be read. Save it as MP3, M4A or WAV and try again.";
  constexpr int kBuffer = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return fail(kFormat);
  media_.io = avio_alloc_context(buffer, kBuffer, 0, &media_.file, &read_file, nullptr, &seek_file);
  if (!media_.io) {
    av_free(buffer);
    return fail(kFormat);
  }
  media_.format = avformat_alloc_context();
  if (!media_.format) return fail(kFormat);
  media_.format->pb = media_.io;
  media_.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  media_.format->format_whitelist = av_strdup(kContainers);
  // The name only hints the probe with the extension; the bytes come from
  // the open file.
  std::string hint = "recording." + ascii_lower(extension_of(recording_));
  if (avformat_open_input(&media_.format, hint.c_str(), nullptr, nullptr) < 0) {
    media_.format = nullptr;  // freed by the failed open
    return fail(kFormat);
  }
  avformat_find_stream_info(media_.format, nullptr);

  int track = -1;
  for (unsigned i = 0; i < media_.format->nb_streams; ++i) {
    const AVCodecParameters* p = media_.format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE && p->sample_rate > 0) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return fail(std::string(kNoSound));
  const AVCodecParameters* params = media_.format->streams[track]->codecpar;
  const std::string kSound(kSoundUnreadable);
  const AVCodec* codec = decodable_codec(params->codec_id) ? avcodec_find_decoder(params->codec_id) : nullptr;
  if (!codec) return fail(kSound);
  media_.decoder = avcodec_alloc_context3(codec);
  if (!media_.decoder || avcodec_parameters_to_context(media_.decoder, params) < 0 ||
      avcodec_open2(media_.decoder, codec, nullptr) < 0)
    return fail(kSound);
  media_.packet = av_packet_alloc();
  media_.frame = av_frame_alloc();
  if (!media_.packet || !media_.frame) return fail(kSound);

  if (stopped()) return fail(std::string(kStopped));
  step_ = static_cast<double>(params->sample_rate) / kSampleRate;

  auto drain = [&]() -> Result<bool> {
    for (;;) {
      int got = avcodec_receive_frame(media_.decoder, media_.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got == AVERROR_INVALIDDATA) continue;
      if (got < 0) return false;
      auto added = decode_frame(*media_.frame);
      av_frame_unref(media_.frame);
      if (!added) return std::unexpected(added.error());
    }
  };
  bool reading = true;
  while (reading && av_read_frame(media_.format, media_.packet) >= 0) {
    if (media_.packet->stream_index == track) {
      int sent = avcodec_send_packet(media_.decoder, media_.packet);
      if (sent >= 0 || sent == AVERROR(EAGAIN)) {
        VELMAR_TRY(more, drain());
        reading = *more;
      } else if (sent != AVERROR_INVALIDDATA) {
        reading = false;  // input and output, an unsupported feature, a limit
      }
    }
    av_packet_unref(media_.packet);
    if (stopped()) return fail(std::string(kStopped));
  }
  if (reading && avcodec_send_packet(media_.decoder, nullptr) >= 0) VELMAR_TRY_VOID(drain());

  const double seconds = static_cast<double>(produced_) / kSampleRate;
  if (!piece_.empty()) VELMAR_TRY_VOID(hand_over(std::move(piece_), seconds));
  if (produced_ == 0) return fail(std::string(kNoSound));

  std::string transcript;
  for (size_t i = 0; i < texts_.size(); ++i) transcript += (i ? "\n\n" : "") + texts_[i];
  if (trim_unicode(transcript).empty()) return fail("No speech was found in this recording");

  std::error_code ec;
  fs::path folder = services_.workspace_root / "transcripts" / new_uuid();
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot save the transcript");
  fs::path file = folder / transcript_file_name(recording_, language_);
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool written = out >= 0;
  for (size_t at = 0; written && at < transcript.size();) {
    ssize_t n = ::write(out, transcript.data() + at, transcript.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else at += static_cast<size_t>(n);
  }
  if (out >= 0 && ::close(out) != 0) written = false;
  if (!written) return fail("Cannot save the transcript");
  return Json{{"path", utf8_lossy(file.native())},
              {"seconds", std::isfinite(seconds) ? Json(seconds) : Json(nullptr)},
              {"words", count_words(transcript)}};
}

}  // namespace

RecordingState& recording_state() {
  static RecordingState state;
  return state;
}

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
  if (services.state->busy.exchange(true))
    return fail("Another recording is being transcribed. Wait until it is done.");
  services.state->stop = false;
  std::string language = payload.contains("language") && payload["language"].is_string()
                             ? payload["language"].get<std::string>()
                             : "cs";
  Result<Json> answer = fail("Transcription failed");
  try {
    answer = transcribe_recording_file(path, *model, language, services);
  } catch (...) {
    answer = fail("Transcription failed");
  }
  services.state->busy = false;
  return answer;
}

}  // namespace velmar::speech
