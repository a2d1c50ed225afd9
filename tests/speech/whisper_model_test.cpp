// The real recogniser: whisper.cpp loading, running and freeing a tiny model
// in its own format (tiny_model.h).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/text.h"
#include "speech/speech_engine.h"
#include "speech_fakes.h"
#include "tiny_model.h"
#include "support/test_support.h"

namespace velmar::speech {
namespace {
namespace fs = std::filesystem;

TEST(WhisperModel, LoadsTranscribesAndIsFreedByTheWatchdog) {
  velmar::testing::TempDir dir;
  fs::path model = dir / "tiny.bin";
  testing::write_tiny_model(model);
  auto time = std::make_shared<testing::FakeTime>();
  auto engine = std::make_shared<SpeechEngine>(whisper_backend(), time->clock());
  std::vector<float> speech(16'000);
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = 0.3f * std::sin(0.07f * static_cast<float>(i)) * (i % 3200 < 1600);
  auto text = engine->transcribe(model, speech, "en");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(is_valid_utf8(*text));
  EXPECT_TRUE(engine->model_loaded());
  auto detected = engine->transcribe(model, speech, "");  // language detection runs too
  ASSERT_TRUE(detected) << detected.error().message;

  time->advance(std::chrono::seconds(601));
  time->tick([&] { return !engine->watchdog_running(); });
  EXPECT_FALSE(engine->model_loaded());
  EXPECT_TRUE(engine->transcribe(model, speech, "cs"));  // loaded again
}

TEST(WhisperModel, DamagedFilesFailToLoadWithTheMessage) {
  velmar::testing::TempDir dir;
  const std::string kLoad = "Could not load the speech model. Download it again in the dictation help.";
  auto engine = std::make_shared<SpeechEngine>(whisper_backend());
  std::vector<float> speech = testing::tone(8'000);
  // Garbage of the model's exact size (a hole reads as zeros), a cut-off
  // model, and no file at all.
  fs::path garbage = dir / "garbage.bin";
  testing::write_sparse_model(garbage);
  {
    std::fstream f(garbage, std::ios::in | std::ios::out | std::ios::binary);
    f << "\x13\x37\xfe\xed random bytes that are not a model";
  }
  fs::path cut = dir / "cut.bin";
  testing::write_tiny_model(cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  for (const auto& path : {garbage, cut, dir / "missing.bin"}) {
    auto r = engine->transcribe(path, speech, "cs");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, kLoad) << path;
    EXPECT_FALSE(engine->model_loaded());
  }
  EXPECT_FALSE(engine->broken());
}

}  // namespace
}  // namespace velmar::speech
