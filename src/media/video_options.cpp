/*
 * Turns the JSON options of a video job into one VideoOptions value or the first error met.
 * parse_video_options reads the transition, zoom, fit, silence trimming and captions, then the
 * plain numbers; each reader writes into the same struct and leaves the defaults there when its
 * key is absent. The numeric options pass through number_in, which tells a wrong type from a value
 * out of range. A caller gets either a complete struct or a message, because every failure returns
 * before the struct is handed out.
 */
#include "media/video_options.h"

#include <array>
#include <cmath>

#include "base/json_members.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// The object form of the transition option falls back to "fade", so that name has to stay in this
// list. The refusal message is built from the same list and follows any change to it.
constexpr std::array<std::string_view, 11> kTransitions = {"fade",       "fadeblack", "dissolve",    "wipeleft",
                                                           "wiperight",  "slideleft", "slideright",  "circleopen",
                                                           "smoothleft", "smoothright", "zoomin"};
constexpr std::array<std::string_view, 5> kZooms = {"none", "in", "out", "pan-left", "pan-right"};

template <size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names)
    if (known == name) return true;
  return false;
}

// Options may be any JSON value, so a string, array or null counts as having no members and every
// option then keeps its default.
const Json* member_of(const Json& object, std::string_view key) {
  return object.is_object() ? json_member(object, key) : nullptr;
}

// The fallback is tested only when check_default is set and the value is missing. That test is
// written as a negated conjunction so that a NaN fallback fails too.
Result<double> number_in(const Json* value, double fallback, double least, double most, bool check_default) {
  if (value == nullptr || value->is_null()) {
    if (check_default && !(fallback >= least && fallback <= most)) return fail(std::string(kVideoOptionRange));
    return fallback;
  }
  // With the range -60 to -15, the text "-35" fails here as the wrong type, while the number -70
  // fails below as out of range. Both ends of the range are accepted.
  if (!value->is_number()) return fail(std::string(kInvalidVideoOption));
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < least || number > most) return fail(std::string(kVideoOptionRange));
  return number;
}

// Absent, null and false all mean no transition, but true is refused because it names none. A
// plain string takes half a second.
Result<void> read_transition(const Json& options, VideoOptions& out) {
  const Json* value = member_of(options, "transition");
  if (value == nullptr || value->is_null() || (value->is_boolean() && !value->get<bool>())) return {};
  std::string name;
  if (value->is_string()) {
    name = value->get<std::string>();
    out.transition_seconds = 0.5;
  } else if (value->is_object()) {
    const Json* type = json_member(*value, "type");
    // A missing or non-string type becomes "fade", so {"duration": 1} is a one-second fade. The
    // duration is read before the name is checked, so when both are bad the duration's error is
    // reported.
    name = type != nullptr && type->is_string() ? type->get<std::string>() : "fade";
    VELMAR_TRY(seconds, read_number_option(*value, "duration", 0.5, 0.2, 1.5));
    out.transition_seconds = *seconds;
  } else {
    return fail("Invalid transition option");
  }
  if (!one_of(kTransitions, name)) return fail("Transition must be one of: " + joined(kTransitions));
  out.transition = std::move(name);
  return {};
}

// An object switches trimming on by being present: {} means on with -35 and 0.6. Both numbers are
// read before either is stored.
Result<void> read_trim_silence(const Json& options, VideoOptions& out) {
  const Json* value = member_of(options, "trimSilence");
  if (value == nullptr || value->is_null()) return {};
  if (value->is_boolean()) {
    out.trim_silence = value->get<bool>();
    return {};
  }
  if (!value->is_object()) return fail("Invalid trimSilence option");
  out.trim_silence = true;
  VELMAR_TRY(noise, read_number_option(*value, "noiseDb", -35, -60, -15));
  VELMAR_TRY(least, read_number_option(*value, "minSeconds", 0.6, 0.3, 5));
  out.noise_db = *noise;
  out.min_seconds = *least;
  return {};
}

Result<void> read_captions(const Json& options, VideoOptions& out) {
  const Json* value = member_of(options, "autoCaptions");
  if (value == nullptr || value->is_null()) return {};
  if (value->is_boolean()) {
    out.captions_requested = value->get<bool>();
    return {};
  }
  if (!value->is_object()) return fail("Invalid autoCaptions option");
  out.captions_requested = true;
  if (const std::string* language = json_string(*value, "language")) {
    // "auto" becomes no language, which stands for detection. "en" passes, while "EN", "eng" and
    // an empty text are refused.
    out.caption_language = none_if_auto(*language);
    if (out.caption_language && is_not_two_letter_code(*out.caption_language))
      return fail("Caption language must be a two-letter code such as cs or en");
  }
  if (const Json* style = json_member(*value, "style"); style != nullptr && style->is_string()) {
    const std::string& text = style->get_ref<const std::string&>();
    if (text == "plain") {
      // Karaoke is already the default in the struct, so only "plain" changes anything and other
      // texts fail.
      out.caption_style = CaptionStyle::plain;
    } else if (text != "karaoke") {
      return fail("Caption style must be karaoke or plain");
    }
  }
  return {};
}

}  // namespace

Result<double> read_number_option(const Json& object, std::string_view key, double fallback, double least,
                                  double most) {
  return number_in(member_of(object, key), fallback, least, most, false);
}

Result<double> read_number_option_checked(const Json& object, std::string_view key, double fallback, double least,
                                          double most) {
  return number_in(member_of(object, key), fallback, least, most, true);
}

std::optional<std::string> none_if_auto(std::string text) {
  if (text == "auto") return std::nullopt;
  return text;
}

bool is_not_two_letter_code(std::string_view text) {
  return !(text.size() == 2 && text[0] >= 'a' && text[0] <= 'z' && text[1] >= 'a' && text[1] <= 'z');
}

// For zoom and fit an unknown string is an error, but a value that is not a string is skipped and
// the default stays. The number options are stricter and refuse a wrong type.
Result<VideoOptions> parse_video_options(const Json& options) {
  VideoOptions out;
  VELMAR_TRY_VOID(read_transition(options, out));
  if (const Json* zoom = member_of(options, "zoom"); zoom != nullptr && zoom->is_string()) {
    out.zoom = zoom->get<std::string>();
    if (!one_of(kZooms, out.zoom)) return fail("Zoom must be one of: " + joined(kZooms));
  }
  if (const Json* fit = member_of(options, "fit"); fit != nullptr && fit->is_string()) {
    const std::string& text = fit->get_ref<const std::string&>();
    if (text == "blur") {
      out.fit = VideoFit::blur;
    } else if (text != "fill") {
      return fail("Fit must be fill or blur");
    }
  }
  VELMAR_TRY_VOID(read_trim_silence(options, out));
  VELMAR_TRY_VOID(read_captions(options, out));
  VELMAR_TRY(focus_x, read_number_option(options, "focusX", 0.5, 0, 1));
  VELMAR_TRY(focus_y, read_number_option(options, "focusY", 0.5, 0, 1));
  VELMAR_TRY(photo, read_number_option(options, "photoSeconds", 3, 1, 10));
  VELMAR_TRY(clip, read_number_option(options, "clipSeconds", 6, 1, 60));
  out.focus_x = *focus_x;
  out.focus_y = *focus_y;
  out.photo_seconds = *photo;
  out.clip_seconds = *clip;
  return out;
}

}  // namespace velmar::media
