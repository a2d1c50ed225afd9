#pragma once
// The card parser: every card from the window, an agent or an agent's
// recorded request becomes a clean board card here, or is refused with a
// short message.
#include "boards/records.h"

namespace velmar::boards {

inline constexpr std::string_view kCardKinds[] = {"image", "link", "video", "quote",
                                                  "word",  "note", "goal",  "colors"};

// A card from `input`; starts from a copy of `existing` (its id kept) when
// given, else from a new id and the current time.
Result<Json> parse_board_card(const Json& input, const Json* existing = nullptr);

}  // namespace velmar::boards
