#pragma once
// The decoding of recorded sound with FFmpeg's libraries is the module
// velmar-sound.so (speech/decoder): the executable carries its bytes and
// opens it on the first recording transcribed, so that neither the window
// nor a tool server loads FFmpeg and the sixty libraries it pulls in at
// start. Only C types cross between the module and the program.
#include <cstddef>
#include <span>

#include "base/error.h"

extern "C" {

enum VelmarSoundStatus : int {
  VELMAR_SOUND_OK = 0,
  VELMAR_SOUND_UNKNOWN_FORMAT = 1,  // no container of the list, or the file cannot be probed
  VELMAR_SOUND_NO_TRACK = 2,        // no audio track
  VELMAR_SOUND_UNREADABLE = 3,      // a codec that is not read, or its samples cannot be converted
  VELMAR_SOUND_STOPPED = 4,         // `stopped` said so
  VELMAR_SOUND_REFUSED = 5,         // `samples` answered nonzero; the caller holds why
};

struct VelmarSoundSink {
  void* user;
  // The track's sample rate, once, before any samples.
  void (*started)(void* user, int sample_rate);
  // Decoded samples mixed to mono (the mean of the channels); nonzero ends
  // the decoding with VELMAR_SOUND_REFUSED.
  int (*samples)(void* user, const float* mono, std::size_t count);
  // Asked after every packet; nonzero ends with VELMAR_SOUND_STOPPED.
  int (*stopped)(void* user);
};

struct VelmarSoundDecoder {
  // The first audio track of the open regular file `fd` (read from where it
  // is, never closed here), probing only MP4/M4A, Ogg, WAV, ADTS, MP3 and
  // FLAC; `name_hint` is a file name whose extension hints the probe.
  // Damaged packets are skipped quietly; a read error ends the track early.
  int (*decode)(int fd, const char* name_hint, const VelmarSoundSink* sink);
};

}  // extern "C"

namespace velmar::speech {

// The module's one extern "C" function: `const VelmarSoundDecoder* velmar_sound_decoder(void)`.
inline constexpr const char* kSoundDecoderEntrySymbol = "velmar_sound_decoder";
using SoundDecoderEntry = const VelmarSoundDecoder* (*)();

// The executable hands in the module's bytes first thing in main, before
// any thread starts.
void carry_sound_decoder_module(std::span<const unsigned char> bytes);

// The decoder, opened once per process on first use; the error says why it
// is not there.
Result<const VelmarSoundDecoder*> sound_decoder();

}  // namespace velmar::speech
