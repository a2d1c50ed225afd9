/*
 * Checks that a speech model is downloaded to a .part file, compared with the expected size and
 * digest, and only then put in place of the old one. A local HTTPS server plays the remote host
 * and gives one prepared answer per case. The tests look at the three things a download touches:
 * the two files, the engine that may hold the old model, and the events sent to the window. A
 * failed download must leave the old model as it was, and a finished one must wait until the
 * engine is no longer transcribing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/digest.h"
#include "support/https_stand_in.h"
#include "speech/speech_download.h"
#include "speech_fakes.h"
#include "support/test_support.h"

namespace velmar::speech {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using organiser::testing::CannedAnswer;
using organiser::testing::HttpsStandIn;
using organiser::testing::SeenRequest;

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A generated model body served by a loopback HTTPS stand-in.
class SpeechDownload : public ::testing::Test {
 protected:
  SpeechDownload() : server_(dir_.path()) {
    body_.resize(9'000'000);
    // A repeatable pattern, the same in each run: byte 0 is 0 and byte 1 is 2654435761 >> 13 =
    // 324027, cut to its low byte 187.
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>((i * 2654435761u) >> 13);
    source_.address = server_.url() + "/resolve/main/ggml-large-v3-turbo-q5_0.bin";
    source_.size = body_.size();
    source_.digest = "sha256";
    source_.digest_hex = sha256_hex(body_);
    // Loopback addresses are refused by default, and the local server's certificate is accepted
    // only through its own CA file.
    source_.policy.allow_loopback = true;
    source_.policy.ca_file = server_.ca_file();
    // One second keeps the stalled case short.
    source_.policy.low_speed_seconds = 1;
    model_ = *speech_model_path(dir_.path() / "data");
    part_ = model_;
    part_.replace_extension(".part");
  }
  // The handler keeps its own copy of the answer, because it is called long after this function
  // has returned.
  void serve(CannedAnswer answer) {
    server_.on([answer](const SeenRequest&) { return answer; });
  }
  Result<void> download() {
    return download_speech_model(model_, source_, *engine_, state_, [this](const std::string& e, const Json& p) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(e, p);
    });
  }
  // Declared before server_, which is constructed with this folder.
  velmar::testing::TempDir dir_;
  HttpsStandIn server_;
  std::string body_;
  SpeechDownloadSource source_;
  std::shared_ptr<testing::FakeBackend> backend_ = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<SpeechEngine> engine_ = std::make_shared<SpeechEngine>(backend_);
  SpeechDownloadState state_;
  fs::path model_, part_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(SpeechDownload, GoodBodyReplacesTheModelWithProgress) {
  ASSERT_TRUE(server_.ok());
  fs::create_directories(model_.parent_path());
  std::ofstream(model_) << "old model";
  // Makes the engine load the old file, so that the test can see it being released when the new
  // one takes its place.
  ASSERT_TRUE(engine_->transcribe(model_, testing::tone(5'000), "cs"));  // a model is loaded
  serve({200, body_});
  auto done = download();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(model_), body_);
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(engine_->model_loaded());  // the old one was let go
  EXPECT_EQ(state_.received, body_.size());
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].path, "/resolve/main/ggml-large-v3-turbo-q5_0.bin");
  // Progress only after more than 4 MiB since the last event: at most two here.
  ASSERT_FALSE(events_.empty());
  // 9,000,000 bytes hold only two steps of more than 4,194,304, and the rest is too small for a
  // third event.
  EXPECT_LE(events_.size(), 2u);
  for (const auto& [name, payload] : events_) {
    EXPECT_EQ(name, "velmar:speech-download");
    EXPECT_GT(payload["received"].get<uint64_t>(), 4'194'304u);
    EXPECT_EQ(payload["total"], body_.size());
  }
}

TEST_F(SpeechDownload, BadAnswersKeepTheOldModel) {
  ASSERT_TRUE(server_.ok());
  fs::create_directories(model_.parent_path());
  std::ofstream(model_) << "old model";
  struct Case {
    const char* what;
    CannedAnswer answer;
    const char* message;
    bool part_left;
  };
  std::string changed = body_;
  // One flipped bit leaves the size right, so only the digest can tell the difference.
  changed[123'456] ^= 1;
  const std::string kRequest = "Could not download the speech model. Check the internet connection and try again.";
  const std::string kMismatch =
      "The downloaded speech model did not match the expected file and was deleted. Try again.";
  // The last field says whether the .part file remains. A complete body that does not match is
  // deleted, while an interrupted one is left behind; a refused request or redirect leaves none.
  const Case cases[] = {
      {"404", {404, "no"}, kRequest.c_str(), false},
      {"one byte changed", {200, changed}, kMismatch.c_str(), false},
      {"one byte too many", {200, body_ + "x"}, kMismatch.c_str(), false},
      {"too short", {200, body_.substr(1)}, kMismatch.c_str(), false},
      {"cut off", {200, body_, 0, {}, 5'000'000}, "The speech model download was interrupted. Try again.", true},
      {"stalled", {200, body_, 0, {}, 1'000'000, 3'000}, "The speech model download was interrupted. Try again.", true},
      {"redirect to a private address", {302, "", 0, "https://10.0.0.1/model.bin"}, kRequest.c_str(), false},
  };
  for (const auto& c : cases) {
    // Clears what an interrupted case left, so the check below sees only the current case.
    fs::remove(part_);
    serve(c.answer);
    auto r = download();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(fs::exists(part_), c.part_left) << c.what;
    EXPECT_EQ(read_file(model_), "old model") << c.what;
  }
  // A new download starts from the beginning over the cut one.
  serve({200, body_});
  ASSERT_TRUE(download());
  EXPECT_EQ(read_file(model_), body_);
}

TEST_F(SpeechDownload, TaskClearsTheFlagAndAlwaysEndsWithTheEvent) {
  ASSERT_TRUE(server_.ok());
  serve({500, "down"});
  // Set by hand, because here the task is called directly and not through the action that starts a
  // download.
  state_.downloading = true;
  run_speech_download(model_, source_, *engine_, state_, [this](const std::string& e, const Json& p) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(e, p);
    EXPECT_FALSE(state_.downloading);  // cleared before the end event
  });
  // A server error brings no progress, so the single event is the one that ends the download, with
  // both done and the error text.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].second["done"], true);
  EXPECT_EQ(events_[0].second["error"],
            "Could not download the speech model. Check the internet connection and try again.");
}

TEST_F(SpeechDownload, FinishWaitsForARunningTranscription) {
  fs::create_directories(model_.parent_path());
  // The finished download is written by hand; this test needs no server.
  std::ofstream(part_) << "new";
  std::atomic<bool> inside{false}, let_go{false};
  backend_->hold = [&] {
    inside = true;
    while (!let_go) std::this_thread::yield();
  };
  // Keeps the engine busy: the call stays inside the backend until let_go is set.
  std::thread running([&] { (void)engine_->transcribe(model_, testing::tone(5'000), "cs"); });
  while (!inside) std::this_thread::yield();
  std::atomic<bool> finished{false};
  std::thread finishing([&] {
    EXPECT_TRUE(finish_speech_model_download(part_, model_, *engine_));
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // not readiness: proof of waiting
  // A slow machine cannot make this fail, since finishing has to wait however long the
  // transcription is held.
  EXPECT_FALSE(finished);
  // The file is moved only after the wait, so the .part file must still be there.
  EXPECT_TRUE(fs::exists(part_));
  let_go = true;
  running.join();
  finishing.join();
  EXPECT_EQ(read_file(model_), "new");
  // The first call has moved the .part file away, so a second one finds nothing to finish.
  EXPECT_EQ(finish_speech_model_download(part_, model_, *engine_).error().message,
            "The finished speech model is missing");
}

TEST(SpeechDownloadDefaults, PublishedFileOverHttps) {
  SpeechDownloadSource source;
  EXPECT_EQ(source.address, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin");
  // The same number that the status action reports as the total.
  EXPECT_EQ(source.size, 574'041'195u);
  EXPECT_FALSE(source.policy.allow_loopback);
  // With a limit of zero bytes no transfer could ever count as too slow.
  EXPECT_GT(source.policy.low_speed_bytes, 0);
}

}  // namespace
}  // namespace velmar::speech
