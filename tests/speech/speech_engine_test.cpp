/*
 * Drives the speech engine with a scripted recogniser and a hand-moved clock, so that loading,
 * locking and the idle release can be checked without a real model or real minutes. A
 * transcription passes the length and loudness gate, has its silences shortened, loads the model
 * if none is held and then reaches the backend, whose counters the tests read. Transcriptions,
 * warm-up and the watchdog share one model slot. The watchdog only moves on when a test ends its
 * pause through the fake clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "speech/speech_engine.h"
#include "speech_fakes.h"
#include "support/test_support.h"

namespace velmar::speech {
namespace {

using testing::FakeBackend;
using testing::FakeTime;
namespace fs = std::filesystem;

// The order of the members matters: the engine is built from the backend and the clock, so both
// must be initialised before it.
struct Engine {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
  std::shared_ptr<SpeechEngine> engine = std::make_shared<SpeechEngine>(backend, time->clock());
};

TEST(SpeechEngine, ModelPathAndCompleteness) {
  velmar::testing::TempDir dir;
  auto path = speech_model_path(dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path() / "speech" / "ggml-large-v3-turbo-q5_0.bin");
  EXPECT_FALSE(speech_model_path(fs::path()));
  EXPECT_EQ(speech_model_path(fs::path()).error().message, "Local data folder unavailable");

  EXPECT_FALSE(is_complete_speech_model(*path));
  // One byte short and one byte long are both refused, so completeness means the exact size and
  // not a minimum.
  testing::write_sparse_model(*path, kSpeechModelBytes - 1);
  EXPECT_FALSE(is_complete_speech_model(*path));
  testing::write_sparse_model(*path, kSpeechModelBytes + 1);
  EXPECT_FALSE(is_complete_speech_model(*path));
  testing::write_sparse_model(*path);
  EXPECT_TRUE(is_complete_speech_model(*path));
  // A link counts by the file it points to, while a directory is refused even though it exists.
  fs::create_symlink(*path, dir.path() / "link.bin");
  EXPECT_TRUE(is_complete_speech_model(dir.path() / "link.bin"));
  EXPECT_FALSE(is_complete_speech_model(dir.path() / "speech"));
}

TEST(SpeechEngine, LanguageTable) {
  EXPECT_EQ(supported_speech_language("en"), "en");
  EXPECT_EQ(supported_speech_language("pt"), "pt");
  for (const char* other : {"EN", "en-GB", "", "sk", "cz"}) EXPECT_FALSE(supported_speech_language(other)) << other;
}

TEST(SpeechEngine, GateAndShortTexts) {
  Engine e;
  fs::path model = "/nowhere/model.bin";
  // Too short to be speech, and silence: the model is never loaded.
  EXPECT_EQ(e.engine->transcribe(model, testing::tone(3'999), "cs").value(), "");
  // Long enough this time, but an even level of 0.01 is below the gate's 0.02.
  EXPECT_EQ(e.engine->transcribe(model, std::vector<float>(4'000, 0.01f), "cs").value(), "");
  EXPECT_EQ(e.backend->loads, 0);
  EXPECT_FALSE(e.engine->watchdog_running());

  // RMS of exactly 0.02 does not pass; a hair above does.
  EXPECT_FALSE(passes_speech_gate(std::vector<float>(800, 0.02f)));
  EXPECT_TRUE(passes_speech_gate(std::vector<float>(800, 0.0201f)));
  // The loud sample is alone among 8,000, so the RMS of the whole buffer would be 1/sqrt(8000),
  // about 0.011, and fail. The gate passes only because it measures short windows.
  std::vector<float> late(8'000, 0.0f);
  late[7'999] = 1.0f;  // the shorter last window counts too
  EXPECT_TRUE(passes_speech_gate(late));
}

TEST(SpeechEngine, SilenceIsShortenedToHalfASecond) {
  // One second of loud speech then ten seconds of silence.
  std::vector<float> input = testing::tone(16'000);
  input.resize(16'000 + 160'000, 0.0f);
  auto kept = shorten_silences(input);
  // The second of speech stays whole and the 160,000 silent samples shrink to 8,000, half a second
  // at 16,000 samples a second.
  ASSERT_EQ(kept.size(), 16'000u + 8'000u);
  EXPECT_EQ(std::vector<float>(kept.begin(), kept.begin() + 16'000), testing::tone(16'000));

  Engine e;
  auto text = e.engine->transcribe("/m", input, "en");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello world");  // cleaned: the leading space is gone
  // The backend sees 16,000 + 8,000 samples, which shows that silences are cut before recognition.
  EXPECT_EQ(e.backend->audio_sizes.at(0), 24'000u);
  EXPECT_EQ(e.backend->languages.at(0), "en");
  EXPECT_GE(e.backend->last_threads, 1);
  EXPECT_LE(e.backend->last_threads, 8);
  ASSERT_TRUE(e.engine->transcribe("/m", testing::tone(5'000), "en-GB"));
  // A language outside the table is no error: it reaches the backend as no language at all.
  EXPECT_EQ(e.backend->languages.at(1), std::nullopt);
  EXPECT_EQ(e.backend->loads, 1);  // loaded once, kept
}

TEST(SpeechEngine, FailedLoadLeavesTheSlotEmptyAndAFaultBreaksIt) {
  Engine e;
  // The fake counts this down on each load, so the first load fails and the second succeeds.
  e.backend->fail_loads = 1;
  auto first = e.engine->transcribe("/m", testing::tone(5'000), "cs");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Could not load the speech model. Download it again in the dictation help.");
  EXPECT_FALSE(e.engine->model_loaded());
  EXPECT_TRUE(e.engine->transcribe("/m", testing::tone(5'000), "cs"));
  // The failed attempt counts too. A failed load must not be remembered, or a model downloaded
  // later could not be used.
  EXPECT_EQ(e.backend->loads, 2);

  // The fake throws from inside the recognition. Unlike a failed load, this is final: the engine
  // turns the exception into an error, and from then on refuses both transcriptions and model
  // replacement.
  e.backend->throw_next = true;
  auto faulted = e.engine->transcribe("/m", testing::tone(5'000), "cs");
  ASSERT_FALSE(faulted);
  EXPECT_TRUE(e.engine->broken());
  auto after = e.engine->transcribe("/m", testing::tone(5'000), "cs");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "Speech recognition is unavailable");
  EXPECT_EQ(e.engine->replace_model([] { return Result<void>{}; }).error().message,
            "Speech recognition is unavailable");
}

TEST(SpeechEngine, TwoDictationsRunOneAfterTheOther) {
  Engine e;
  // The fake runs this hook without holding its own mutex, so two overlapping recognitions would
  // both be counted and max_running would reach 2.
  e.backend->hold = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  // Both start as failures, so the checks below hold only if each thread stored a successful
  // result.
  Result<std::string> a = fail("x"), b = fail("x");
  std::thread first([&] { a = e.engine->transcribe("/m", testing::tone(5'000), "cs"); });
  std::thread second([&] { b = e.engine->transcribe("/m", testing::tone(5'000), "cs"); });
  first.join();
  second.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(e.backend->max_running, 1);
}

TEST(SpeechEngine, WatchdogReleasesAfterTenIdleMinutesOnly) {
  Engine e;
  ASSERT_TRUE(e.engine->transcribe("/m", testing::tone(5'000), "cs"));
  EXPECT_TRUE(e.engine->watchdog_running());
  EXPECT_EQ(e.backend->live_models, 1);
  // Ten checks a minute apart: 600 s is not more than 600 s.
  for (int minute = 1; minute <= 10; ++minute) {
    e.time->tick();
    EXPECT_TRUE(e.engine->model_loaded()) << minute;
  }
  // The eleventh check sees 660 s and releases the model. The watchdog then ends instead of
  // pausing again, so tick needs this condition to stop waiting.
  e.time->tick([&] { return !e.engine->watchdog_running(); });
  EXPECT_FALSE(e.engine->model_loaded());
  EXPECT_FALSE(e.engine->watchdog_running());
  EXPECT_EQ(e.backend->live_models, 0);  // freed with the last handle

  // The next transcription loads again and starts a new watchdog.
  ASSERT_TRUE(e.engine->transcribe("/m", testing::tone(5'000), "cs"));
  EXPECT_EQ(e.backend->loads, 2);
  EXPECT_TRUE(e.engine->watchdog_running());
}

TEST(SpeechEngine, WatchdogNeverReleasesDuringARecognition) {
  Engine e;
  ASSERT_TRUE(e.engine->transcribe("/m", testing::tone(5'000), "cs"));
  std::atomic<bool> inside{false}, let_go{false};
  // Set only after the first transcription, which would otherwise spin here with nobody to let it
  // go.
  e.backend->hold = [&] {
    inside = true;
    while (!let_go) std::this_thread::yield();
  };
  // Moves the time without ending the watchdog's pause, so no check runs yet.
  e.time->advance(std::chrono::seconds(700));  // idle by the clock, but a call is about to run
  std::thread running([&] { (void)e.engine->transcribe("/m", testing::tone(5'000), "cs"); });
  while (!inside) std::this_thread::yield();
  e.time->advance(std::chrono::seconds(700));
  // Returns once the watchdog pauses again, so its check has finished while the recognition is
  // still held inside the backend. Letting go any earlier could make the check meet a free slot.
  e.time->tick();
  let_go = true;
  running.join();
  EXPECT_TRUE(e.engine->model_loaded());  // the check found the slot busy and left it
}

TEST(SpeechEngine, WarmUpRunsOnceUnlessItFailed) {
  velmar::testing::TempDir dir;
  fs::path model = dir.path() / "speech" / "model.bin";
  Engine e;
  e.engine->warm_up(model);  // no model file: nothing happens
  EXPECT_FALSE(e.engine->warm_up_started());
  testing::write_sparse_model(model);
  e.backend->fail_loads = 1;
  e.engine->warm_up(model);
  // The warm-up runs in the background, so the test polls, for at most about 2,000 x 5 ms = 10 s.
  for (int i = 0; i < 2000 && e.engine->warm_up_started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(e.engine->warm_up_started());  // the failure cleared the flag
  EXPECT_EQ(e.backend->loads, 1);

  e.engine->warm_up(model);
  for (int i = 0; i < 2000 && !e.engine->model_loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(e.engine->model_loaded());
  EXPECT_TRUE(e.engine->warm_up_started());
  e.engine->warm_up(model);  // done already: nothing more
  // One failed load and one good one; the third warm-up added none.
  EXPECT_EQ(e.backend->loads, 2);
  EXPECT_EQ(e.backend->languages.back(), "cs");
  // A second of an even tone: every frame is as loud as the quietest, so the
  // silence cut keeps its first half second.
  EXPECT_EQ(e.backend->audio_sizes.back(), 8'000u);
}

}  // namespace
}  // namespace velmar::speech
