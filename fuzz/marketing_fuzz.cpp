// What an agent hands the marketing tools: the playbook server's standard
// input, and post texts, rhythm slots and measured posts as the planning
// tools read them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/json_limits.h"
#include "fuzz_input.h"
#include "media/newsletter.h"
#include "media/playbook_server.h"
#include "media/post_rules.h"
#include "media/posting_rhythm.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  int in = ::memfd_create("playbook-input", 0);
  int out = ::open("/dev/null", O_WRONLY);
  if (in >= 0 && out >= 0 && ::write(in, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
      ::lseek(in, 0, SEEK_SET) == 0)
    (void)velmar::media::run_marketing_playbook_mcp_server(in, out);
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);

  for (std::string_view network : {"x", "instagram", "pinterest"}) (void)velmar::media::check_post_text(network, data);
  (void)velmar::media::escape_html(data);
  const nlohmann::json value = velmar::parse_outside_json(data);
  if (auto slots = velmar::media::parse_rhythm_slots(value)) (void)velmar::media::plan_next_week(*slots, 1'800'000'000);
  (void)velmar::media::plan_next_week(value, -1'800'000'000);
  if (value.is_array()) {
    std::vector<nlohmann::json> posts(value.begin(), value.end());
    (void)velmar::media::best_posting_times(posts, 60);
    (void)velmar::media::best_posting_times(posts, -150'000'000'000'000'000LL);
  }
}
