// A card as the window, an agent or an agent's recorded request sends it:
// parsed as a new card, then again over the result, and summarised.
#include "boards/cards.h"
#include "boards/records.h"
#include "base/json_limits.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  nlohmann::json input = velmar::parse_outside_json(data);
  if (input.is_discarded()) return;
  auto card = velmar::boards::parse_board_card(input);
  if (!card) return;
  auto again = velmar::boards::parse_board_card(input, &*card);
  (void)velmar::boards::card_summary(again ? *again : *card).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)velmar::boards::board_palette(nlohmann::json{{"cards", nlohmann::json::array({*card})}});
}
