/*
 * Moves business contacts between files and the one stored list. On import the chosen file's bytes
 * are decoded to text, read as vCard or CSV into contacts of one common shape, merged into the
 * stored list by key and written back; export loads the list, renders it in either format and
 * saves it. Both readers clean and cap their values through the same small helpers, so they obey
 * the same limits. Nothing is kept between calls: the list lives in the workspace store, and
 * import holds the workspace lock from loading the list until it is written.
 */
#include "organiser/contacts.h"

#include <system_error>

#include "base/text.h"
#include "files/charsets.h"
#include "files/file_bytes.h"
#include "organiser/business.h"
#include "organiser/organiser_text.h"
#include "store/entities.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

using Json = nlohmann::json;

namespace {

// Loading and importing must use the same id, or an import would write a list that the next load
// does not find.
constexpr std::string_view kRecordId = "business-contacts";
// The text fields a new contact starts with. merge_business_contacts names the same seven in a
// list of its own, so a field added here must be added there too if it is to be merged.
constexpr const char* kTextFields[] = {"name", "company", "role", "email", "phone", "addressAs", "note"};
constexpr size_t kMaxLabels = 50;

// What one field of a file may hold once stored.
size_t field_limit(std::string_view field) {
  if (field == "note") return 4000;
  if (field == "addressAs") return 500;
  if (field == "email") return 320;
  if (field == "phone") return 100;
  return 300;  // name, company, role, a label
}

std::string clean_field(std::string_view field, std::string_view value) {
  return clean_stored_text(value, field_limit(field));
}

// A missing field and a value that is not text both count as blank, so fill and the merge may put
// text in their place.
bool blank(const Json& contact, const char* field) {
  const Json& v = member_of(contact, field);
  return !v.is_string() || trim_text(v.get_ref<const std::string&>()).empty();
}

// Sets the field when it holds no text yet: the first non-empty value wins.
void fill(Json& contact, const char* field, std::string_view value) {
  if (!blank(contact, field)) return;
  // A value that cleans down to nothing is not stored, which leaves the field open for a later
  // property or column.
  std::string cleaned = clean_field(field, value);
  if (!cleaned.empty()) contact[field] = std::move(cleaned);
}

// Expects `tags` to be an array, as new_business_contact makes it. The name "tag" has no case of
// its own in field_limit, so a label is cut by the general limit of 300; labels beyond the
// fiftieth are dropped silently.
void add_label(Json& contact, std::string_view label) {
  std::string cleaned = clean_field("tag", label);
  if (cleaned.empty() || contact["tags"].size() >= kMaxLabels) return;
  contact["tags"].push_back(std::move(cleaned));
}

// One of name, company, e-mail or phone is enough. A card or row with only a role, a note or
// labels is dropped by both readers.
bool worth_keeping(const Json& contact) {
  return !(string_of(contact, "name").empty() && string_of(contact, "company").empty() &&
           string_of(contact, "email").empty() && string_of(contact, "phone").empty());
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  // The cast is needed because std::toupper is undefined for negative values, which the bytes of
  // non-ASCII letters are where char is signed.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Repeated marks go as well. One left in front would become part of the first property name, and
// read_vcard_contacts would not recognise that BEGIN.
std::string_view drop_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: doubling a backslash would otherwise never end. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text == w) return true;
  return false;
}

// What a CSV column feeds. first_name and last_name are no stored fields; read_csv_contacts joins
// them into the name when the row has none.
enum class Column { none, name, first_name, last_name, email, phone, company, role, tags, address_as, note };

// Compares the folded heading, so the words below are written in lower case and without
// diacritics. The tests run from specific to loose, and the first match decides.
Column classify_heading(std::string_view heading) {
  const std::string h = fold_contact_text(heading);
  const bool typed = contains_any(h, {"type", "typ", "label"});
  // Exports often pair a value column with one that describes it: "Phone 1 - Type" must be
  // ignored, or its "Mobile" would be taken as the number, while "Phone 1 - Value" goes on to the
  // phone test below.
  if (contains_any(h, {"mail", "phone", "telefon", "tel."}) && typed) return Column::none;
  if (equals_any(h, {"name", "jmeno", "kontakt", "full name", "cele jmeno", "display name", "jmeno a prijmeni"}))
    return Column::name;
  if (equals_any(h, {"first name", "given name", "krestni jmeno"})) return Column::first_name;
  if (equals_any(h, {"surname", "prijmeni", "last name", "family name"})) return Column::last_name;
  if (contains_any(h, {"e-mail", "email", "mail"}) && !typed) return Column::email;
  if (contains_any(h, {"phone", "telefon", "mobile", "mobil", "tel."}) && !typed) return Column::phone;
  // "Organization Title" contains "organization" too; the exclusion lets it pass on to the role
  // test, and a department column ends up ignored.
  if (contains_any(h, {"company", "organization", "organisation", "firma", "spolecnost", "organizace"}) &&
      !contains_any(h, {"title", "department"}))
    return Column::company;
  if (equals_any(h, {"role", "title", "job title", "organization title", "organization 1 - title", "pozice", "funkce"}))
    return Column::role;
  if (contains_any(h, {"tag", "stitk", "label", "group", "skupin", "categor", "kategor"})) return Column::tags;
  if (contains_any(h, {"how to write", "oslov", "jak psat"})) return Column::address_as;
  if (contains_any(h, {"note", "poznam"})) return Column::note;
  return Column::none;
}

// Answers null for the columns that have no single text field. read_csv_contacts handles those in
// cases of their own, so fill is not called with null.
const char* field_of(Column c) {
  switch (c) {
    case Column::name: return "name";
    case Column::email: return "email";
    case Column::phone: return "phone";
    case Column::company: return "company";
    case Column::role: return "role";
    case Column::address_as: return "addressAs";
    case Column::note: return "note";
    default: return nullptr;
  }
}

// A character-by-character reader with one bit of state. Inside quotes the delimiter and line
// breaks are plain text; outside them a carriage return is skipped, so CRLF and LF files read
// alike. With a comma as delimiter, the text "a ""b""",c gives the two fields a "b" and c.
std::vector<std::vector<std::string>> csv_rows(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one quote character, and the extra step keeps
        // its second half from closing the field.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      // Stops a huge file early. The limit leaves room for a heading row on top of the contacts;
      // blank rows count here, as they are removed only later.
      if (rows.size() > kMaxContactsRead + 1) return rows;
    } else if (c != '\r') {
      field += c;
    }
  }
  // The last line may lack a line break, so what is pending is always added. After a final line
  // break this is a row with one empty field, which read_csv_contacts drops.
  row.push_back(std::move(field));
  rows.push_back(std::move(row));
  return rows;
}

// Quotes only where needed: a value with a comma, quote or line break is wrapped and its quotes
// doubled, so a "b" becomes "a ""b""". csv_rows undoes exactly this.
std::string csv_field(std::string_view value) {
  if (value.find_first_of("\",\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  quoted += replace_all(std::string(value), "\"", "\"\"");
  quoted += '"';
  return quoted;
}

}  // namespace

// Having every field present from the start lets the readers add labels and fill fields without
// checking the shape first.
Json new_business_contact() {
  Json c = {{"id", store::new_uuid()}, {"tags", Json::array()}};
  for (const char* field : kTextFields) c[field] = "";
  return c;
}

Result<Json> load_business_contacts(store::WorkspaceStore& store) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, kRecordId));
  if (!record->has_value()) return Json::array();
  const Json& items = member_of(**record, "items");
  return items.is_array() ? items : Json::array();
}

std::string fold_contact_text(std::string_view text) {
  std::string out = lower_text(trim_text(text));
  // The table holds lower-case letters only, which is why lowering comes first. "příjmení" becomes
  // "prijmeni", the spelling classify_heading looks for.
  static constexpr std::pair<std::string_view, std::string_view> kLetters[] = {
      {"á", "a"}, {"é", "e"}, {"ě", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"ů", "u"}, {"ý", "y"},
      {"č", "c"}, {"ď", "d"}, {"ň", "n"}, {"ř", "r"}, {"š", "s"}, {"ť", "t"}, {"ž", "z"}};
  for (const auto& [from, to] : kLetters) out = replace_all(std::move(out), from, to);
  return out;
}

// The e-mail decides alone when there is one, so two contacts with the same address match even
// under different names. Without it, "Jiří" at "Pekárna" has the key "jiri|pekarna". The e-mail is
// only trimmed and lowered; its diacritics stay.
std::string contact_key(const Json& contact) {
  const std::string email = lower_text(trim_text(string_of(contact, "email")));
  if (!email.empty()) return email;
  return fold_contact_text(string_of(contact, "name")) + "|" + fold_contact_text(string_of(contact, "company"));
}

// Works directly on `stored`, and running into the limit leaves the contacts merged so far in it.
// The caller must therefore save the list only after success, as import_contacts does.
Result<std::pair<size_t, size_t>> merge_business_contacts(Json& stored, const Json& imported) {
  if (!stored.is_array()) stored = Json::array();
  size_t added = 0, updated = 0;
  // The keys of the stored list, kept up to date as contacts are added or
  // filled in, so that an import of many rows does not fold every stored
  // contact again for each of them.
  std::vector<std::string> keys;
  // keys[i] belongs to stored[i] throughout; each contact appended below adds to both, so an index
  // found in one is valid in the other.
  for (const Json& existing : stored) keys.push_back(contact_key(existing));
  for (const Json& incoming : imported) {
    const std::string key = contact_key(incoming);
    size_t at = 0;
    while (at < keys.size() && keys[at] != key) ++at;
    if (at == keys.size()) {
      if (stored.size() >= kMaxContacts) return fail("Velmar keeps at most 2000 contacts");
      stored.push_back(incoming);
      // From here on a later row of the same file with this key matches the contact just added and
      // fills its gaps instead of becoming a second entry.
      keys.push_back(key);
      ++added;
      continue;
    }
    Json* match = &stored[at];
    if (!match->is_object()) continue;
    bool changed = false;
    for (const char* field : {"name", "company", "role", "email", "phone", "note", "addressAs"}) {
      const std::string value = string_of(incoming, field);
      // Stored text is not overwritten; an import can only supply what is blank.
      if (blank(*match, field) && !value.empty()) {
        (*match)[field] = value;
        changed = true;
      }
    }
    std::vector<std::string> labels = contact_tags(*match);
    for (const std::string& label : contact_tags(incoming)) {
      // Labels are compared without regard to case and the stored spelling stays: an incoming
      // "VIP" adds nothing to a contact that has "vip".
      const std::string lower = lower_text(label);
      bool known = false;
      for (const std::string& have : labels) known = known || lower_text(have) == lower;
      if (!known) {
        labels.push_back(label);
        changed = true;
      }
    }
    (*match)["tags"] = labels;
    if (changed) {
      // Counts matches that gained something. A match with nothing new is in neither number, so
      // the two may add up to less than the rows imported.
      ++updated;
      keys[at] = contact_key(*match);
    }
  }
  return std::pair{added, updated};
}

std::string vcard_escape(std::string_view text) {
  // The backslash goes first; later it would also double the backslashes that the next steps put
  // in. The text a,b\c becomes a\,b\\c.
  std::string out = replace_all(std::string(text), "\\", "\\\\");
  out = replace_all(std::move(out), ",", "\\,");
  out = replace_all(std::move(out), ";", "\\;");
  out = replace_all(std::move(out), "\n", "\\n");
  return replace_all(std::move(out), "\r", "");
}

std::string vcard_unescape(std::string_view text) {
  std::string out = replace_all(std::string(text), "\\n", "\n");
  out = replace_all(std::move(out), "\\N", "\n");
  out = replace_all(std::move(out), "\\,", ",");
  out = replace_all(std::move(out), "\\;", ";");
  return replace_all(std::move(out), "\\\\", "\\");
}

// Works in two passes: folded lines are joined first, then the properties between BEGIN and END
// fill one open contact. Lines outside a card or without a colon are skipped, and a card that
// never reaches its END is not returned.
std::vector<Json> read_vcard_contacts(std::string_view text) {
  text = drop_byte_order_marks(text);
  std::vector<std::string> lines;
  for (std::string_view line : split_text(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that starts with a space or tab continues the one before. Just that one character is
    // removed, since further spaces belong to the value.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) lines.back() += line.substr(1);
    else lines.emplace_back(line);
  }
  std::vector<Json> contacts;
  std::optional<Json> open;
  std::string gathered_n;
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view head = std::string_view(line).substr(0, colon);
    const std::string_view raw = std::string_view(line).substr(colon + 1);
    head = head.substr(0, head.find(';'));
    // Cuts the head down to the bare property name: "item1.EMAIL;TYPE=work" loses its parameters
    // first, then the group before the dot, and leaves "EMAIL".
    if (const size_t dot = head.rfind('.'); dot != std::string_view::npos) head = head.substr(dot + 1);
    const std::string name = ascii_upper(head);
    const std::string_view value = trim_text(raw);
    if (name == "BEGIN") {
      if (raw.size() == 5 && ascii_upper(raw) == "VCARD") {
        // A BEGIN inside an unfinished card starts afresh and discards what that card had
        // gathered, including its N value.
        open = new_business_contact();
        gathered_n.clear();
      }
      continue;
    }
    if (!open) continue;
    Json& c = *open;
    if (name == "END") {
      // N is only a substitute for FN. The choice waits for the end of the card because the two
      // may come in either order.
      if (string_of(c, "name").empty() && !gathered_n.empty()) c["name"] = clean_field("name", gathered_n);
      gathered_n.clear();
      if (worth_keeping(c) && contacts.size() < kMaxContactsRead) contacts.push_back(std::move(c));
      open.reset();
    } else if (name == "N") {
      auto parts = split_text(value, ';');
      std::string family = vcard_unescape(parts[0]);
      std::string given = parts.size() > 1 ? vcard_unescape(parts[1]) : std::string();
      // N lists the family name first: "Family;Given;;;" gives "Given Family". The outer trim
      // removes the joining space when one part is missing.
      gathered_n = std::string(trim_text(std::string(trim_text(given)) + " " + std::string(trim_text(family))));
    } else if (name == "FN") {
      fill(c, "name", vcard_unescape(value));
    } else if (name == "ORG") {
      fill(c, "company", vcard_unescape(value.substr(0, value.find(';'))));
    } else if (name == "TITLE" || name == "ROLE") {
      fill(c, "role", vcard_unescape(value));
    } else if (name == "EMAIL") {
      fill(c, "email", value);
    } else if (name == "TEL") {
      // The line was split at its first colon, so a number written as a URI still has its "tel:"
      // in front here.
      std::string_view phone = value;
      while (phone.starts_with("tel:")) phone.remove_prefix(4);
      fill(c, "phone", phone);
    } else if (name == "NOTE") {
      fill(c, "note", vcard_unescape(value));
    } else if (name == "CATEGORIES") {
      // Labels start over at each CATEGORIES line, so the last such line of a card is the one that
      // counts.
      c["tags"] = Json::array();
      for (std::string_view piece : split_text(value, ',')) add_label(c, trim_text(vcard_unescape(piece)));
    }
  }
  return contacts;
}

// Settles the delimiter, then what each column means, then builds one contact per row. As fill
// keeps the first text, the earliest non-empty of several e-mail or phone columns wins.
std::vector<Json> read_csv_contacts(std::string_view text) {
  text = drop_byte_order_marks(text);
  std::string_view first_line = text.substr(0, text.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  size_t semicolons = 0, tabs = 0, commas = 0;
  for (char c : first_line) {
    semicolons += c == ';';
    tabs += c == '\t';
    commas += c == ',';
  }
  // The most frequent candidate in the first line wins. Ties go to the comma, then the tab:
  // "Name;E-mail;Phone" has 2 semicolons and none of the others, so ';' is used, while a line with
  // no candidate at all counts as comma-separated.
  const char delimiter = commas >= tabs && commas >= semicolons ? ',' : tabs >= semicolons ? '\t' : ';';

  std::vector<std::vector<std::string>> rows;
  for (auto& row : csv_rows(text, delimiter)) {
    bool empty = true;
    for (const auto& cell : row) empty = empty && trim_text(cell).empty();
    // With blank rows gone, rows[0] below is the first row that has any text.
    if (!empty) rows.push_back(std::move(row));
  }
  if (rows.empty()) return {};

  std::vector<Column> columns;
  bool heading = false, has_at = false;
  for (const auto& cell : rows[0]) {
    columns.push_back(classify_heading(cell));
    heading = heading || columns.back() != Column::none;
    has_at = has_at || cell.find('@') != std::string::npos;
  }
  size_t first_data = 1;
  // One recognised cell is enough for a heading row, unless the row holds an "@": then it is taken
  // for a contact, read like all the others in the fixed order name, e-mail, phone, company.
  if (!heading || has_at) {
    columns = {Column::name, Column::email, Column::phone, Column::company};
    first_data = 0;
  }

  std::vector<Json> contacts;
  for (size_t r = first_data; r < rows.size() && contacts.size() < kMaxContactsRead; ++r) {
    Json c = new_business_contact();
    std::string first_name, last_name;
    // Rows may be shorter or longer than the heading; cells beyond the known columns are ignored.
    for (size_t i = 0; i < rows[r].size() && i < columns.size(); ++i) {
      const std::string_view cell = trim_text(rows[r][i]);
      if (cell.empty()) continue;
      switch (columns[i]) {
        case Column::none: break;
        case Column::first_name: first_name = cell; break;
        case Column::last_name: last_name = cell; break;
        case Column::tags:
          // Splits at commas, semicolons and colons, so a run of colons only yields empty pieces,
          // which are dropped. "* myContacts ::: Work" gives "* myContacts", two empty pieces and
          // "Work"; the star is removed, the built-in group name is skipped and "Work" remains.
          for (size_t start = 0; start <= cell.size();) {
            size_t cut = cell.find_first_of(",;:", start);
            if (cut == std::string_view::npos) cut = cell.size();
            std::string_view piece = trim_text(cell.substr(start, cut - start));
            while (piece.starts_with('*')) piece.remove_prefix(1);
            piece = trim_text(piece);
            if (!piece.empty() && piece != "myContacts" && piece != "starred") add_label(c, piece);
            start = cut + 1;
          }
          break;
        default: fill(c, field_of(columns[i]), cell);
      }
    }
    // A full-name column takes precedence over separate first and last names. Trimming covers rows
    // that have just one of the two.
    if (string_of(c, "name").empty()) c["name"] = clean_field("name", trim_text(first_name + " " + last_name));
    if (worth_keeping(c)) contacts.push_back(std::move(c));
  }
  return contacts;
}

std::string write_contacts_vcard(const Json& contacts) {
  std::string out;
  auto line = [&](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  for (const Json& c : contacts) {
    const std::string name(trim_text(string_of(c, "name")));
    const std::string company(trim_text(string_of(c, "company")));
    line("BEGIN:VCARD");
    line("VERSION:3.0");
    // A contact without a name is shown under its company, so the card still has a display name.
    line("FN:" + vcard_escape(name.empty() ? company : name));
    std::string given, family;
    // The last space divides the name: "Anna Marie Nova" gives "Anna Marie" as given name and
    // "Nova" as family name. A single word counts as the given name.
    if (const size_t space = name.rfind(' '); space != std::string::npos) {
      given = name.substr(0, space);
      family = name.substr(space + 1);
    } else {
      given = name;
    }
    line("N:" + vcard_escape(family) + ";" + vcard_escape(given) + ";;;");
    for (auto [property, field] : {std::pair{"ORG", "company"}, {"TITLE", "role"}, {"EMAIL;TYPE=INTERNET", "email"},
                                   {"TEL", "phone"}}) {
      const std::string value(trim_text(string_of(c, field)));
      if (!value.empty()) line(std::string(property) + ":" + vcard_escape(value));
    }
    // The card has no property of its own for `addressAs`, so it goes in front of the note on a
    // separate line. When such a file is read back, both arrive in `note`.
    std::string note;
    for (const char* field : {"addressAs", "note"}) {
      const std::string value(trim_text(string_of(c, field)));
      if (value.empty()) continue;
      if (!note.empty()) note += "\n";
      note += value;
    }
    if (!note.empty()) line("NOTE:" + vcard_escape(note));
    const auto labels = contact_tags(c);
    if (!labels.empty()) {
      std::string joined;
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i) joined += ",";
        joined += vcard_escape(labels[i]);
      }
      line("CATEGORIES:" + joined);
    }
    line("END:VCARD");
  }
  return out;
}

std::string write_contacts_csv(const Json& contacts) {
  // The byte-order mark tells spreadsheet programs that the file is UTF-8, and read_csv_contacts
  // removes it again. classify_heading recognises each of these headings, so a changed one must be
  // checked against it.
  std::string out = "\xEF\xBB\xBFName,Company,Role,E-mail,Phone,Tags,How to write,Note\r\n";
  for (const Json& c : contacts) {
    std::string labels;
    for (const auto& label : contact_tags(c)) {
      // Two or more labels put a comma into the cell, which makes csv_field quote it.
      if (!labels.empty()) labels += ", ";
      labels += label;
    }
    const std::string cells[] = {string_of(c, "name"),  string_of(c, "company"), string_of(c, "role"),
                                 string_of(c, "email"), string_of(c, "phone"),   labels,
                                 string_of(c, "addressAs"), string_of(c, "note")};
    for (size_t i = 0; i < std::size(cells); ++i) {
      if (i) out += ',';
      out += csv_field(cells[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string decode_contacts_file(std::string_view bytes) {
  // Valid UTF-8 is returned with its byte-order mark, if any; the readers drop it. UTF-16 with a
  // mark cannot pass this test, as the bytes FF and FE do not occur in UTF-8.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return files::decode_charset(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return files::decode_charset(bytes.substr(2), "UTF-16BE");
  // The last resort, because this encoding has no mark to recognise it by.
  return files::decode_windows_1250(bytes);
}

namespace {

// Everything slow or likely to fail, from the dialog to parsing, is done before the lock is taken.
// A null answer means the user cancelled, which is not an error.
Result<Json> import_contacts(store::SharedWorkspaceStore& workspace, const ContactsDialogs& dialogs) {
  VELMAR_TRY(chosen, dialogs.open_file());
  if (!*chosen) return Json(nullptr);
  const std::filesystem::path& path = **chosen;
  if (path.empty()) return fail("Cannot read the file");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxContactsFileBytes) return fail("The file is too large (at most 5 MB)");
  // Read one byte past the limit: a file that grew, or whose size could not
  // be read, is still refused rather than read whole.
  auto bytes = files::read_file_prefix(path, kMaxContactsFileBytes + 1);
  if (!bytes) return fail("Cannot read the file");
  if (bytes->size() > kMaxContactsFileBytes) return fail("The file is too large (at most 5 MB)");
  const std::string text = decode_contacts_file(*bytes);
  // The content decides the format, not the file extension, and the case of the marker does not
  // matter.
  const bool vcard = ascii_upper(text).find("BEGIN:VCARD") != std::string::npos;
  std::vector<Json> found = vcard ? read_vcard_contacts(text) : read_csv_contacts(text);
  if (found.empty()) return fail("No contacts found in the file");

  // Loading, merging and writing share this one lock, so no other holder of it can change the list
  // in between. A failed merge returns before the write and leaves the stored list as it was.
  VELMAR_TRY(locked, store::lock_workspace(workspace));
  VELMAR_TRY(stored, load_business_contacts(locked->store()));
  VELMAR_TRY(merged, merge_business_contacts(*stored, Json(found)));
  if (auto written = store::write_entity(locked->store(), store::EntityKind::settings,
                                         Json{{"id", kRecordId}, {"items", *stored}});
      !written)
    return std::unexpected(written.error());
  return Json{{"found", found.size()}, {"added", merged->first}, {"updated", merged->second}, {"items", *stored}};
}

Result<Json> export_contacts(store::SharedWorkspaceStore& workspace, const ContactsDialogs& dialogs,
                             const Json& payload) {
  const bool vcard = member_of(payload, "format") == Json("vcf");
  Json contacts;
  {
    // The inner block ends the lock before the save dialog opens. The export is thus a copy of the
    // list from this moment; later changes are not in it.
    VELMAR_TRY(locked, store::lock_workspace(workspace));
    VELMAR_TRY(stored, load_business_contacts(locked->store()));
    contacts = std::move(*stored);
  }
  if (contacts.empty()) return fail("There are no contacts to export");
  VELMAR_TRY(chosen, vcard ? dialogs.save_file("kontakty.vcf", "vCard", "vcf") : dialogs.save_file("kontakty.csv", "CSV", "csv"));
  if (!*chosen) return Json(nullptr);
  const std::filesystem::path& path = **chosen;
  if (path.empty() || path.filename().empty()) return fail("Invalid file name");
  const std::string text = vcard ? write_contacts_vcard(contacts) : write_contacts_csv(contacts);
  if (!files::write_file_atomic(path, text)) return fail("Cannot write the file");
  // A file name need not be valid UTF-8, while nlohmann's dump throws on invalid text by default,
  // hence the lossy conversion.
  return Json{{"path", utf8_lossy(path.native())}, {"count", contacts.size()}};
}

}  // namespace

Result<Json> run_contacts_file_task(store::SharedWorkspaceStore& workspace, const ContactsDialogs& dialogs,
                                    std::string_view action, const Json& payload) {
  if (action == "import") return import_contacts(workspace, dialogs);
  if (action == "export") return export_contacts(workspace, dialogs, payload);
  return fail("Unknown contacts action");
}

}  // namespace velmar::organiser
