// The sound of a recording, decoded packet by packet with FFmpeg's
// libraries and mixed to mono (speech/sound_decoder.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "speech/sound_decoder.h"

namespace {

// The containers read: MP4/M4A, Ogg, WAV, ADTS, MP3 and FLAC streams. FFmpeg
// knows many more; only these are probed.
constexpr const char* kContainers = "mov,mp4,m4a,3gp,3g2,mj2,ogg,wav,aac,mp3,flac";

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

// Owns everything FFmpeg hands out for one file (not the file itself).
struct Media {
  FileStream file;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* convert = nullptr;
  int convert_format = -1;
  std::vector<float> interleaved;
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
  }
};

// Mixes one frame to mono and hands it on: OK, or the status that ends.
int decode_frame(Media& media, const AVFrame& frame, const VelmarSoundSink& sink) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels <= 0 || frame.nb_samples <= 0) return VELMAR_SOUND_OK;
  if (!media.convert || media.convert_format != frame.format) {
    swr_free(&media.convert);
    // Only the sample format changes: same rate and channels in and out.
    // FFmpeg 5.1 takes the layouts by pointer to non-const; it only copies them.
    auto* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
    if (swr_alloc_set_opts2(&media.convert, layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, layout,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
        swr_init(media.convert) < 0)
      return VELMAR_SOUND_UNREADABLE;
    media.convert_format = frame.format;
  }
  media.interleaved.resize(static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels));
  auto* out = reinterpret_cast<uint8_t*>(media.interleaved.data());
  int got = swr_convert(media.convert, &out, frame.nb_samples, const_cast<const uint8_t**>(frame.extended_data),
                        frame.nb_samples);
  if (got <= 0) return VELMAR_SOUND_OK;
  // In place: sample i of the mono run only reads samples from i on.
  float* data = media.interleaved.data();
  for (int i = 0; i < got; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += data[static_cast<size_t>(i) * channels + c];
    data[i] = sum / static_cast<float>(channels);
  }
  return sink.samples(sink.user, data, static_cast<size_t>(got)) == 0 ? VELMAR_SOUND_OK : VELMAR_SOUND_REFUSED;
}

int decode(int fd, const char* name_hint, const VelmarSoundSink* sink) {
  // FFmpeg reports what it skips in damaged files on standard error; the
  // user hears of it only through the answer.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  Media media;
  media.file.fd = fd;
  constexpr int kBuffer = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return VELMAR_SOUND_UNKNOWN_FORMAT;
  media.io = avio_alloc_context(buffer, kBuffer, 0, &media.file, &read_file, nullptr, &seek_file);
  if (!media.io) {
    av_free(buffer);
    return VELMAR_SOUND_UNKNOWN_FORMAT;
  }
  media.format = avformat_alloc_context();
  if (!media.format) return VELMAR_SOUND_UNKNOWN_FORMAT;
  media.format->pb = media.io;
  media.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  media.format->format_whitelist = av_strdup(kContainers);
  if (avformat_open_input(&media.format, name_hint, nullptr, nullptr) < 0) {
    media.format = nullptr;  // freed by the failed open
    return VELMAR_SOUND_UNKNOWN_FORMAT;
  }
  avformat_find_stream_info(media.format, nullptr);

  int track = -1;
  for (unsigned i = 0; i < media.format->nb_streams; ++i) {
    const AVCodecParameters* p = media.format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE && p->sample_rate > 0) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return VELMAR_SOUND_NO_TRACK;
  const AVCodecParameters* params = media.format->streams[track]->codecpar;
  const AVCodec* codec = decodable_codec(params->codec_id) ? avcodec_find_decoder(params->codec_id) : nullptr;
  if (!codec) return VELMAR_SOUND_UNREADABLE;
  media.decoder = avcodec_alloc_context3(codec);
  if (!media.decoder || avcodec_parameters_to_context(media.decoder, params) < 0 ||
      avcodec_open2(media.decoder, codec, nullptr) < 0)
    return VELMAR_SOUND_UNREADABLE;
  media.packet = av_packet_alloc();
  media.frame = av_frame_alloc();
  if (!media.packet || !media.frame) return VELMAR_SOUND_UNREADABLE;

  if (sink->stopped(sink->user) != 0) return VELMAR_SOUND_STOPPED;
  sink->started(sink->user, params->sample_rate);

  // OK and whether to read on, or the status that ends.
  auto drain = [&](bool& more) -> int {
    for (;;) {
      int got = avcodec_receive_frame(media.decoder, media.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return VELMAR_SOUND_OK;
      if (got == AVERROR_INVALIDDATA) continue;
      if (got < 0) {
        more = false;
        return VELMAR_SOUND_OK;
      }
      const int status = decode_frame(media, *media.frame, *sink);
      av_frame_unref(media.frame);
      if (status != VELMAR_SOUND_OK) return status;
    }
  };
  bool reading = true;
  while (reading && av_read_frame(media.format, media.packet) >= 0) {
    if (media.packet->stream_index == track) {
      int sent = avcodec_send_packet(media.decoder, media.packet);
      if (sent >= 0 || sent == AVERROR(EAGAIN)) {
        if (const int status = drain(reading); status != VELMAR_SOUND_OK) {
          av_packet_unref(media.packet);
          return status;
        }
      } else if (sent != AVERROR_INVALIDDATA) {
        reading = false;  // input and output, an unsupported feature, a limit
      }
    }
    av_packet_unref(media.packet);
    if (sink->stopped(sink->user) != 0) return VELMAR_SOUND_STOPPED;
  }
  if (reading && avcodec_send_packet(media.decoder, nullptr) >= 0) {
    bool more = true;
    return drain(more);
  }
  return VELMAR_SOUND_OK;
}

constexpr VelmarSoundDecoder kDecoder{&decode};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VelmarSoundDecoder* velmar_sound_decoder() { return &kDecoder; }
