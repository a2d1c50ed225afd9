/*
 * Carries out the board window's commands, with run_board_action as the entry. Deleting, moving,
 * reordering and laying out cards read whole board records as JSON, change a copy and save it
 * back. For a change, the lock is let go first and only then is the window told. A new picture
 * gets its stored name before its card is saved, and stored pictures are offered for removal only
 * after the save that drops their card, or when the card could not be saved.
 */
#include "boards/actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/base64.h"
#include "base/json_members.h"
#include "boards/cards.h"
#include "boards/pictures.h"
#include "boards/web.h"
#include "store/entities.h"

namespace velmar::boards {
namespace fs = std::filesystem;
namespace {

// Runs before the read actions, so that the window may load pictures from the folder by the time
// it gets their paths. A folder that cannot be made is no error here: the action still answers.
void ensure_vision_folder(const BoardWindow& window, const fs::path& root) {
  std::error_code ec;
  fs::create_directories(vision_folder(root), ec);
  // Owner-only access, set on each call, so a folder that already existed with wider rights is
  // narrowed too.
  if (!ec) ::chmod(vision_folder(root).c_str(), 0700);
  if (window.admit_folder) window.admit_folder(vision_folder(root));
}

// Passes the answer through after telling the window. Callers reach it only when the action
// succeeded, so a failed action sends no notice.
Json changed(const BoardWindow& window, Json answer) {
  if (window.vision_changed) {
    // The change is already saved at this point; an exception from the notice must not turn it
    // into a failure.
    try {
      window.vision_changed();
    } catch (...) {
    }
  }
  return answer;
}

Result<Json> list_action(store::WorkspaceStore& store, const fs::path& root) {
  VELMAR_TRY(boards, list_vision_boards(store));
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));
  VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
  return Json{{"boards", board_list_items(*boards, root)},
              {"agents", agent_list_items(*agents)},
              {"projects", project_list_items(*projects)}};
}

// Picks one card for the day. Boards marked "daily" are the pool; when none is marked, all boards
// are.
Result<Json> daily_action(store::WorkspaceStore& store, const fs::path& root) {
  VELMAR_TRY(all, list_vision_boards(store));
  std::vector<Json> candidates;
  for (const auto& board : *all)
    if (json_true(board, "daily")) candidates.push_back(board);
  if (candidates.empty()) candidates = *all;
  auto cards = daily_card_candidates(candidates);
  // No suitable card on any candidate board is a normal answer, null, and not an error. It also
  // keeps the modulo below from dividing by zero.
  if (cards.empty()) return Json(nullptr);
  // The number of whole days since the epoch chooses the card, so the choice holds for a UTC day
  // while the cards stay the same. On day 20000 with 3 cards, 20000 % 3 = 2 gives the third.
  const auto& [index, card] = cards[(now_secs() / 86400) % cards.size()];
  // index counts within candidates, which may be shorter than the full list of boards.
  const Json& board = candidates[index];
  return Json{{"board", {{"id", json_member_or_null(board, "id")}, {"name", json_member_or_null(board, "name")}}},
              {"card", board_card_view(*card, root)}};
}

Result<Json> delete_board_action(store::WorkspaceStore& store, const fs::path& root, const Json& payload) {
  if (!json_true(payload, "confirmed")) return fail("Confirm removing the board");
  // Read before deleting: the record is the only place here that tells which pictures the board
  // used.
  VELMAR_TRY(board, read_vision_board(store, json_text(payload, "id")));
  VELMAR_TRY_VOID(store::delete_setting(store, json_text(*board, "id")));
  // Comes after the delete, so the removed board's own record no longer refers to these pictures.
  VELMAR_TRY_VOID(remove_unused_pictures(store, root, picture_names_of_board(json_member_or_null(*board, "cards"))));
  return Json(true);
}

Result<Json> delete_card_action(store::WorkspaceStore& store, const fs::path& root, std::string_view board_id,
                                const Json& payload) {
  VELMAR_TRY(read, read_vision_board(store, board_id));
  Json board = std::move(*read);
  if (!board.contains("cards") || !board["cards"].is_array()) return fail(std::string(kDamagedBoard));
  const std::string id = json_text(payload, "id");
  // The names must be collected before the loop below, which moves the cards out of the board.
  auto removed = picture_names_of_card(board["cards"], id);
  Json kept = Json::array();
  for (auto& card : board["cards"]) {
    const auto* card_id = json_string(card, "id");
    // Cards without a text id are kept. An id that matches nothing drops no card, and the action
    // still saves and answers true.
    if (!card_id || *card_id != id) kept.push_back(std::move(card));
  }
  board["cards"] = std::move(kept);
  VELMAR_TRY_VOID(save_vision_board(store, std::move(board)));
  // Only once the board is saved without the card may its pictures go; if the save fails, the card
  // still has them.
  VELMAR_TRY_VOID(remove_unused_pictures(store, root, removed));
  return Json(true);
}

// Takes the card out of one board copy and appends it to the other. All checks come before the
// first change, so a refused move leaves both records as they were.
Result<Json> move_card_action(store::WorkspaceStore& store, std::string_view board_id, const Json& payload) {
  VELMAR_TRY(source_read, read_vision_board(store, board_id));
  VELMAR_TRY(target_read, read_vision_board(store, json_text(payload, "to")));
  Json source = std::move(*source_read), target = std::move(*target_read);
  if (!source.contains("cards") || !source["cards"].is_array()) return fail(std::string(kDamagedBoard));
  const std::string id = json_text(payload, "id");
  auto& cards = source["cards"];
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Json& c) {
    const auto* card_id = json_string(c, "id");
    return card_id && *card_id == id;
  });
  if (it == cards.end()) return fail("Unknown card");
  if (target.contains("cards") && target["cards"].is_array() && target["cards"].size() >= kMaxCards)
    return fail("That board is full");
  if (!target.contains("cards") || !target["cards"].is_array()) return fail(std::string(kDamagedBoard));
  // source and target are separate copies of the same record in this case. Going on would save the
  // target last: moving A within [A, B] would leave [A, B, A].
  if (json_text(source, "id") == json_text(target, "id")) return Json(true);
  // Copied before the erase, which makes the iterator invalid.
  Json card = *it;
  cards.erase(it);
  // Position, width and rotation belong to the layout of the old board; the card arrives on the
  // new one without them.
  for (const char* key : {"x", "y", "w", "rot"}) card.erase(key);
  target["cards"].push_back(std::move(card));
  // Both boards change together or not at all: a failed second write must
  // not lose the card.
  VELMAR_TRY_VOID(store::with_savepoint(store, "vision_move_card", [&]() -> Result<void> {
    VELMAR_TRY_VOID(save_vision_board(store, std::move(source)));
    VELMAR_TRY_VOID(save_vision_board(store, std::move(target)));
    return {};
  }));
  return Json(true);
}

// Sorts cards by where their id stands in the payload's "ids". Cards not named there go to the end
// in their former order: [A, B, C, D] with ids [C, A] becomes [C, A, B, D]. Unknown ids have no
// effect, and a partial list loses no card.
Result<Json> reorder_action(store::WorkspaceStore& store, std::string_view board_id, const Json& payload) {
  VELMAR_TRY(read, read_vision_board(store, board_id));
  Json board = std::move(*read);
  if (!board.contains("cards") || !board["cards"].is_array()) return fail(std::string(kDamagedBoard));
  std::vector<std::string> ids;
  if (const Json& given = json_member_or_null(payload, "ids"); given.is_array())
    for (const auto& item : given)
      if (item.is_string()) ids.push_back(item.get<std::string>());
  auto key = [&](const Json& card) {
    const auto* id = json_string(card, "id");
    // The largest key stands for "not listed" and sorts after every real position.
    if (!id) return std::numeric_limits<size_t>::max();
    auto found = std::find(ids.begin(), ids.end(), *id);
    return found == ids.end() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(found - ids.begin());
  };
  std::vector<Json> cards(board["cards"].begin(), board["cards"].end());
  // The sort must be stable, as unlisted cards share one key and would otherwise lose their order.
  std::stable_sort(cards.begin(), cards.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
  board["cards"] = cards;
  VELMAR_TRY_VOID(save_vision_board(store, std::move(board)));
  return Json(true);
}

// Applies position changes field by field: an entry or value of the wrong type is skipped and the
// rest still count. Ids that match no card are ignored, and the board is saved once at the end.
Result<Json> layout_action(store::WorkspaceStore& store, std::string_view board_id, const Json& payload) {
  VELMAR_TRY(read, read_vision_board(store, board_id));
  Json board = std::move(*read);
  if (!board.contains("cards") || !board["cards"].is_array()) return fail(std::string(kDamagedBoard));
  const Json& items = json_member_or_null(payload, "items");
  if (items.is_array()) {
    for (const auto& item : items) {
      if (!item.is_object()) continue;
      const auto* id = json_string(item, "id");
      if (!id) continue;
      for (auto& card : board["cards"]) {
        const auto* card_id = json_string(card, "id");
        if (!card_id || *card_id != *id) continue;
        for (const char* field : {"x", "y", "w", "rot"}) {
          const auto* value = json_member(item, field);
          if (!value || !value->is_number()) continue;
          double number = value->get<double>();
          // std::clamp passes NaN through, so values that are not finite have to be dropped before
          // it.
          if (!std::isfinite(number)) continue;
          const bool rot = std::string_view(field) == "rot";
          // Rotation stays within -8 to 8, the other fields within 0 to 100: x = 130 is stored as
          // 100, rot = -12 as -8.
          card[field] = std::clamp(number, rot ? -8.0 : 0.0, rot ? 8.0 : 100.0);
        }
        // Only the first card with this id is changed.
        break;
      }
    }
  }
  VELMAR_TRY_VOID(save_vision_board(store, std::move(board)));
  return Json(true);
}

// Decoding, checking and the palette work are done without the workspace lock; run_board_action
// therefore calls this directly and not through its locking helper.
Result<Json> add_image_action(health::WorkspaceServices& services, std::string_view board_id, const Json& payload) {
  const auto* data = json_string(payload, "data");
  auto bytes = data ? base64_decode(*data) : std::nullopt;
  if (!bytes) return fail("The picture could not be read");
  // The name under which the picture is stored; the card refers to it and the clean-up below needs
  // it.
  VELMAR_TRY(name, check_board_image(services.root, *bytes));
  Json card = Json::object();
  for (const char* key : {"note", "title", "source", "area"}) card[key] = json_member_or_null(payload, key);
  card = add_card_palette(services.root, *name, std::move(card));
  // The lambda bounds the lock: it is released before the card's view is built.
  auto saved = [&]() -> Result<Json> {
    VELMAR_TRY(guard, store::lock_workspace(*services.store));
    auto added = add_board_card(guard->store(), board_id, card);
    // A picture no card took is not kept.
    if (!added) (void)remove_unused_pictures(guard->store(), services.root, {*name});
    return added;
  }();
  if (!saved) return std::unexpected(saved.error());
  return board_card_view(*saved, services.root);
}

}  // namespace

Result<Json> import_board_pictures(health::WorkspaceServices& services, std::string_view board_id, const Json& payload) {
  std::vector<std::string> urls;
  if (const Json& given = json_member_or_null(payload, "urls"); given.is_array())
    for (const auto& item : given) {
      // Only text entries count towards the limit; addresses past it are dropped and do not show
      // up in "failed".
      if (urls.size() >= kMaxPictureAddresses) break;
      if (item.is_string()) urls.push_back(item.get<std::string>());
    }
  Json added = Json::array();
  size_t failed = 0;
  const Json& credits = json_member_or_null(payload, "credits");
  for (const auto& url : urls) {
    // An address that is refused, a download that fails and a body that is no usable picture each
    // count as one failure, and the loop goes on with the next address.
    auto address = normalize_picture_address(url);
    if (!address || address->empty()) {
      ++failed;
      continue;
    }
    auto picture = download_web_file(*address, kMaxPictureBytes);
    if (!picture) {
      ++failed;
      continue;
    }
    auto name = check_board_image(services.root, picture->body);
    if (!name) {
      ++failed;
      continue;
    }
    Json card = Json::object();
    for (const char* key : {"note", "source", "tags", "area"}) card[key] = json_member_or_null(payload, key);
    const auto* page = json_string(payload, "page");
    // The card links to the page the pictures came from, or to the picture's own address when no
    // page is given.
    card["url"] = page ? *page : url;
    card = add_card_palette(services.root, *name, std::move(card));
    // Credits are looked up by the address as the caller wrote it, not by its normalized form.
    if (credits.is_object() && credits.contains(url)) {
      card["credit"] = credits[url];
      card["title"] = json_member_or_null(credits[url], "title");
    }
    // Taken inside the loop, so the lock is free again during the next download. Other changes to
    // the board can come in between two cards.
    VELMAR_TRY(guard, store::lock_workspace(*services.store));
    auto saved = add_board_card(guard->store(), board_id, card);
    if (!saved) {
      (void)remove_unused_pictures(guard->store(), services.root, {*name});
      // Unlike a bad picture, a card that cannot be saved ends the whole import. Cards saved in
      // earlier rounds stay on the board.
      return std::unexpected(saved.error());
    }
    added.push_back(std::move(*saved));
  }
  return Json{{"added", std::move(added)}, {"failed", failed}};
}

Result<Json> run_board_action(health::WorkspaceServices& services, const BoardWindow& window, std::string_view action,
                              const Json& payload) {
  const std::string board_id = json_text(payload, "boardId");
  const fs::path& root = services.root;
  // Runs the body with the workspace locked and unlocks on return. Callers pass the result to
  // changed() afterwards, so the window's callback runs without this lock and may ask for the
  // boards again.
  auto locked = [&](auto&& body) -> Result<Json> {
    VELMAR_TRY(guard, store::lock_workspace(*services.store));
    return body(guard->store());
  };
  if (action == "list") {
    ensure_vision_folder(window, root);
    return locked([&](store::WorkspaceStore& s) { return list_action(s, root); });
  }
  if (action == "board") {
    ensure_vision_folder(window, root);
    return locked([&](store::WorkspaceStore& s) -> Result<Json> {
      VELMAR_TRY(board, read_vision_board(s, json_text(payload, "id")));
      return board_view(*board, root);
    });
  }
  if (action == "daily") {
    ensure_vision_folder(window, root);
    return locked([&](store::WorkspaceStore& s) { return daily_action(s, root); });
  }
  if (action == "saveBoard") {
    VELMAR_TRY(saved, locked([&](store::WorkspaceStore& s) -> Result<Json> {
      VELMAR_TRY(board, upsert_vision_board(s, payload));
      return board_view(*board, root);
    }));
    return changed(window, std::move(*saved));
  }
  if (action == "deleteBoard") {
    VELMAR_TRY(done, locked([&](store::WorkspaceStore& s) { return delete_board_action(s, root, payload); }));
    return changed(window, std::move(*done));
  }
  if (action == "saveCard") {
    VELMAR_TRY(saved, locked([&](store::WorkspaceStore& s) -> Result<Json> {
      VELMAR_TRY(card, add_board_card(s, board_id, json_member_or_null(payload, "card")));
      return board_card_view(*card, root);
    }));
    return changed(window, std::move(*saved));
  }
  if (action == "addImage") {
    // Not wrapped in locked(): the action takes the lock itself around its save.
    VELMAR_TRY(saved, add_image_action(services, board_id, payload));
    return changed(window, std::move(*saved));
  }
  if (action == "importImages") {
    // Reads the board just to fail early on an unknown one, before anything is downloaded. The
    // lock ends with this check, so each later save has to look the board up again.
    VELMAR_TRY_VOID(locked([&](store::WorkspaceStore& s) -> Result<Json> {
      VELMAR_TRY_VOID(read_vision_board(s, board_id));
      return Json(nullptr);
    }));
    VELMAR_TRY(imported, import_board_pictures(services, board_id, payload));
    Json answer = std::move(*imported);
    // The import returns stored cards; the window gets the view form that the other card actions
    // return.
    for (auto& card : answer["added"]) card = board_card_view(card, root);
    return changed(window, std::move(answer));
  }
  if (action == "deleteCard") {
    VELMAR_TRY(done, locked([&](store::WorkspaceStore& s) { return delete_card_action(s, root, board_id, payload); }));
    return changed(window, std::move(*done));
  }
  if (action == "moveCard") {
    VELMAR_TRY(done, locked([&](store::WorkspaceStore& s) { return move_card_action(s, board_id, payload); }));
    return changed(window, std::move(*done));
  }
  if (action == "reorder") {
    VELMAR_TRY(done, locked([&](store::WorkspaceStore& s) { return reorder_action(s, board_id, payload); }));
    return changed(window, std::move(*done));
  }
  if (action == "layout") {
    VELMAR_TRY(done, locked([&](store::WorkspaceStore& s) { return layout_action(s, board_id, payload); }));
    return changed(window, std::move(*done));
  }
  if (action == "searchPhotos") return search_openverse_photos(json_text(payload, "query"));
  if (action == "previews") {
    std::vector<std::string> urls;
    if (const Json& given = json_member_or_null(payload, "urls"); given.is_array())
      for (const auto& item : given)
        if (item.is_string()) urls.push_back(item.get<std::string>());
    // Answered without touching the store, like the photo search and the link preview, so a slow
    // request blocks no board change.
    return make_picture_previews(urls);
  }
  if (action == "fetchLink") return fetch_link_preview(json_text(payload, "url"));
  return fail("Unknown board action");
}

}  // namespace velmar::boards
