#pragma once
// Vision boards: one settings record "vision-board:<id>" per board holding
// its name, style description and cards. The record operations shared by the
// window's board actions, the board tools of a run and the application of an
// agent's board requests. Every caller holds the workspace lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::boards {

using Json = nlohmann::json;

inline constexpr std::string_view kBoardPrefix = "vision-board:";
inline constexpr size_t kMaxBoards = 100;
inline constexpr size_t kMaxCards = 400;
inline constexpr size_t kMaxCardsAtCreation = 60;
inline constexpr size_t kMaxBoardLinks = 50;
inline constexpr std::string_view kBoardGone = "This board no longer exists";
inline constexpr std::string_view kBoardFull = "This board is full; start another one";
inline constexpr std::string_view kDamagedBoard = "Damaged board";

// Trimmed, control characters other than the line feed dropped, at most
// `max` characters.
std::string clean_board_text(std::string_view text, size_t max);
// 12 lower-case hexadecimal digits from the system's random source.
std::string new_short_id();
uint64_t now_secs();

bool is_vision_board_record(const Json& record);
bool string_list_contains(std::string_view text, const std::vector<std::string>& list);
// The `image` texts of the cards (of one id, of a board, of boards).
std::vector<std::string> picture_names_of_card(const Json& cards, std::string_view card_id);
std::vector<std::string> picture_names_of_board(const Json& cards);
std::vector<std::string> picture_names_of_boards(const std::vector<Json>& boards);
// (board index, card) of every goal, word, image or quote card.
std::vector<std::pair<size_t, const Json*>> daily_card_candidates(const std::vector<Json>& boards);
Json collect_colour_texts(const Json& value, size_t max);
Json collect_tags(const Json& value, size_t max);

// The board records, oldest first (stable for equal `createdAt`).
Result<std::vector<Json>> list_vision_boards(store::WorkspaceStore& store);
// By "vision-board:<id>" or the bare id.
Result<Json> read_vision_board(store::WorkspaceStore& store, std::string_view id);
Result<Json> save_vision_board(store::WorkspaceStore& store, Json board);
Result<Json> upsert_vision_board(store::WorkspaceStore& store, const Json& fields);
// Adds the card, or changes the card of the same `id` in place.
Result<Json> add_board_card(store::WorkspaceStore& store, std::string_view board_id, const Json& card);

// The colours shown for a board: the most used of its cards' palettes and
// colour lists, at most 6.
Json board_palette(const Json& board);
std::filesystem::path vision_folder(const std::filesystem::path& root);
// The card with `src` and `thumb` set from a stored picture name.
Json board_card_view(const Json& card, const std::filesystem::path& root);
Json board_view(const Json& board, const std::filesystem::path& root);

// The window's board list and the agents and projects a board can be given to.
Json board_list_items(const std::vector<Json>& boards, const std::filesystem::path& root);
Json agent_list_items(const std::vector<Json>& agents);
Json project_list_items(const std::vector<Json>& projects);
// One card as read_board shows it to an agent (no file names or paths).
Json card_summary(const Json& card);

}  // namespace velmar::boards
