#pragma once
// Phone uploads and dictation: the two routes whose bodies are not small
// JSON. The router takes their slots and hands each accepted request, body
// unread, to a thread of its own, which reads the body from a BodySource.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "phone/router.h"

namespace velmar::phone {

inline constexpr std::uint64_t kUploadLimit = 104'857'600;
inline constexpr std::uint64_t kDictationLimit = 20'971'520;
inline constexpr std::uint32_t kMaxDictationSamples = 10'485'760;
inline constexpr std::string_view kUploadsBusy =
    "Právě se zpracovávají jiné soubory nebo diktování. Zkuste to za chvíli znovu.";
inline constexpr std::string_view kDictationBusy =
    "Právě se zpracovává jiné diktování nebo soubory. Zkuste to za chvíli znovu.";
inline constexpr std::string_view kNameless = "Soubor nemá název.";
inline constexpr std::string_view kUploadNotSaved = "Soubor se nepodařilo uložit.";
inline constexpr std::string_view kUploadNotRead = "Soubor se nepodařilo přečíst.";
inline constexpr std::string_view kUploadTooLarge = "Soubor je větší než 100 MB.";
inline constexpr std::string_view kRecordingTooLong = "Nahrávka je moc dlouhá.";
inline constexpr std::string_view kRecordingDamaged = "Nahrávka se cestou poškodila. Zkuste to znovu.";
inline constexpr std::string_view kNoSpeechModel =
    "Model pro diktování není stažený. Stáhněte ho na počítači v nápovědě k diktování.";

// The body of a handed-over request, read in pieces: the bytes read (0 at
// its end) or a message when the connection fails.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Result<std::size_t> read(char* into, std::size_t size) = 0;
  // The declared length, when the request declared one.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
};

// A job that owns its slots until it ends and answers its request once.
struct PhoneStreamJob {
  std::string name;  // of its thread
  std::function<PhoneAnswer(BodySource&)> run;
};
using PhoneStreamRoute = std::variant<PhoneAnswer, PhoneStreamJob>;

// The POST routes whose body the router never reads itself.
bool is_phone_stream_route(std::string_view method, std::string_view path);
// The router's hand-over after the token check (body unread): an answer at
// once (429 when the slots are taken) or the job for a thread.
PhoneStreamRoute hand_over_upload(const PhoneContext& context, const PhoneRequest& head);
PhoneStreamRoute hand_over_dictation(const PhoneContext& context, const PhoneRequest& head);

// The stored name of an `X-File-Name` value; empty when nothing is left.
std::string clean_upload_name(std::string_view raw);

enum class SampleFormat { s16_delta_packed, s16, f32 };
// The samples of a dictation body; nothing for a damaged "s16dz" body.
// The inflate output never grows past 2N bytes, N from the body's header.
std::optional<std::vector<float>> decode_dictation(std::string_view body, SampleFormat format);

// The router's side of a stream route: the peer, Host and token checks of
// every API request, then the hand-over (defined with the router).
PhoneStreamRoute route_phone_stream(const PhoneContext& context, const PhoneRequest& head);

// Work slots in use now (tests wait on them).
std::uint32_t phone_work_slots_in_use();

}  // namespace velmar::phone
