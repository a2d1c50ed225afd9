// The phone's upload and dictation readers: the first byte picks the sample
// format (0 packed deltas, 1 16-bit, else floats), the rest is the body; the
// same bytes are also cleaned as an upload's file name.
#include "fuzz_input.h"
#include "phone/uploads.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (data.empty()) return;
  auto format = data[0] == 0 ? phone::SampleFormat::s16_delta_packed
                : data[0] == 1 ? phone::SampleFormat::s16
                               : phone::SampleFormat::f32;
  (void)phone::decode_dictation(data.substr(1), format);
  (void)phone::clean_upload_name(data.substr(1));
}
