/*
 * Streams one GET into a temporary file and installs it as the speech model once it is proven
 * whole. run_speech_download calls download_speech_model, whose body callback hashes, writes and
 * counts each piece; after the size and digest check, finish_speech_model_download renames the
 * file while the engine's slot is locked. The steps must stay in that order: sync, close, verify,
 * rename. Failures come back as messages for the user, and the outer function turns the outcome
 * into the final event.
 */
#include "speech/speech_download.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/digest.h"

namespace velmar::speech {
namespace fs = std::filesystem;
namespace {

// More than this many bytes must arrive between two progress events, so a model of 574,041,195
// bytes causes at most 136 of them.
constexpr uint64_t kProgressStep = 4'194'304;
constexpr std::string_view kRepository = "https://huggingface.co/ggerganov/whisper.cpp";
// The digest whisper.cpp's model list publishes for this file (SHA-1).
constexpr std::string_view kPublishedSha1 = "e050f7970618a659205450ad97eb95a18d69c9ee";
// A stalled download ends instead of holding the downloading flag for ever.
constexpr long kStallBytesPerSecond = 1024;
constexpr long kStallSeconds = 60;
// Six hours, or 21,600,000 ms; the full model fits into it at an average of about 26.6 kB per
// second.
constexpr long kDownloadTimeMs = 6L * 3600 * 1000;

constexpr std::string_view kRequestFailed =
    "Could not download the speech model. Check the internet connection and try again.";
constexpr std::string_view kWriteFailed = "Could not write the speech model";
constexpr std::string_view kInterrupted = "The speech model download was interrupted. Try again.";
constexpr std::string_view kMismatch =
    "The downloaded speech model did not match the expected file and was deleted. Try again.";
constexpr std::string_view kFinishFailed = "Could not finish saving the speech model";

// Closes the descriptor on early returns; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take only part of the bytes, so the rest is offered again until none is left. A signal
// that interrupts the call is no error, and empty input succeeds at once.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes a rename in the folder survive a power loss. Failures are ignored because the rename has
// already taken effect.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

SpeechDownloadState& speech_download_state() {
  static SpeechDownloadState state;
  return state;
}

SpeechDownloadSource::SpeechDownloadSource()
    : address(std::string(kRepository) + "/resolve/main/" + std::string(kSpeechModelFile)),
      digest("sha1"),
      digest_hex(kPublishedSha1) {
  policy.timeout_ms = kDownloadTimeMs;
  policy.low_speed_bytes = kStallBytesPerSecond;
  policy.low_speed_seconds = kStallSeconds;
}

Result<void> download_speech_model(const fs::path& model, const SpeechDownloadSource& source, SpeechEngine& engine,
                                   SpeechDownloadState& state, const EmitEvent& emit) {
  // Only the last suffix changes, so "x.bin" becomes "x.part" in the same folder; a rename within
  // one file system replaces the model atomically.
  fs::path part = model;
  part.replace_extension(".part");
  fs::path folder = model.parent_path();
  if (folder.empty()) return fail("Invalid model folder");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) return fail("Could not create the speech model folder");

  auto address = web::parse_web_address(source.address);
  if (!address) return fail(std::string(kRequestFailed));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const EVP_MD* kind = EVP_get_digestbyname(source.digest.c_str());
  if (!digest || !kind || EVP_DigestInit_ex(digest.get(), kind, nullptr) != 1) return fail(std::string(kMismatch));

  Fd file;
  bool write_failed = false;
  uint64_t received = 0, reported = 0;
  web::FetchPolicy policy = source.policy;
  policy.on_body = [&](std::string_view piece) {
    if (file.fd < 0) {
      // Opened only once the answer is a good one: a refused request
      // leaves no temporary file.
      file.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (file.fd < 0) {
        write_failed = true;
        return false;
      }
    }
    // Counted before the size check, so a refused piece still shows: 6 + 6 bytes against a size of
    // 10 gives 12, which cannot pass as complete.
    received += piece.size();
    if (received > source.size) return false;  // the excess is dropped; the size check fails
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    if (!write_all(file.fd, piece)) {
      write_failed = true;
      return false;
    }
    state.received = received;
    if (received - reported > kProgressStep) {
      reported = received;
      emit(std::string(kSpeechDownloadEvent), {{"received", received}, {"total", source.size}});
    }
    return true;
  };
  auto answer = web::fetch_public_page(*address, policy);
  // Tested before the answer, so a disk error gets its own message whatever the fetch reports for
  // the body it had to stop.
  if (write_failed) return fail(std::string(kWriteFailed));
  using web::FetchFailure;
  // A timeout counts as an interruption only if a status had arrived; without one the request
  // itself failed. The temporary file may remain here, and the next download truncates it.
  if (answer.failure == FetchFailure::read || (answer.failure == FetchFailure::timeout && answer.status != 0))
    return fail(std::string(kInterrupted));
  if (answer.failure != FetchFailure::none || answer.status < 200 || answer.status >= 300)
    return fail(std::string(kRequestFailed));
  if (file.fd < 0) {
    // An empty body: the temporary file is made (and fails the size check).
    file.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) return fail(std::string(kWriteFailed));
  }
  // Durable before it can replace the model.
  if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
    file.fd = -1;
    return fail(std::string(kWriteFailed));
  }
  // Already closed, so the destructor must not close a number that may by now belong to another
  // open file.
  file.fd = -1;

  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  // The digests are compared as text, so digest_hex has to be lower case.
  if (received == source.size && hex_lower(bytes, length) == source.digest_hex)
    return finish_speech_model_download(part, model, engine);
  fs::remove(part, ec);
  return fail(std::string(kMismatch));
}

void run_speech_download(const fs::path& model, const SpeechDownloadSource& source, SpeechEngine& engine,
                         SpeechDownloadState& state, const EmitEvent& emit) {
  // Starts as a failure, so an exception during the download still leaves a message to report.
  Result<void> outcome = fail(std::string(kFinishFailed));
  try {
    outcome = download_speech_model(model, source, engine, state, emit);
  } catch (...) {
  }
  // Cleared before the event, so a listener that reacts to it already sees the download as ended.
  state.downloading = false;
  nlohmann::json error = outcome ? nlohmann::json(nullptr) : nlohmann::json(outcome.error().message);
  emit(std::string(kSpeechDownloadEvent), {{"done", true}, {"error", error}});
}

Result<void> finish_speech_model_download(const fs::path& part, const fs::path& model, SpeechEngine& engine) {
  std::error_code ec;
  // Checked before the engine is involved, because replace_model unloads the current model before
  // it runs the rename.
  if (!fs::is_regular_file(fs::status(part, ec))) return fail("The finished speech model is missing");
  // Runs with the slot mutex held, so it must not call engine methods that lock it again.
  return engine.replace_model([&]() -> Result<void> {
    if (::rename(part.c_str(), model.c_str()) != 0) return fail(std::string(kFinishFailed));
    sync_folder(model.parent_path());
    return {};
  });
}

}  // namespace velmar::speech
