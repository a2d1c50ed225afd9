// The mail MIME reader: a whole message read as the read_mail tool does, and
// its header turned into a summary line.
#include "fuzz_input.h"
#include "mail/mail_text.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)mail::read_mail_text(data);
  (void)mail::format_mail_summary_line(1, data);
}
