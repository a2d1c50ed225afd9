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
  if (carried_module.empty()) return {nullptr, "the sound decoder is not part of this program"};
  // Local: FFmpeg's names stay out of the program's scope.
  auto handle = platform::open_embedded_module("velmar-sound", carried_module, RTLD_LOCAL);
  if (!handle) return {nullptr, "the sound decoder could not be loaded: " + handle.error().message};
  auto entry = reinterpret_cast<SoundDecoderEntry>(::dlsym(*handle, kSoundDecoderEntrySymbol));
  if (entry == nullptr) {
    ::dlclose(*handle);
    return {nullptr, "the sound decoder has no entry point"};
  }
  return {entry(), {}};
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
