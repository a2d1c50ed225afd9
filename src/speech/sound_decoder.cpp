#include "speech/sound_decoder.h"

#include <dlfcn.h>

#include <string>

#include "platform/embedded_module.h"

// Programs that link the decoder's objects themselves (tests, benchmarks:
// they carry no module bytes) define the entry; the executable does not
// link them, so there this weak reference is null and the decoder comes
// from the module's bytes.
extern "C" __attribute__((weak)) const VelmarSoundDecoder* velmar_sound_decoder();

namespace velmar::speech {
namespace {

std::span<const unsigned char> carried_module;

struct OpenedDecoder {
  const VelmarSoundDecoder* table = nullptr;
  std::string why;
};

OpenedDecoder open_decoder() {
  if (velmar_sound_decoder != nullptr) return {velmar_sound_decoder(), {}};
  // Local: FFmpeg's names stay out of the program's scope.
  auto entry = platform::open_embedded_entry("velmar-sound", carried_module, RTLD_LOCAL, kSoundDecoderEntrySymbol,
                                             "the sound decoder");
  if (!entry) return {nullptr, entry.error().message};
  return {reinterpret_cast<SoundDecoderEntry>(*entry)(), {}};
}

}  // namespace

void carry_sound_decoder_module(std::span<const unsigned char> bytes) { carried_module = bytes; }

Result<const VelmarSoundDecoder*> sound_decoder() {
  // Opened on the first call, once for the life of the process; a thread
  // that comes meanwhile waits for the first.
  static const OpenedDecoder opened = open_decoder();
  if (opened.table == nullptr) return fail(opened.why);
  return opened.table;
}

}  // namespace velmar::speech
