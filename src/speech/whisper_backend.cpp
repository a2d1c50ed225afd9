// The speech engine's recogniser: whisper.cpp on the CPU.
#include <mutex>

#include <ggml.h>
#include <whisper.h>

#include "base/text.h"
#include "speech/speech_engine.h"

namespace velmar::speech {
namespace {

// whisper.cpp and ggml write their progress to standard error; none of it is
// for the user.
void discard_log(ggml_log_level, const char*, void*) {}

// Owns the context and frees it once, when the last shared_ptr to the model goes; a copy of this
// object would free it twice.
class WhisperModel final : public SpeechModel {
 public:
  explicit WhisperModel(whisper_context* context) : context(context) {}
  ~WhisperModel() override { whisper_free(context); }
  whisper_context* context;
};

class WhisperBackend final : public SpeechBackend {
 public:
  Result<std::shared_ptr<SpeechModel>> load(const std::filesystem::path& model) override {
    static std::once_flag quiet;
    // The log callbacks are global to the libraries, so they are set once, before the first
    // context is created and can log anything.
    std::call_once(quiet, [] {
      whisper_log_set(&discard_log, nullptr);
      ggml_log_set(&discard_log, nullptr);
    });
    const std::string& path = model.native();
    // c_str() would end at an embedded NUL and open a different path.
    if (!is_valid_utf8(path) || path.find('\0') != std::string::npos) return fail("Invalid model path");
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;  // no GPU back end is built in: the CPU does the work
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_mem_size = 128u * 1024 * 1024;
    // The context is made without a run state, because recognise creates one for each run.
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (!context) return fail("Could not load the speech model. Download it again in the dictation help.");
    return std::shared_ptr<SpeechModel>(std::make_shared<WhisperModel>(context));
  }

  Result<std::string> recognise(SpeechModel& model, std::span<const float> audio,
                                const std::optional<std::string>& language, int threads) override {
    // Unchecked, so the model must come from this back end's own load.
    auto& whisper = static_cast<WhisperModel&>(model);
    // A fresh state keeps results and text context of one run out of the next; free_state releases
    // it on the returns below.
    whisper_state* state = whisper_init_state(whisper.context);
    if (!state) return fail("Speech recognition is unavailable");
    struct FreeState {
      whisper_state* state;
      ~FreeState() { whisper_free_state(state); }
    } free_state{state};
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    // A null language makes whisper.cpp detect it. The pointer borrows from the argument, which
    // outlives the run.
    params.language = language ? language->c_str() : nullptr;
    params.no_timestamps = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    // The sample count has to fit in an int, which at 16 kHz allows about 37 hours.
    if (whisper_full_with_state(whisper.context, state, params, audio.data(), static_cast<int>(audio.size())) != 0)
      return fail("Speech recognition failed");
    std::string text;
    const int segments = whisper_full_n_segments_from_state(state);
    // Segments are joined without a separator, and a run with none gives an empty text, not an
    // error.
    for (int i = 0; i < segments; ++i) {
      const char* segment = whisper_full_get_segment_text_from_state(state, i);
      if (segment) text += utf8_lossy(segment);
    }
    return text;
  }
};

}  // namespace

std::shared_ptr<SpeechBackend> whisper_backend() { return std::make_shared<WhisperBackend>(); }

}  // namespace velmar::speech
