// The pull reader under the office formats: every event, every attribute.
#include "files/xml_reader.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  files::XmlReader reader(data);
  for (files::XmlEvent e = reader.next(); e.type != files::XmlEvent::eof; e = reader.next()) {
    (void)e.local_name();
    (void)e.attribute("r");
  }
}
