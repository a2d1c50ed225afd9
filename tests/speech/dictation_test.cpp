/*
 * Checks how dictated audio is decoded and how the speech actions answer, from the bare decoder up
 * to the application's dispatcher. The decoder tests feed base64 text and compare samples or error
 * messages. The SpeechAction tests call the action function with a fake backend and a spawn hook
 * that only queues tasks, so the state between starting and finishing a download can be seen. The
 * SpeechCommands tests send the same requests by command name and wait for the reply. In both
 * fixtures the model file in the temporary data folder decides whether speech is ready.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "app/dispatcher/install.h"
#include "app/setup/fake_app.h"
#include "base/base64.h"
#include "health/workspace_services.h"
#include "speech/dictation.h"
#include "speech_fakes.h"
#include "support/test_support.h"

namespace velmar::speech {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Copies the raw bytes of the floats, four for each sample, and encodes them, so {0.25f} becomes
// the bytes 00 00 80 3E.
std::string floats_base64(const std::vector<float>& samples) {
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());  // x86-64 is little-endian
  return base64_encode(bytes);
}

TEST(DictationAudio, StrictBase64AndSamples) {
  auto decoded = decode_dictation_audio(floats_base64({0.5f, -1.0f}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (std::vector<float>{0.5f, -1.0f}));
  EXPECT_TRUE(decode_dictation_audio("")->empty());

  std::string one = floats_base64({0.25f});  // 4 bytes: "AACAPg=="
  struct Bad {
    std::string text;
    const char* message;
  };
  // In "AACAPh==" the last letter h is 33, binary 100001. Only its top two bits belong to the
  // byte, so the set lowest bit is stray and a strict decoder must refuse it.
  const Bad bad[] = {
      {one.substr(0, one.size() - 2), "Invalid audio"},          // padding stripped
      {"AACA Pg==", "Invalid audio"},                             // white space
      {"AACAPh==", "Invalid audio"},                              // non-zero trailing bits
      {"AAA=", "Invalid audio"},                                  // 2 bytes, not a multiple of 4
      {"AA-_", "Invalid audio"},                                  // URL-safe alphabet
      {floats_base64({std::numeric_limits<float>::quiet_NaN()}), "Invalid audio"},
      {floats_base64({1.0f, std::numeric_limits<float>::infinity()}), "Invalid audio"},
  };
  for (const auto& b : bad) {
    auto r = decode_dictation_audio(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message, b.message) << b.text;
  }
}

TEST(DictationAudio, FiveMinutesAtMost) {
  // Zero bytes are valid samples of 0.0f. The limit is 4,800,000 samples of 4 bytes, which is 300
  // seconds at 16,000 samples a second.
  std::string exact(kDictationBytes, '\0');
  EXPECT_EQ(decode_dictation_audio(base64_encode(exact))->size(), 4'800'000u);
  // Four bytes more make one whole extra sample, so the text is well formed and only the length
  // rule can refuse it.
  std::string over(kDictationBytes + 4, '\0');
  EXPECT_EQ(decode_dictation_audio(base64_encode(over)).error().message, "Dictate at most 5 minutes at once");
  // One byte too many is first of all not whole samples.
  std::string odd(kDictationBytes + 1, '\0');
  EXPECT_EQ(decode_dictation_audio(base64_encode(odd)).error().message, "Invalid audio");
}

class SpeechAction : public ::testing::Test {
 protected:
  // The services borrow raw pointers to members of the fixture, so they must not be used after the
  // test object is gone.
  SpeechAction() {
    services_.app_data_dir = dir_.path();
    services_.engine = engine_.get();
    services_.download = &download_;
    services_.emit = [](const std::string&, const Json&) {};
    // Tasks are kept and not run, so a test can count the downloads started without any network
    // traffic.
    services_.spawn = [this](std::function<void()> task) { spawned_.push_back(std::move(task)); };
    model_ = *speech_model_path(dir_.path());
  }
  velmar::testing::TempDir dir_;
  std::shared_ptr<testing::FakeBackend> backend_ = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<SpeechEngine> engine_ = std::make_shared<SpeechEngine>(backend_);
  SpeechDownloadState download_;
  SpeechServices services_;
  std::vector<std::function<void()>> spawned_;
  fs::path model_;
};

TEST_F(SpeechAction, StatusDownloadAndWarm) {
  auto status = speech_action("status", nullptr, services_);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Json{{"ready", false}, {"downloading", false}, {"received", 0}, {"total", 574041195}}));
  EXPECT_EQ(speech_action("warm", nullptr, services_).value(), true);  // no model: nothing to warm
  EXPECT_FALSE(engine_->warm_up_started());
  EXPECT_EQ(speech_action("nonsense", nullptr, services_).error().message, "Unknown speech action");

  // A count left from an earlier download must not show up in the new one: the answer below has to
  // report 0, not 99.
  download_.received = 99;
  auto first = speech_action("download", Json::object(), services_);
  // A payload that is not an object is accepted too. The flag set by the first call is what keeps
  // this one from queuing a second task.
  auto second = speech_action("download", 42, services_);
  EXPECT_EQ(spawned_.size(), 1u);  // one download only
  EXPECT_EQ((*first)["downloading"], true);
  EXPECT_EQ((*first)["received"], 0);
  EXPECT_EQ((*second)["downloading"], true);

  // The queued task never ran, so nobody else clears the flag; while it is set, no further
  // download would start.
  download_.downloading = false;
  testing::write_sparse_model(model_);
  EXPECT_EQ(speech_action("download", {{"replace", "yes"}}, services_).value()["ready"], true);
  EXPECT_EQ(spawned_.size(), 1u);  // complete, and replace is not `true`
  (void)speech_action("download", {{"replace", true}}, services_);
  // Only the JSON value true fetches a model again when a complete one is already there.
  EXPECT_EQ(spawned_.size(), 2u);
}

TEST_F(SpeechAction, Transcribe) {
  // The model is checked before the audio, so this message comes even though empty audio would be
  // accepted later.
  auto missing = speech_action("transcribe", {{"audio", ""}}, services_);
  EXPECT_EQ(missing.error().message, "Download the speech model first");
  testing::write_sparse_model(model_);
  EXPECT_EQ(speech_action("transcribe", Json::object(), services_).error().message, "Missing audio");
  EXPECT_EQ(speech_action("transcribe", {{"audio", 5}}, services_).error().message, "Missing audio");
  EXPECT_EQ(speech_action("transcribe", {{"audio", "@@@@"}}, services_).error().message, "Invalid audio");
  // Empty audio is a valid request with an empty text as its answer. It is settled before the
  // backend is needed, which the count of zero loads below confirms.
  EXPECT_EQ(speech_action("transcribe", {{"audio", ""}}, services_).value(), (Json{{"text", ""}}));
  EXPECT_EQ(backend_->loads, 0);

  // 8,000 samples are half a second at 16 kHz.
  auto spoken = speech_action("transcribe", {{"audio", floats_base64(testing::tone(8'000))}, {"language", 42}},
                              services_);
  ASSERT_TRUE(spoken) << spoken.error().message;
  EXPECT_EQ(*spoken, (Json{{"text", "hello world"}}));
  EXPECT_EQ(backend_->languages.back(), "cs");  // not a text: Czech
  (void)speech_action("transcribe", {{"audio", floats_base64(testing::tone(8'000))}, {"language", "xx"}}, services_);
  // A text that is no known language code is passed on as no language at all, unlike a value of
  // the wrong type, which falls back to Czech.
  EXPECT_EQ(backend_->languages.back(), std::nullopt);
}

// The window's command, through the dispatcher and the process-wide engine.
class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app::register_all_commands(d_);
    d_.attach(app_);
    auto services = std::make_shared<health::WorkspaceServices>();
    services->root = dir_ / "ws";
    fs::create_directories(services->root);
    app_.state().manage(services);
  }
  // Turns the callback reply into a plain return value: the callback fills the promise and get()
  // blocks until it has. The callback must run exactly once, since a second set_value would throw.
  Result<Json> run(const std::string& name, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // Declared before app_, whose data folder is built from it. The dispatcher comes last and is
  // therefore destroyed before the app it is attached to.
  velmar::testing::TempDir dir_;
  velmar::testing::FakeApp app_{dir_ / "data"};
  app::Dispatcher d_;
};

TEST_F(SpeechCommands, DictationAndRecordingThroughTheDispatcher) {
  auto status = run("speech_action", {{"action", "status"}, {"payload", nullptr}});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["ready"], false);
  EXPECT_EQ(run("speech_action", {{"action", "warm"}, {"payload", nullptr}}).value(), true);
  // The model goes under the fake app's own data folder, which is where the command looks for it.
  testing::write_sparse_model(*speech_model_path(dir_ / "data"));
  auto empty = run("speech_action", {{"action", "transcribe"}, {"payload", {{"audio", ""}}}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, (Json{{"text", ""}}));
  // The engine is shared by the whole process, so a model loaded here would stay loaded for later
  // tests.
  EXPECT_FALSE(speech_engine().model_loaded());

  EXPECT_EQ(run("recording_action", {{"action", "cancel"}, {"payload", nullptr}}).value(), true);
  // The extension is judged before the file is opened, so the path need not exist.
  EXPECT_EQ(run("recording_action", {{"action", "transcribe"}, {"payload", {{"path", "/x/notes.txt"}}}}).error().message,
            "This file is not a recording");
  EXPECT_EQ(run("recording_action", {{"action", "other"}, {"payload", nullptr}}).error().message,
            "Unknown recording action");
}

}  // namespace
}  // namespace velmar::speech
