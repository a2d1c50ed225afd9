// A contacts file read as vCard after the import's decoding; what it gives is
// written back and read again.
#include "fuzz_input.h"
#include "organiser/contacts.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  auto contacts = organiser::read_vcard_contacts(organiser::decode_contacts_file(data));
  (void)organiser::read_vcard_contacts(organiser::write_contacts_vcard(nlohmann::json(contacts)));
}
