/*
 * Turns the body of a phone upload into a stored file and the body of a dictation into text. The
 * hand-over functions read the headers and reserve slots at once, then return a job holding copies
 * of what it needs; the body is first read when that job runs. An upload is streamed to a
 * temporary file that gets its final name once complete, while a dictation is collected in memory,
 * decoded to float samples and passed on for transcription. Both draw on one counter of work
 * slots, and a dictation needs a second slot besides.
 */
#include "phone/uploads.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"
#include "phone/text_helpers.h"
#include "speech/speech_engine.h"

namespace velmar::phone {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint32_t> g_work_slots{0};
// Taken on top of a work slot. With a maximum of 1 here and 2 there, a running dictation still
// leaves one work slot that an upload can use.
std::atomic<std::uint32_t> g_dictation_slots{0};

// A failed exchange reloads `seen`, so the limit is tested again against the fresh count. Adding
// first and checking afterwards could push the counter past its maximum for a moment and turn away
// another caller.
bool take(std::atomic<std::uint32_t>& counter, std::uint32_t maximum) {
  std::uint32_t seen = counter.load();
  while (seen < maximum) {
    if (counter.compare_exchange_weak(seen, seen + 1)) return true;
  }
  return false;
}

// Gives its slot back when the last copy of the job ends, on every path.
struct SlotHold {
  std::atomic<std::uint32_t>* counter;
  // Adopts a slot that take() has already counted and adds none itself. A holder built without a
  // successful take would subtract one too many, and from 0 the unsigned counter would wrap to a
  // huge value that blocks every later take.
  explicit SlotHold(std::atomic<std::uint32_t>& c) : counter(&c) {}
  // Each copy would give the same slot back again. The jobs are stored in a std::function, which
  // must be copyable, so they share one holder through a shared_ptr.
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { counter->fetch_sub(1); }
};

PhoneAnswer failed(std::uint16_t status, std::string_view message) { return error_answer(status, message); }

// Cleans up when store_phone_upload returns before the file has its final name. The file has to go
// first, since fs::remove deletes a folder only when it is empty.
struct Removal {
  fs::path temporary;
  fs::path folder;
  bool armed = true;
  ~Removal() {
    if (!armed) return;
    std::error_code ignored;
    if (!temporary.empty()) fs::remove(temporary, ignored);
    fs::remove(folder, ignored);  // only when empty
  }
};

// One write may accept only part of the data, so the loop advances by what was taken. An
// interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
// spinning without progress.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Moves without ever replacing a file of the final name.
bool move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only "flag or call not supported" leads to the fallback. Other errors, such as the name
  // already existing, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

PhoneAnswer store_phone_upload(BodySource& body, const fs::path& root, const std::string& raw_name) {
  std::string name = clean_upload_name(raw_name);
  if (name.empty()) return failed(400, kNameless);
  // Refuses an oversized upload before anything is created on disk. The running total in the read
  // loop enforces the same limit when no length was declared or the declared one was too small.
  if (auto declared = body.declared_length(); declared && *declared > kUploadLimit) return failed(413, kUploadTooLarge);
  fs::path folder = root / "attachments" / "mobile" / new_uuid();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(400, kUploadNotSaved);
  Removal removal{{}, folder};
  // The temporary file sits in the target folder, so the later move stays within one folder. Its
  // leading dot keeps it apart from the final name, because clean_upload_name strips leading dots.
  fs::path temporary = folder / (".tmp" + random_letters(6));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return failed(400, kUploadNotSaved);
  // Set only after the open succeeded, so the cleanup never removes a file this call did not
  // create.
  removal.temporary = temporary;
  std::uint64_t total = 0;
  char piece[8192];
  bool written = true;
  for (;;) {
    auto n = body.read(piece, sizeof(piece));
    if (!n) {
      ::close(fd);
      return failed(400, kUploadNotRead);
    }
    if (*n == 0) break;
    total += *n;
    if (total > kUploadLimit) {
      ::close(fd);
      return failed(413, kUploadTooLarge);
    }
    if (!write_all(fd, piece, *n)) {
      written = false;
      break;
    }
  }
  // Closing can report a write error that was delayed until now, so its result counts before the
  // file gets its final name.
  if (::close(fd) != 0) written = false;
  if (!written) return failed(400, kUploadNotSaved);
  fs::path final_path = folder / name;
  if (!move_no_replace(temporary, final_path)) return failed(400, kUploadNotSaved);
  // From here on the folder holds the finished file and must stay.
  removal.armed = false;
  return json_answer(200, Json{{"path", utf8_lossy(final_path.string())}, {"name", name}});
}

// Collects the body in memory. The limit is tested before each append, so `bytes` never holds more
// than `limit` bytes, whatever length was declared; a body of exactly `limit` bytes is accepted.
Result<std::string> read_whole_body(BodySource& body, std::uint64_t limit) {
  if (auto declared = body.declared_length(); declared && *declared > limit) return fail("too long");
  std::string bytes;
  char piece[8192];
  for (;;) {
    VELMAR_TRY(n, body.read(piece, sizeof(piece)));
    if (*n == 0) return bytes;
    if (bytes.size() + *n > limit) return fail("too long");
    bytes.append(piece, *n);
  }
}

PhoneAnswer transcribe_phone_dictation(BodySource& body, const PhoneContext& context, SampleFormat format,
                                       const std::string& language) {
  auto bytes = read_whole_body(body, kDictationLimit);
  if (!bytes) return failed(400, kRecordingTooLong);
  // Decoding comes before the model lookup, so a damaged recording is reported as such even when
  // no model is present.
  auto samples = decode_dictation(*bytes, format);
  if (!samples) return failed(400, kRecordingDamaged);
  auto model = speech::speech_model_path(context.app_data_dir);
  if (!model) return failed(400, model.error().message);
  std::error_code ec;
  if (!fs::is_regular_file(*model, ec)) return failed(400, kNoSpeechModel);
  // A transcribe function set in the context takes the place of the speech engine.
  auto text = context.transcribe ? context.transcribe(*model, std::move(*samples), language)
                                 : speech::transcribe_speech(*model, std::move(*samples), language);
  if (!text) return failed(400, text.error().message);
  return json_answer(200, Json{{"text", *text}});
}

// Drops control characters and punctuation that some file systems reject. Slashes are not listed
// because clean_upload_name has already cut the name after the last one.
bool is_dropped(char32_t c) {
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// The body is a little-endian 32-bit sample count N followed by a zlib stream of exactly 2N bytes:
// first the low bytes of all deltas, then all the high bytes. A stream that is shorter, longer or
// followed by extra input gives nothing.
std::optional<std::vector<float>> inflate_deltas(std::string_view body) {
  if (body.size() < 4) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(body[i])); };
  std::uint32_t count = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  // Checked before the allocation, because the count comes from the request. It caps the buffer at
  // 2 * 10,485,760 = 20,971,520 bytes.
  if (count > kMaxDictationSamples) return std::nullopt;
  std::vector<unsigned char> planes(2 * static_cast<std::size_t>(count));
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + 4));
  stream.avail_in = static_cast<uInt>(body.size() - 4);
  // zlib refuses a null output pointer, also for an empty buffer.
  unsigned char spare = 0;
  unsigned char* out_end = planes.empty() ? &spare : planes.data() + planes.size();
  stream.next_out = planes.empty() ? &spare : planes.data();
  stream.avail_out = static_cast<uInt>(planes.size());
  bool ended = false, damaged = false;
  while (!ended && !damaged) {
    int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      ended = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      damaged = true;
    } else if (stream.avail_out == 0) {
      // The buffer is full: one more byte of output means the stream is
      // longer than declared.
      unsigned char probe = 0;
      // The probe byte lets zlib finish reading the end of the stream, which may still be pending
      // once the last sample byte is out. If the byte gets filled, there is too much output.
      stream.next_out = &probe;
      stream.avail_out = 1;
      status = inflate(&stream, Z_NO_FLUSH);
      if (stream.avail_out == 0 || (status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR)) {
        damaged = true;
      } else if (status == Z_STREAM_END) {
        ended = true;
      } else if (stream.avail_in == 0) {
        damaged = true;  // cut short
      }
      // Restores the "buffer full" state, so a stream that has not ended yet comes back to the
      // probe on the next turn instead of writing past the buffer.
      stream.next_out = out_end;
      stream.avail_out = 0;
    } else if (stream.avail_in == 0 || status == Z_BUF_ERROR) {
      damaged = true;  // cut short, or no progress possible
    }
  }
  bool whole = ended && !damaged && stream.total_out == planes.size() && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  std::vector<float> samples(count);
  std::uint16_t sample = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Example with N = 2 and planes 01 FE 00 FF: the deltas are 0x0001 and 0xFFFE, so `sample`
    // runs 1, then 0xFFFF, which reads as -1. The sum must wrap at 16 bits, as a step down is
    // stored as a large unsigned delta.
    std::uint16_t delta = static_cast<std::uint16_t>(planes[i] | planes[count + i] << 8);
    sample = static_cast<std::uint16_t>(sample + delta);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(sample)) / 32768.0f;
  }
  return samples;
}

// A missing or unknown header value selects f32.
SampleFormat sample_format(const HeaderList& headers) {
  std::string value = request_header_text(headers, "X-Velmar-Audio");
  if (value == "s16dz") return SampleFormat::s16_delta_packed;
  if (value == "s16") return SampleFormat::s16;
  return SampleFormat::f32;
}

std::string dictation_language(const HeaderList& headers) {
  std::string value = request_header_text(headers, "X-Velmar-Lang");
  for (std::string_view known : {"cs", "en", "de", "es", "fr", "it", "nl", "pl", "pt"})
    if (value == known) return value;
  return "cs";
}

}  // namespace

bool is_phone_stream_route(std::string_view method, std::string_view path) {
  return method == "POST" && (path == "/api/upload" || path == "/api/transcribe");
}

PhoneStreamRoute hand_over_upload(const PhoneContext& context, const PhoneRequest& head) {
  if (!take(g_work_slots, 2)) return error_answer(429, kUploadsBusy);
  auto slot = std::make_shared<SlotHold>(g_work_slots);
  std::string raw_name = request_header_text(head.headers, "X-File-Name");
  fs::path root = context.services.root;
  // The lambda captures copies, so the job does not depend on `head` or `context` still existing
  // when it runs. The slot lives as long as the last copy of the job.
  return PhoneStreamJob{"phone upload", [slot, raw_name, root](BodySource& body) {
                          return store_phone_upload(body, root, raw_name);
                        }};
}

PhoneStreamRoute hand_over_dictation(const PhoneContext& context, const PhoneRequest& head) {
  SampleFormat format = sample_format(head.headers);
  if (!take(g_work_slots, 2)) return error_answer(429, kDictationBusy);
  auto work = std::make_shared<SlotHold>(g_work_slots);
  // On refusal here `work` goes out of scope and returns the work slot taken above.
  if (!take(g_dictation_slots, 1)) return error_answer(429, kDictationBusy);
  auto dictation = std::make_shared<SlotHold>(g_dictation_slots);
  std::string language = dictation_language(head.headers);
  return PhoneStreamJob{"phone dictation", [work, dictation, context, format, language](BodySource& body) {
                          return transcribe_phone_dictation(body, context, format, language);
                        }};
}

std::string clean_upload_name(std::string_view raw) {
  // Decoding comes before the cut, so an encoded separator is cut as well: "..%2Fa%3Ab.txt"
  // becomes "../a:b.txt", then "a:b.txt", and without the colon "ab.txt".
  std::string decoded = percent_decode_lossy(raw);
  auto cut = decoded.find_last_of("/\\");
  std::string_view last = cut == std::string::npos ? std::string_view(decoded) : std::string_view(decoded).substr(cut + 1);
  std::string kept;
  std::size_t chars = 0;
  std::size_t pos = 0;
  // The limit counts characters that were kept, not bytes, and dropped ones do not use it up.
  while (pos < last.size() && chars < 120) {
    std::size_t start = pos;
    char32_t c = next_utf8_char(last, pos);
    if (is_dropped(c)) continue;
    kept.append(last.substr(start, pos - start));
    ++chars;
  }
  // Trimmed last, since dropping characters or stopping at 120 can leave a dot or space at an end:
  // "?.a" gives ".a", then "a". A name of only dots and spaces, such as "..", ends up empty, which
  // the upload answers with 400.
  std::size_t begin = kept.find_first_not_of(" .");
  if (begin == std::string::npos) return {};
  std::size_t end = kept.find_last_not_of(" .");
  return kept.substr(begin, end - begin + 1);
}

std::optional<std::vector<float>> decode_dictation(std::string_view body, SampleFormat format) {
  if (format == SampleFormat::s16_delta_packed) return inflate_deltas(body);
  std::vector<float> samples;
  if (format == SampleFormat::s16) {
    samples.reserve(body.size() / 2);
    // A last odd byte is ignored, so 5 bytes give 2 samples. The bytes 00 80 form -32768 and
    // become -1.0.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
      auto value = static_cast<std::int16_t>(static_cast<unsigned char>(body[i]) |
                                             static_cast<unsigned char>(body[i + 1]) << 8);
      samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
  }
  samples.reserve(body.size() / 4);
  for (std::size_t i = 0; i + 3 < body.size(); i += 4) {
    // Built byte by byte as little-endian, independent of the host's order. The top byte is
    // widened to unsigned before its shift, so it cannot run into the sign bit of an int. The
    // bytes 00 00 80 3F give 0x3F800000, which is 1.0.
    std::uint32_t bits = static_cast<unsigned char>(body[i]) | static_cast<unsigned char>(body[i + 1]) << 8 |
                         static_cast<unsigned char>(body[i + 2]) << 16 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(body[i + 3])) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    samples.push_back(value);
  }
  return samples;
}

std::uint32_t phone_work_slots_in_use() { return g_work_slots.load(); }

}  // namespace velmar::phone
