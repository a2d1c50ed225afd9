/*
 * Builds a board card from loosely typed JSON by copying known members one at a time into a new
 * object or into a copy of an existing card. A member absent from the input leaves the card's
 * value alone, so one path serves both creation and partial edits. Texts pass through set_text and
 * addresses through set_address, which drop a member left empty. The last check judges the
 * finished card, not the input, so an edit that would empty a card is refused. Storing the result
 * is the caller's work.
 */
#include "boards/cards.h"

#include <algorithm>
#include <cmath>

#include "base/date_time.h"
#include "base/json_members.h"
#include "boards/pictures.h"
#include "boards/web.h"

namespace velmar::boards {
namespace {

struct TextField {
  const char* key;
  size_t max;
};
// Read for every kind of card; a text over its limit is shortened by clean_board_text, not
// refused.
constexpr TextField kTextFields[] = {{"title", 200}, {"note", 2000}, {"area", 60}, {"next", 300}, {"source", 120}};

bool carries_address(std::string_view kind) { return kind == "image" || kind == "video" || kind == "link"; }

bool has_text(const Json& card, const char* key) {
  const auto* text = json_string(card, key);
  return text && !text->empty();
}

// Sets a cleaned text, or removes the member when nothing is left.
void set_text(Json& card, const char* key, const Json& value, size_t max) {
  // A value that is not a string, null included, counts as empty text and so removes the member.
  std::string cleaned = value.is_string() ? clean_board_text(value.get_ref<const std::string&>(), max) : "";
  if (cleaned.empty()) card.erase(key);
  else card[key] = std::move(cleaned);
}

Result<void> set_address(Json& card, const char* key, const Json& value) {
  std::string text = value.is_string() ? value.get_ref<const std::string&>() : "";
  VELMAR_TRY(address, normalize_picture_address(text));
  if (address->empty()) card.erase(key);
  else card[key] = std::move(*address);
  return {};
}

}  // namespace

Result<Json> parse_board_card(const Json& input, const Json* existing) {
  if (!input.is_object()) return fail("Unknown kind of card");
  // Work goes on in a copy, so a refusal halfway leaves the caller's card as it was.
  Json card = existing && existing->is_object() ? *existing : Json::object();
  if (!existing) {
    card["id"] = new_short_id();
    card["createdAt"] = now_secs();
  }
  // An absent or null kind keeps the card's own; a kind of another type becomes empty text and
  // fails the check below.
  const Json* kind_value = json_member(input, "kind");
  std::string kind = kind_value && kind_value->is_string() ? kind_value->get<std::string>()
                     : (!kind_value || kind_value->is_null()) ? json_text(card, "kind")
                                                              : "";
  if (std::find(std::begin(kCardKinds), std::end(kCardKinds), kind) == std::end(kCardKinds))
    return fail("Unknown kind of card");
  card["kind"] = kind;

  for (const auto& field : kTextFields)
    if (const auto* value = json_member(input, field.key)) set_text(card, field.key, *value, field.max);
  if (const auto* url = json_member(input, "url"); url && carries_address(kind)) {
    VELMAR_TRY_VOID(set_address(card, "url", *url));
  }
  if (const auto* image = json_member(input, "image"); image && !image->is_null()) {
    if (!image->is_string() || !is_board_picture_name(image->get_ref<const std::string&>()))
      return fail("Unknown image");
    card["image"] = *image;
  }
  // Null leaves the date alone, while empty text or a value of another type removes it.
  if (const auto* due = json_member(input, "due"); due && !due->is_null()) {
    std::string text = due->is_string() ? clean_board_text(due->get_ref<const std::string&>(), 40) : "";
    if (text.empty()) {
      card.erase("due");
    } else {
      if (text.size() != 10 || !parse_calendar_day(text, true)) return fail("Use a date like 2027-05-10");
      card["due"] = text;
    }
  }
  if (const auto* progress = json_member(input, "progress"); progress && !progress->is_null()) {
    double value = progress->is_number() ? progress->get<double>() : 0.0;
    // Must come before the clamp: NaN would pass through it into lround. Infinity becomes 0 here,
    // while 250 is clamped to 100 and 49.6 rounds to 50.
    if (!std::isfinite(value)) value = 0.0;
    card["progress"] = static_cast<int64_t>(std::lround(std::clamp(value, 0.0, 100.0)));
  }
  if (const auto* tags = json_member(input, "tags")) card["tags"] = collect_tags(*tags, 8);
  if (const auto* palette = json_member(input, "palette")) card["palette"] = collect_colour_texts(*palette, 5);
  if (const auto* colors = json_member(input, "colors")) card["colors"] = collect_colour_texts(*colors, 8);
  if (const auto* credit = json_member(input, "credit")) {
    // A credit is replaced whole, not merged: sending only an author drops an earlier license and
    // link.
    if (credit->is_object()) {
      Json clean = Json::object();
      set_text(clean, "author", json_member_or_null(*credit, "author"), 120);
      set_text(clean, "license", json_member_or_null(*credit, "license"), 40);
      VELMAR_TRY_VOID(set_address(clean, "link", json_member_or_null(*credit, "link")));
      if (clean.empty()) card.erase("credit");
      else card["credit"] = std::move(clean);
    } else if (credit->is_null()) {
      card.erase("credit");
    }
  }
  for (const char* key : {"x", "y", "w", "rot"}) {
    const auto* value = json_member(input, key);
    if (!value || !value->is_number()) continue;
    double number = value->get<double>();
    if (!std::isfinite(number)) continue;
    // Positions and width stay within 0 to 100 and rot within -8 to 8, so x 140 becomes 100 and
    // rot -20 becomes -8.
    const double limit = std::string_view(key) == "rot" ? 8.0 : 100.0;
    card[key] = std::clamp(number, std::string_view(key) == "rot" ? -8.0 : 0.0, limit);
  }

  bool shows = false;
  // An image card needs its picture name; a title alone does not carry it.
  if (kind == "image") shows = has_text(card, "image");
  else if (kind == "link" || kind == "video") shows = has_text(card, "url") || has_text(card, "title");
  else if (kind == "colors") shows = card.contains("colors") && card["colors"].is_array() && !card["colors"].empty();
  else shows = has_text(card, "title") || has_text(card, "note");
  if (!shows) return fail("The card is empty");
  return card;
}

}  // namespace velmar::boards
