// Dictation audio as the window sends it (strict Base64 of float samples),
// and the clean-up every recognised text goes through.
#include "fuzz_input.h"
#include "speech/dictation.h"
#include "speech/transcript_cleanup.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)speech::decode_dictation_audio(data);
  (void)speech::filter_subtitle_credits(data);
}
