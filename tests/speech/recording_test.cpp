/*
 * Checks the way from a recording on disk to a transcript file: request checks, decoding, mixing
 * to mono, cutting into pieces, progress, cancelling and naming. Most tests write WAV files with
 * known samples and let a fake backend answer, so what the backend hears can be compared with what
 * was written. The format tests make their audio with espeak-ng and ffmpeg, which must be
 * installed. The Recording fixture puts a model in place first, because requests are refused
 * without one. Progress events are collected under a mutex, as a transcription may run on another
 * thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "speech/recording.h"
#include "speech_fakes.h"
#include "support/test_support.h"

namespace velmar::speech {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Wraps a path in single quotes for the shell, so spaces do not split it. A quote inside closes
// the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// True only when the command exits with 0. A tool that is not installed also gives false, because
// the shell then returns a non-zero status.
bool run_tool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A RIFF WAV of PCM samples we choose, so the decoded values are known.
void write_wav(const fs::path& path, int rate, int channels, int bits, const std::string& data) {
  // WAV numbers are stored lowest byte first, whatever the machine: 16 is written as 10 00 00 00
  // in hexadecimal.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Bytes in one frame, over all channels: 16-bit stereo gives 2 * 16 / 8 = 4. The byte rate in
  // the header is this times the sample rate.
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  std::ofstream out(path, std::ios::binary);
  // The RIFF size counts what follows that field: 4 bytes for WAVE, 8 + 16 for the format chunk
  // and 8 for the data header make 36, plus the samples. The format tag 1 means plain PCM.
  out << "RIFF" << u32(36 + static_cast<uint32_t>(data.size())) << "WAVEfmt " << u32(16) << u16(1)
      << u16(static_cast<uint16_t>(channels)) << u32(static_cast<uint32_t>(rate)) << u32(static_cast<uint32_t>(rate) * block)
      << u16(static_cast<uint16_t>(block)) << u16(static_cast<uint16_t>(bits)) << "data"
      << u32(static_cast<uint32_t>(data.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Lays out each value as two bytes, low byte first, so -2 becomes FE FF.
std::string s16(const std::vector<int16_t>& values) {
  std::string out;
  for (int16_t v : values) out += std::string{char(v & 0xff), char((v >> 8) & 0xff)};
  return out;
}

class Recording : public ::testing::Test {
 protected:
  Recording() {
    services_.app_data_dir = dir_ / "data";
    services_.workspace_root = dir_ / "work space";
    services_.engine = engine_.get();
    services_.state = &state_;
    // May be called from the thread that transcribes, hence the lock around the shared list.
    services_.emit = [this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, payload);
    };
    testing::write_sparse_model(*speech_model_path(dir_ / "data"));
  }
  // The path is set last, so it wins over a path in the extra fields. Without a language in them
  // the request carries none.
  Result<Json> transcribe(const fs::path& file, Json extra = Json::object()) {
    Json payload = std::move(extra);
    payload["path"] = file.string();
    return recording_action("transcribe", payload, services_);
  }
  // Returns the seconds of the events so far, in order, and checks on the way that no other event
  // was sent.
  std::vector<double> progress() {
    std::lock_guard lock(mutex_);
    std::vector<double> seconds;
    for (const auto& [name, payload] : events_) {
      EXPECT_EQ(name, "velmar:recording-progress");
      seconds.push_back(payload["seconds"].get<double>());
    }
    return seconds;
  }
  // The transcripts folder does not exist at the start, so its absence proves that a failed run
  // wrote nothing.
  bool any_transcript() const { return fs::exists(dir_ / "work space" / "transcripts"); }

  velmar::testing::TempDir dir_{"velmar speech"};
  std::shared_ptr<testing::FakeBackend> backend_ = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<SpeechEngine> engine_ = std::make_shared<SpeechEngine>(backend_);
  RecordingState state_;
  RecordingServices services_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(Recording, RequestChecksComeFirst) {
  struct Case {
    Json payload;
    const char* message;
  };
  // A name such as .mp3 is all stem and has no extension for std::filesystem, so it is refused
  // just like a name without a dot.
  const Case cases[] = {
      {nullptr, "Missing recording"},
      {{{"path", 7}}, "Missing recording"},
      {{{"path", "/a/notes.txt"}}, "This file is not a recording"},
      {{{"path", "/a/.mp3"}}, "This file is not a recording"},
      {{{"path", "/a/noextension"}}, "This file is not a recording"},
      {{{"path", "/a/missing.MP3"}}, "The recording cannot be opened"},  // capitals accepted; then opened
  };
  for (const auto& c : cases)
    EXPECT_EQ(recording_action("transcribe", c.payload, services_).error().message, c.message) << c.payload.dump();
  EXPECT_EQ(recording_action("cancel", nullptr, services_).value(), true);
  // Action names must match exactly, although file extensions may be in capitals.
  EXPECT_EQ(recording_action("Cancel", nullptr, services_).error().message, "Unknown recording action");
  // The file a.wav does not exist either, so the message shows that the model is checked before
  // the recording is opened.
  fs::remove(*speech_model_path(dir_ / "data"));
  EXPECT_EQ(transcribe(dir_ / "a.wav").error().message, "Download the speech model first");
}

TEST_F(Recording, SixteenKilohertzMonoIsPassedSampleForSampleAndStereoIsMixed) {
  // Half a second of silence first, so the engine's silence cut keeps all.
  std::vector<int16_t> mono(8'000, 0), left(8'000, 0), right(8'000, 0);
  // With the 8,000 silent samples this makes 48,000, which at 16 kHz is the 3.0 seconds expected
  // below.
  for (int i = 0; i < 40'000; ++i) {
    mono.push_back(static_cast<int16_t>(12'000 * std::sin(i * 0.07)));
    left.push_back(static_cast<int16_t>(9'000 * std::sin(i * 0.05)));
    right.push_back(static_cast<int16_t>(7'000 * std::cos(i * 0.11)));
  }
  std::vector<int16_t> stereo;
  // A stereo WAV holds its samples frame by frame, left then right.
  for (size_t i = 0; i < left.size(); ++i) stereo.insert(stereo.end(), {left[i], right[i]});
  write_wav(dir_ / "mono.wav", 16'000, 1, 16, s16(mono));
  write_wav(dir_ / "stereo.wav", 16'000, 2, 16, s16(stereo));

  std::vector<std::vector<float>> heard;
  backend_->answer = [&](std::span<const float> audio) -> Result<std::string> {
    heard.emplace_back(audio.begin(), audio.end());
    // Untidy spacing on purpose: the file must hold "one two three" and the word count must be 3.
    return std::string(" one  two\nthree ");
  };
  auto r = transcribe(dir_ / "mono.wav", {{"language", "de"}});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_EQ(heard[0].size(), mono.size());
  // Exact comparison works here: a 16-bit value divided by 32768, a power of two, fits a float
  // without rounding.
  for (size_t i = 0; i < mono.size(); ++i) ASSERT_EQ(heard[0][i], mono[i] / 32768.0f) << i;
  EXPECT_EQ((*r)["seconds"], 3.0);
  EXPECT_EQ((*r)["words"], 3);
  fs::path file = (*r)["path"].get<std::string>();
  EXPECT_EQ(file.filename(), "mono – Transkript.txt");
  // Between transcripts and the file lies one folder, whose name has 36 characters.
  EXPECT_EQ(file.parent_path().parent_path(), dir_ / "work space" / "transcripts");
  EXPECT_EQ(file.parent_path().filename().string().size(), 36u);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one two three");

  ASSERT_TRUE(transcribe(dir_ / "stereo.wav"));
  ASSERT_EQ(heard.size(), 2u);
  ASSERT_EQ(heard[1].size(), left.size());
  // Mixing takes the mean of both channels. At index 8,000 left is 0 and right is 7,000, so the
  // result is 7,000 / 32,768 / 2, about 0.107.
  for (size_t i = 0; i < left.size(); ++i)
    ASSERT_EQ(heard[1][i], (left[i] / 32768.0f + right[i] / 32768.0f) / 2.0f) << i;
}

TEST_F(Recording, FileNamesByLanguageAndStem) {
  EXPECT_EQ(transcript_file_name("/x/Meeting.m4a", "de"), "Meeting – Transkript.txt");
  EXPECT_EQ(transcript_file_name("/x/Meeting.m4a", "cs"), "Meeting – přepis.txt");
  // Only the last extension is dropped; earlier dots belong to the name.
  EXPECT_EQ(transcript_file_name("/x/a.b.mp3", "en"), "a.b – transcript.txt");
  // A language without wording of its own gets the English one. So does "PT", because codes are
  // compared with their case.
  EXPECT_EQ(transcript_file_name("/x/a.mp3", "nl"), "a – transcript.txt");
  EXPECT_EQ(transcript_file_name("/x/a.mp3", "PT"), "a – transcript.txt");
  EXPECT_EQ(transcript_file_name("/x/a.mp3", "pt"), "a – transcrição.txt");
  // These bytes are not valid UTF-8, so the stem is replaced by a neutral word.
  EXPECT_EQ(transcript_file_name("/x/\xff\xfe.wav", "cs"), "recording – přepis.txt");
  EXPECT_EQ(count_words("one  two\nthree"), 3u);
  EXPECT_EQ(count_words("  "), 0u);
}

TEST_F(Recording, PiecesOfFiveMinutesWithProgress) {
  // Ten and seven minutes of 16 kHz 8-bit audio: pieces at 300 s, and the
  // rest as a last piece when there is one.
  write_wav(dir_ / "ten.wav", 16'000, 1, 8, std::string(9'600'000, char(128)));
  // In 8-bit WAV the value 128 is the midpoint, that is, silence. 6,720,000 samples at 16,000 a
  // second are 420 seconds: one piece of 300 and a rest of 120.
  write_wav(dir_ / "seven.wav", 16'000, 1, 8, std::string(6'720'000, char(128)));
  EXPECT_EQ(transcribe(dir_ / "ten.wav").error().message, "No speech was found in this recording");
  // Progress gives the seconds done so far, not the length of a piece. 600 divides evenly, so no
  // empty third piece is reported.
  EXPECT_EQ(progress(), (std::vector<double>{300, 600}));
  events_.clear();
  EXPECT_EQ(transcribe(dir_ / "seven.wav").error().message, "No speech was found in this recording");
  EXPECT_EQ(progress(), (std::vector<double>{300, 420}));
  EXPECT_FALSE(any_transcript());
}

TEST_F(Recording, ThreeHoursIsTheLimit) {
  // 1,000 frames a second become 16 output samples each (the first one 1):
  // exactly three hours yields 172,799,985 samples, one second more passes
  // the limit.
  write_wav(dir_ / "three.wav", 1'000, 1, 8, std::string(10'800'000, char(128)));
  write_wav(dir_ / "longer.wav", 1'000, 1, 8, std::string(10'801'000, char(128)));
  EXPECT_EQ(transcribe(dir_ / "three.wav").error().message, "No speech was found in this recording");
  // A full piece is 4,800,000 samples. 35 of them make 168,000,000, and the remaining 4,799,985
  // form the 36th, just short of full.
  EXPECT_EQ(progress().size(), 36u);
  events_.clear();
  EXPECT_EQ(transcribe(dir_ / "longer.wav").error().message,
            "The recording is longer than three hours. Split it into shorter parts.");
  EXPECT_EQ(progress().size(), 35u);  // the 36th full piece is not recognised only to be dropped
  EXPECT_FALSE(any_transcript());
}

TEST_F(Recording, CancelAndBusy) {
  write_wav(dir_ / "ten.wav", 16'000, 1, 8, std::string(9'600'000, char(128)));
  std::vector<int16_t> loud;
  for (int i = 0; i < 16'000; ++i) loud.push_back(static_cast<int16_t>(10'000 * std::sin(i * 0.3)));
  write_wav(dir_ / "loud.wav", 16'000, 1, 16, s16(loud));
  // A stop left over from before is cleared by the next start.
  EXPECT_EQ(recording_action("cancel", nullptr, services_).value(), true);
  // The one-second recording succeeds although a stop was requested just before.
  EXPECT_TRUE(transcribe(dir_ / "loud.wav"));

  // Two flags steer the job thread: inside tells the test that the backend has been reached,
  // let_go allows it to return.
  std::atomic<bool> inside{false}, let_go{false};
  backend_->hold = [&] {
    inside = true;
    while (!let_go) std::this_thread::yield();
  };
  // Ten minutes of silence whose first 32,000 bytes, 16,000 samples of two bytes, are replaced by
  // the loud second. The sound brings the first piece to the backend, and a second piece is still
  // to come when the stop arrives.
  write_wav(dir_ / "loud ten.wav", 16'000, 1, 16, s16(std::vector<int16_t>(9'600'000, 0)).replace(0, 32'000, s16(loud)));
  Result<Json> running = fail("x");
  std::thread job([&] { running = transcribe(dir_ / "loud ten.wav"); });
  while (!inside) std::this_thread::yield();
  // Refused at once and not queued. Waiting here would never end, since the first job is only let
  // go further down.
  EXPECT_EQ(transcribe(dir_ / "loud.wav").error().message,
            "Another recording is being transcribed. Wait until it is done.");
  // The stop is requested while the backend is still held, so it is certain to be in place when
  // the first piece returns.
  EXPECT_EQ(recording_action("cancel", nullptr, services_).value(), true);
  let_go = true;
  // The result is written by the job thread and may only be read after the join.
  job.join();
  EXPECT_EQ(running.error().message, "Transcription stopped");
  // A stopped job must release the flag too, or every later recording would be refused.
  EXPECT_FALSE(state_.busy);
}

// Audio made by Debian's tools, in every format that is read.
class RecordingFormats : public Recording {
 protected:
  // If the speech cannot be made, the fatal failure here keeps googletest from running the test
  // body.
  void SetUp() override {
    speech_ = dir_ / "speech.wav";
    ASSERT_TRUE(run_tool("espeak-ng -w " + quoted(speech_) + " 'Good morning, this is a short recording.'"));
  }
  // Converts the spoken sample with ffmpeg, which picks the container from the extension of the
  // name; the options choose the codec.
  fs::path make(const std::string& name, const std::string& options) {
    fs::path out = dir_ / name;
    EXPECT_TRUE(run_tool("ffmpeg -nostdin -y -i " + quoted(speech_) + " " + options + " " + quoted(out))) << name;
    return out;
  }
  fs::path speech_;
};

TEST_F(RecordingFormats, EveryReadFormatIsTranscribed) {
  const std::pair<const char*, const char*> formats[] = {
      {"pcm.wav", "-c:a pcm_s16le"},        {"adpcm.wav", "-c:a adpcm_ima_wav"}, {"speech.mp3", "-c:a libmp3lame"},
      {"speech.aac", "-c:a aac"},           {"speech.m4a", "-c:a aac"},          {"speech.flac", "-c:a flac"},
      {"speech.ogg", "-c:a libvorbis"},     {"stereo.oga", "-ac 2 -c:a libvorbis"},
  };
  for (const auto& [name, options] : formats) {
    fs::path file = make(name, options);
    auto r = transcribe(file, {{"language", "en"}});
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    // The wide margin, 1.6 to 3.6 seconds, leaves room for the voice's pace and for padding added
    // by encoders.
    EXPECT_NEAR((*r)["seconds"].get<double>(), 2.6, 1.0) << name;
    // Two words because the fake backend answers "hello world" whatever was spoken. This test
    // proves decoding, not recognition.
    EXPECT_EQ((*r)["words"], 2) << name;
    EXPECT_EQ(fs::path((*r)["path"].get<std::string>()).filename().string(),
              fs::path(name).stem().string() + " – transcript.txt");
  }
}

TEST_F(RecordingFormats, UnreadableFiles) {
  // The first message is for a known container whose codec cannot be decoded, the second for
  // contents that match no container that is read.
  const std::string kSound = "This recording's sound cannot be read. Save it as MP3, M4A or WAV and try again.";
  const std::string kFormat = "This recording format cannot be read. Save it as MP3, M4A or WAV and try again.";
  EXPECT_EQ(transcribe(make("speech.opus", "-c:a libopus")).error().message, kSound);
  // The extension and the Ogg container are both accepted here; only the codec inside is not.
  EXPECT_EQ(transcribe(make("opus.ogg", "-c:a libopus")).error().message, kSound);
  fs::path video = dir_ / "silent.mp4";
  // One second of black picture, made without any audio stream.
  ASSERT_TRUE(run_tool("ffmpeg -nostdin -y -f lavfi -i color=c=black:s=64x64:d=1 -c:v mpeg4 " + quoted(video)));
  EXPECT_EQ(transcribe(video).error().message, "The file has no sound track");
  { std::ofstream(dir_ / "empty.mp3"); }
  EXPECT_EQ(transcribe(dir_ / "empty.mp3").error().message, kFormat);
  // Matroska is not among the containers read, whatever its extension says.
  fs::path mkv = make("matroska.mkv", "-c:a flac");
  // The new name passes the extension check, so the contents have to decide.
  fs::rename(mkv, dir_ / "matroska.m4a");
  EXPECT_EQ(transcribe(dir_ / "matroska.m4a").error().message, kFormat);

  // A damaged MP3 still gives what can be read.
  fs::path mp3 = make("damaged.mp3", "-c:a libmp3lame");
  {
    // Opening for reading and writing keeps the existing bytes; writing alone would empty the
    // file. 600 bytes in the middle are then overwritten.
    std::fstream f(mp3, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(mp3) / 2));
    f << std::string(600, '\x55');
  }
  auto damaged = transcribe(mp3);
  ASSERT_TRUE(damaged) << damaged.error().message;
  EXPECT_GT((*damaged)["seconds"].get<double>(), 1.0);
  // The request named no language, so the file gets the Czech name.
  EXPECT_EQ(fs::path((*damaged)["path"].get<std::string>()).filename(), "damaged – přepis.txt");
}

}  // namespace
}  // namespace velmar::speech
