// The price services' answers and the quote texts in them.
#include "base/json_limits.h"
#include "dashboard/feeds.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  const nlohmann::json answer = velmar::parse_outside_json(data);
  if (answer.is_discarded()) return;
  // The same parsed value goes to all four readers below whatever its shape, so each one meets
  // JSON laid out for another; text that does not parse has already ended the run.
  const std::vector<dashboard::TickerItem> items = {{"bitcoin", "BTC"}, {"dogecoin", "DOGE"}, {"^GSPC", "SPX"}};
  (void)dashboard::crypto_quotes_from_answer(answer, items).dump();
  (void)dashboard::chart_quote_from_answer(answer);
  (void)dashboard::exchange_quote_from_answer(answer);
  (void)dashboard::parse_quote_number(answer);
}
