/*
 * Keeps vision boards as JSON records among the store's settings entities and shapes them for
 * display. Changes follow one path: read_vision_board fetches the whole board, the change is made
 * in memory, and save_vision_board stamps and writes it back, so a refusal on the way leaves the
 * stored board untouched. Cards pass through parse_board_card before they enter a board. The view
 * and list functions work on copies and add derived members such as palettes and picture paths,
 * which are not meant for saving. The helpers at the top clean texts and collect picture names.
 */
#include "boards/records.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/digest.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "boards/cards.h"
#include "boards/pictures.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::boards {
namespace fs = std::filesystem;

std::string clean_board_text(std::string_view text, size_t max) {
  std::string kept;
  kept.reserve(text.size());
  size_t pos = 0;
  std::string_view trimmed = trim_unicode(text);
  while (pos < trimmed.size()) {
    size_t start = pos;
    char32_t c = next_utf8_char(trimmed, pos);
    // Line feeds stay; other control characters, tab and carriage return among them, vanish
    // without a space in their place, so two words parted by a tab are joined.
    if (c == U'\n' || !((c < 0x20) || (c >= 0x7f && c <= 0x9f))) kept.append(trimmed.substr(start, pos - start));
  }
  // Dropped characters may uncover white space at the ends.
  return first_chars(trim_unicode(kept), max);
}

std::string new_short_id() {
  std::string uuid = new_uuid();
  std::string hex;
  for (char c : uuid)
    if (c != '-') hex.push_back(c);
  return hex.substr(0, 12);
}

uint64_t now_secs() { return store::unix_now_secs(); }

// Either mark is enough here, the id prefix or the kind; list_vision_boards is narrower and goes
// by the prefix alone.
bool is_vision_board_record(const Json& record) {
  if (!record.is_object()) return false;
  if (const auto* id = json_string(record, "id"); id && id->size() >= kBoardPrefix.size() && id->starts_with(kBoardPrefix))
    return true;
  const auto* kind = json_string(record, "kind");
  return kind && *kind == "vision-board";
}

bool string_list_contains(std::string_view text, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

namespace {

// `by_id` is separate from `only_id` so that an empty id still filters and does not mean all
// cards. Names come out as stored, unchecked and with repeats.
void image_texts(const Json& cards, std::vector<std::string>& out, std::string_view only_id = {}, bool by_id = false) {
  if (!cards.is_array()) return;
  for (const auto& card : cards) {
    if (by_id) {
      const auto* id = json_string(card, "id");
      if (!id || *id != only_id) continue;
    }
    if (const auto* image = json_string(card, "image")) out.push_back(*image);
  }
}

bool is_daily_card_kind(const Json& card) {
  const auto* kind = json_string(card, "kind");
  return kind && (*kind == "goal" || *kind == "word" || *kind == "image" || *kind == "quote");
}

uint64_t created_key(const Json& board) {
  if (auto whole = json_whole(board, "createdAt")) return *whole;
  // A board without a usable creation time sorts before the others.
  return 0;
}

// Gives a reference, not a copy, and null when there are no cards, so callers test is_array before
// walking it.
const Json& cards_of(const Json& board) { return json_member_or_null(board, "cards"); }

std::string bare_board_key(std::string_view id) {
  // new_short_id gives 12 characters, so only a longer id can already carry the prefix; anything
  // else gets it put in front.
  if (id.size() > 12 && id.starts_with(kBoardPrefix)) return std::string(id);
  return std::string(kBoardPrefix) + std::string(id);
}

}  // namespace

std::vector<std::string> picture_names_of_card(const Json& cards, std::string_view card_id) {
  std::vector<std::string> out;
  image_texts(cards, out, card_id, true);
  return out;
}

std::vector<std::string> picture_names_of_board(const Json& cards) {
  std::vector<std::string> out;
  image_texts(cards, out);
  return out;
}

std::vector<std::string> picture_names_of_boards(const std::vector<Json>& boards) {
  std::vector<std::string> out;
  for (const auto& board : boards) image_texts(cards_of(board), out);
  return out;
}

// Each pair holds the board's index and a pointer into that board's cards, so `boards` must
// outlive the result and stay unchanged while it is used. A board's `daily` member is not looked
// at here.
std::vector<std::pair<size_t, const Json*>> daily_card_candidates(const std::vector<Json>& boards) {
  std::vector<std::pair<size_t, const Json*>> out;
  for (size_t i = 0; i < boards.size(); ++i) {
    const Json& cards = cards_of(boards[i]);
    if (!cards.is_array()) continue;
    for (const auto& card : cards)
      if (card.is_object() && is_daily_card_kind(card)) out.emplace_back(i, &card);
  }
  return out;
}

Json collect_colour_texts(const Json& value, size_t max) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    // The limit counts colours kept, so unusable entries before them take up no room.
    if (out.size() >= max) break;
    if (!item.is_string()) continue;
    std::string_view text = trim_unicode(item.get_ref<const std::string&>());
    // Only the long form passes: " #FFAA00 " becomes "#ffaa00", while "#fa0" is skipped. One
    // spelling per colour lets board_palette count equal colours by their text.
    if (text.size() != 7 || text[0] != '#') continue;
    if (!std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    out.push_back(ascii_lower(text));
  }
  return out;
}

Json collect_tags(const Json& value, size_t max) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (out.size() >= max) break;
    if (!item.is_string()) continue;
    std::string tag = clean_board_text(item.get_ref<const std::string&>(), 30);
    // Tags left empty by cleaning do not count towards the limit; repeated tags are kept.
    if (!tag.empty()) out.push_back(std::move(tag));
  }
  return out;
}

Result<std::vector<Json>> list_vision_boards(store::WorkspaceStore& store) {
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::settings));
  std::vector<Json> boards;
  for (auto& record : *records) {
    // Boards share the settings kind with other records, and the id prefix tells them apart.
    const auto* id = json_string(record, "id");
    if (id && id->size() >= kBoardPrefix.size() && id->starts_with(kBoardPrefix)) boards.push_back(std::move(record));
  }
  // Oldest first; boards created in the same second keep the order the store gave.
  std::stable_sort(boards.begin(), boards.end(),
                   [](const Json& a, const Json& b) { return created_key(a) < created_key(b); });
  return boards;
}

Result<Json> read_vision_board(store::WorkspaceStore& store, std::string_view id) {
  // The id may come with or without the board prefix.
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, bare_board_key(id)));
  if (!*record || !(*record)->is_object()) return fail(std::string(kBoardGone));
  return std::move(**record);
}

Result<Json> save_vision_board(store::WorkspaceStore& store, Json board) {
  // Set on each save, so the record carries both marks that is_vision_board_record looks for. The
  // returned board is the stamped one that was written.
  board["kind"] = "vision-board";
  board["updatedAt"] = now_secs();
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, board));
  return board;
}

namespace {

Result<Json> existing_ids(store::WorkspaceStore& store, store::EntityKind kind, const Json& given) {
  Json kept = Json::array();
  size_t looked = 0;
  for (const auto& item : given) {
    if (!item.is_string()) continue;
    // Counts the texts looked at, not the ids kept, so empty and unknown ids use up the limit too.
    // This bounds the store reads however long the given list is.
    if (looked++ >= kMaxBoardLinks) break;
    const auto& id = item.get_ref<const std::string&>();
    if (id.empty()) continue;
    VELMAR_TRY(found, store::read_entity(store, kind, id));
    // Ids the store does not know are dropped silently; the rest keep their order.
    if (*found) kept.push_back(id);
  }
  return kept;
}

}  // namespace

Result<Json> upsert_vision_board(store::WorkspaceStore& store, const Json& fields) {
  Json board;
  // An id means an edit, and a missing board is then an error, not a reason to create one. `cards`
  // in the fields is read only on creation.
  if (const auto* id = json_string(fields, "id"); id && !id->empty()) {
    VELMAR_TRY(read, read_vision_board(store, *id));
    board = std::move(*read);
  } else {
    VELMAR_TRY(boards, list_vision_boards(store));
    if (boards->size() >= kMaxBoards) return fail("You have the most boards Velmar keeps; remove one first");
    Json cards = Json::array();
    if (const auto* given = json_member(fields, "cards"); given && given->is_array()) {
      // Cards past the creation limit are left out silently, but one refused card among the first
      // ones refuses the whole board.
      for (size_t i = 0; i < given->size() && i < kMaxCardsAtCreation; ++i) {
        VELMAR_TRY(card, parse_board_card((*given)[i]));
        cards.push_back(std::move(*card));
      }
    }
    board = Json{{"id", std::string(kBoardPrefix) + new_short_id()},
                 {"createdAt", now_secs()},
                 {"cards", std::move(cards)},
                 {"view", "grid"},
                 {"style", ""},
                 {"projectIds", Json::array()},
                 {"agentIds", Json::array()}};
  }
  // An edit may leave the name out when the board has one; a name that is given but cleans to
  // nothing is refused even then.
  if (const auto* name = json_member(fields, "name")) {
    std::string cleaned = name->is_string() ? clean_board_text(name->get_ref<const std::string&>(), 80) : "";
    if (cleaned.empty()) return fail("Give the board a name");
    board["name"] = cleaned;
  } else if (!board.contains("name") || board["name"].is_null()) {
    return fail("Give the board a name");
  }
  if (const auto* style = json_member(fields, "style")) {
    board["style"] = style->is_string() ? clean_board_text(style->get_ref<const std::string&>(), 1200) : "";
    // The number of cards at the moment the style is written; add_board_card leaves it as it is.
    board["styleCards"] = board["cards"].is_array() ? board["cards"].size() : 0;
  }
  // Any text other than "collage" becomes "grid".
  if (const auto* view = json_string(fields, "view")) board["view"] = *view == "collage" ? "collage" : "grid";
  if (auto daily = json_bool(fields, "daily")) board["daily"] = *daily;
  if (const auto* tpl = json_string(fields, "template")) board["template"] = clean_board_text(*tpl, 40);
  // A given list replaces the old links, so an empty array clears them; a value of another type
  // leaves them alone.
  if (const auto* ids = json_member(fields, "projectIds"); ids && ids->is_array()) {
    VELMAR_TRY(kept, existing_ids(store, store::EntityKind::projects, *ids));
    board["projectIds"] = std::move(*kept);
  }
  if (const auto* ids = json_member(fields, "agentIds"); ids && ids->is_array()) {
    VELMAR_TRY(kept, existing_ids(store, store::EntityKind::agents, *ids));
    board["agentIds"] = std::move(*kept);
  }
  return save_vision_board(store, std::move(board));
}

Result<Json> add_board_card(store::WorkspaceStore& store, std::string_view board_id, const Json& input) {
  VELMAR_TRY(read, read_vision_board(store, board_id));
  Json board = std::move(*read);
  if (!board.contains("cards") || !board["cards"].is_array()) return fail(std::string(kDamagedBoard));
  Json& cards = board["cards"];
  // A copy for the caller, needed because `cards` refers into the board, which is moved into the
  // save below.
  Json stored;
  bool replaced = false;
  // An id that matches a card edits that card in place. An id without a match is not an error: the
  // card is added under a new id, since parse_board_card does not take the id from its input.
  if (const auto* id = json_string(input, "id"); id && !id->empty()) {
    for (auto& card : cards) {
      const auto* existing = json_string(card, "id");
      if (!existing || *existing != *id) continue;
      VELMAR_TRY(updated, parse_board_card(input, &card));
      card = *updated;
      stored = std::move(*updated);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    // Checked only for an added card, so cards on a full board can still be edited.
    if (cards.size() >= kMaxCards) return fail(std::string(kBoardFull));
    VELMAR_TRY(card, parse_board_card(input));
    cards.push_back(*card);
    stored = std::move(*card);
  }
  VELMAR_TRY_VOID(save_vision_board(store, std::move(board)));
  return stored;
}

Json board_palette(const Json& board) {
  std::vector<std::pair<std::string, size_t>> counts;
  // Maps a colour to its place in `counts`, which keeps the order in which colours were first
  // seen.
  std::unordered_map<std::string, size_t> index;
  const Json& cards = cards_of(board);
  if (cards.is_array()) {
    for (const auto& card : cards) {
      if (!card.is_object()) continue;
      for (const char* key : {"palette", "colors"}) {
        const Json& list = json_member_or_null(card, key);
        if (!list.is_array()) continue;
        for (const auto& item : list) {
          if (!item.is_string()) continue;
          const auto& text = item.get_ref<const std::string&>();
          auto [it, fresh] = index.try_emplace(text, counts.size());
          // A colour counts once for each time it is listed, even twice within one card. If the
          // first card lists #00bb00 and #aa0000 and the second #aa0000, the counts are 1 and 2.
          if (fresh) counts.emplace_back(text, 1);
          else ++counts[it->second].second;
        }
      }
    }
  }
  // The sort is stable, so colours with equal counts stay in the order they were first seen. In
  // the example above #aa0000 comes first.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (size_t i = 0; i < counts.size() && i < 6; ++i) out.push_back(counts[i].first);
  return out;
}

fs::path vision_folder(const fs::path& root) { return root / "vision"; }

Json board_card_view(const Json& card, const fs::path& root) {
  Json view = card;
  const auto* image = json_string(card, "image");
  // A card without a usable picture name goes back without `src` and `thumb`, so readers must
  // expect them to be absent.
  if (!image || !is_board_picture_name(*image)) return view;
  const fs::path folder = vision_folder(root);
  const fs::path src = folder / *image;
  const fs::path thumb = folder / thumbnail_name(*image);
  std::error_code ec;
  view["src"] = src.string();
  // Falls back to the full picture when the reduced copy is missing; with the error code, a failed
  // check counts as missing and does not throw.
  view["thumb"] = fs::is_regular_file(thumb, ec) ? thumb.string() : src.string();
  return view;
}

Json board_view(const Json& board, const fs::path& root) {
  Json view = board;
  // Worked out anew for each view, replacing any `palette` member of the board itself.
  view["palette"] = board_palette(board);
  Json cards = Json::array();
  if (const Json& given = cards_of(board); given.is_array())
    for (const auto& card : given) cards.push_back(board_card_view(card, root));
  view["cards"] = std::move(cards);
  return view;
}

Json board_list_items(const std::vector<Json>& boards, const fs::path& root) {
  Json out = Json::array();
  for (const auto& board : boards) {
    Json item;
    item["id"] = json_member_or_null(board, "id");
    item["name"] = json_member_or_null(board, "name");
    const Json& cards = cards_of(board);
    size_t count = 0, goals = 0;
    Json covers = Json::array();
    Json colors = Json::array();
    bool colors_found = false;
    if (cards.is_array()) {
      // Counts all entries, including those the loop skips for having no kind.
      count = cards.size();
      for (const auto& card : cards) {
        const auto* kind = json_string(card, "kind");
        if (!kind) continue;
        if (*kind == "goal") ++goals;
        // An image card without a usable picture name gives a null cover, which still takes one of
        // the three places.
        if (*kind == "image" && covers.size() < 3) covers.push_back(json_member_or_null(board_card_view(card, root), "thumb"));
        if (*kind == "colors" && !colors_found) {
          colors = json_member_or_null(card, "colors");
          // The flag, not the list, marks the search as done, so the first colors card decides
          // even when its list is empty or missing.
          colors_found = true;
        }
      }
    }
    item["count"] = count;
    item["goals"] = goals;
    item["covers"] = std::move(covers);
    item["colors"] = std::move(colors);
    // Members the board lacks are written as null, so all items have the same shape.
    for (const char* key : {"projectIds", "agentIds", "daily", "template", "updatedAt"})
      item[key] = json_member_or_null(board, key);
    out.push_back(std::move(item));
  }
  return out;
}

Json agent_list_items(const std::vector<Json>& agents) {
  Json out = Json::array();
  // Only these three members are passed on; the rest of the agent's record stays behind.
  for (const auto& agent : agents)
    out.push_back({{"id", json_member_or_null(agent, "id")},
                   {"name", json_member_or_null(agent, "name")},
                   {"avatar", json_member_or_null(agent, "avatar")}});
  return out;
}

Json project_list_items(const std::vector<Json>& projects) {
  Json out = Json::array();
  for (const auto& project : projects)
    out.push_back({{"id", json_member_or_null(project, "id")}, {"name", json_member_or_null(project, "name")}});
  return out;
}

Json card_summary(const Json& card) {
  Json out;
  out["id"] = json_member_or_null(card, "id");
  out["kind"] = json_member_or_null(card, "kind");
  for (const char* key : {"title", "note", "url", "source", "area", "due", "next", "progress", "tags", "colors"}) {
    const Json* value = json_member(card, key);
    // Null, empty texts and empty lists are left out to keep the summary short, while a progress
    // of 0 is a number and stays. The id and kind above are written even when null.
    if (!value || value->is_null()) continue;
    if (value->is_string() && value->get_ref<const std::string&>().empty()) continue;
    if (value->is_array() && value->empty()) continue;
    out[key] = *value;
  }
  // Tells only that there is a picture; its file name is not part of the summary.
  if (const auto* image = json_string(card, "image"); image && !image->empty()) out["picture"] = true;
  return out;
}

}  // namespace velmar::boards
