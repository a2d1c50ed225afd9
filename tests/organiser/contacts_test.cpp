#include <fstream>
#include <string>

#include "files/file_bytes.h"
#include "organiser/contacts.h"
#include "organiser/organiser_text.h"
#include "organiser_fixture.h"
#include "support/test_support.h"

namespace velmar::organiser::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<Json>& contacts) {
  std::vector<std::string> out;
  for (const auto& c : contacts) out.push_back(c["name"]);
  return out;
}

TEST(VCardReader, LenientReading) {
  auto read = read_vcard_contacts(
      "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Nov\xC3\xA1k;Jan;;;\r\nitem1.EMAIL;TYPE=WORK:jan@firma.cz\r\n"
      "EMAIL:second@firma.cz\r\nTEL:tel:+420 111\r\nNOTE:first\\nsecond\r\n  line\r\nCATEGORIES:VIP,Supplier\r\n"
      "ORG:Firma;Sales\r\nEND:VCARD\r\n"
      "begin:vcard\nFN:Eva\nN:X;Y;;;\nTEL:TEL:222\nEND:VCARD\n"
      "BEGIN:VCARD\nORG:Only Company\nEND:VCARD\n"
      "BEGIN:VCARD\nFN:Discarded by the next begin\nBEGIN:VCARD\nFN:Kept\nEND:VCARD\n"
      "BEGIN:VCARD\nFN:No end\n");
  ASSERT_EQ(names(read), (std::vector<std::string>{"Jan Novák", "Eva", "", "Kept"}));
  const Json& jan = read[0];
  EXPECT_EQ(jan["email"], "jan@firma.cz");
  EXPECT_EQ(jan["phone"], "+420 111");
  EXPECT_EQ(jan["note"], "first\nsecond line");
  EXPECT_EQ(jan["company"], "Firma");
  EXPECT_EQ(jan["tags"], Json({"VIP", "Supplier"}));
  EXPECT_EQ(jan["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(read[1]["phone"], "TEL:222");
  EXPECT_EQ(read[2]["company"], "Only Company");
}

TEST(VCardReader, HugePhotoAndOddBytesStayBounded) {
  std::string photo = "BEGIN:VCARD\nFN:Pic\nPHOTO;ENCODING=b:" + repeat("QUJD", 200'000) + "\n";
  for (int i = 0; i < 1000; ++i) photo += " " + repeat("QUJD", 100) + "\n";
  photo += "NOTE:" + repeat("n", 10'000) + "\nFN:\x01\x02" "Bad\xFF\nEND:VCARD\n";
  auto read = read_vcard_contacts(photo);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["name"], "Pic");
  EXPECT_EQ(count_chars(read[0]["note"].get<std::string>()), 4000u) << "a field is cut to its limit";
}

TEST(CsvReader, HeadingsDelimitersAndPositions) {
  auto czech = read_csv_contacts("\xEF\xBB\xBFJm\xC3\xA9no;P\xC5\x99\xC3\xADjmen\xC3\xAD;E-mail;Telefon\r\n"
                                 "Jana;Nov\xC3\xA1kov\xC3\xA1;jana@x.cz;123\r\n;;;\r\n");
  ASSERT_EQ(czech.size(), 1u);
  EXPECT_EQ(czech[0]["name"], "Jana") << "Jméno is the whole-name column";
  EXPECT_EQ(czech[0]["email"], "jana@x.cz");

  auto google = read_csv_contacts(
      "Given Name,Family Name,E-mail 1 - Type,E-mail 1 - Value,Labels\n"
      "Jan,Novák,* Work,jan@x.cz,* myContacts ::: Friends\n");
  ASSERT_EQ(google.size(), 1u);
  EXPECT_EQ(google[0]["name"], "Jan Novák");
  EXPECT_EQ(google[0]["email"], "jan@x.cz");
  EXPECT_EQ(google[0]["tags"], Json({"Friends"}));

  auto positional = read_csv_contacts("Petr,petr@x.cz,555,Firma\n");
  ASSERT_EQ(positional.size(), 1u);
  EXPECT_EQ(positional[0]["company"], "Firma");
  EXPECT_EQ(positional[0]["phone"], "555");

  auto quoted = read_csv_contacts("Name\tNote\r\n\"A \"\"B\"\"\"\t\"line\r\nbreak\"\n");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0]["name"], "A \"B\"");
  EXPECT_EQ(quoted[0]["note"], "line\nbreak") << "a carriage return is dropped even inside quotes";
  EXPECT_TRUE(read_csv_contacts("Name,Email\n").empty());
  EXPECT_TRUE(read_csv_contacts("").empty());
}

TEST(ContactsWriters, RoundTrips) {
  Json contact = new_business_contact();
  contact.update({{"name", "Jan Novák"}, {"company", "Firma, s.r.o."}, {"role", "CEO"}, {"email", "jan@x.cz"},
                  {"phone", "+420 1"}, {"tags", Json({"A", "B"})}, {"addressAs", "Pane Nováku"}, {"note", "n;1"}});
  const std::string csv = write_contacts_csv(Json::array({contact}));
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFName,Company,Role,E-mail,Phone,Tags,How to write,Note\r\n"));
  EXPECT_NE(csv.find(",\"A, B\","), std::string::npos);
  auto back = read_csv_contacts(csv);
  ASSERT_EQ(back.size(), 1u);
  for (const char* field : {"name", "company", "role", "email", "phone", "tags", "addressAs", "note"})
    EXPECT_EQ(back[0][field], contact[field]) << field;

  const std::string vcf = write_contacts_vcard(Json::array({contact}));
  EXPECT_NE(vcf.find("N:Novák;Jan;;;\r\n"), std::string::npos);
  EXPECT_NE(vcf.find("ORG:Firma\\, s.r.o.\r\n"), std::string::npos);
  auto card = read_vcard_contacts(vcf);
  ASSERT_EQ(card.size(), 1u);
  for (const char* field : {"name", "company", "role", "email", "phone", "tags"})
    EXPECT_EQ(card[0][field], contact[field]) << field;
  EXPECT_EQ(card[0]["note"], "Pane Nováku\nn;1");
  EXPECT_EQ(vcard_unescape(vcard_escape("a\\b,c;d\ne\r")), "a\\b,c;d\ne");
}

TEST(ContactsMerge, KeysGapsAndLabels) {
  EXPECT_EQ(fold_contact_text("  Jana NOVÁKOVÁ "), "jana novakova");
  Json stored = Json::array({
      {{"id", "1"}, {"name", "A"}, {"email", "Jan@X.cz "}, {"phone", "1"}, {"tags", "VIP"}},
      {{"id", "2"}, {"name", "Jana Nováková"}, {"company", "Firma"}, {"role", ""}},
  });
  Json imported = Json::array({
      {{"email", "jan@x.cz"}, {"phone", "2"}, {"note", "new"}, {"tags", Json({"vip", "new"})}},
      {{"name", "jana novakova"}, {"company", "firma"}, {"role", "Buyer"}},
      {{"name", "Other"}, {"email", "o@x.cz"}},
      {{"name", "Other again"}, {"email", "o@x.cz"}, {"phone", "3"}},
  });
  auto merged = merge_business_contacts(stored, imported);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (std::pair<size_t, size_t>{1, 3}));
  EXPECT_EQ(stored[0]["phone"], "1") << "stored values are never overwritten";
  EXPECT_EQ(stored[0]["note"], "new");
  EXPECT_EQ(stored[0]["tags"], Json({"VIP", "new"}));
  EXPECT_EQ(stored[1]["role"], "Buyer");
  EXPECT_EQ(stored[2]["phone"], "3") << "a second row fills gaps of the first";
  EXPECT_EQ(merge_business_contacts(stored, imported)->second, 0u) << "the same import again changes nothing";

  Json full = Json::array();
  for (int i = 0; i < 2000; ++i) full.push_back({{"email", std::to_string(i) + "@x"}});
  Json known = Json::array({{{"email", "5@x"}, {"name", "Five"}}});
  EXPECT_TRUE(merge_business_contacts(full, known));
  Json one_new = Json::array({{{"email", "new@x"}}});
  EXPECT_EQ(merge_business_contacts(full, one_new).error().message, "Velmar keeps at most 2000 contacts");
}

TEST(ContactsFile, DecodesByMarkOrWindows1250) {
  EXPECT_EQ(decode_contacts_file("Jm\xE9no"), "Jm\xC3\xA9no") << "windows-1250 é";
  EXPECT_EQ(decode_contacts_file(std::string("\xFF\xFE" "A\0\x8A\x01", 6)), "A\xC6\x8A") << "U+018A";
  EXPECT_EQ(decode_contacts_file("\xEF\xBB\xBF" "abc"), "\xEF\xBB\xBF" "abc") << "valid UTF-8 keeps its mark";
}

class ContactsTask : public OrganiserTest {
 protected:
  void SetUp() override {
    OrganiserTest::SetUp();
    shared_ = std::make_unique<store::SharedWorkspaceStore>(open());
  }
  ContactsDialogs dialogs() {
    ContactsDialogs d;
    d.open_file = [this]() -> Result<std::optional<fs::path>> { return open_; };
    d.save_file = [this](const std::string& name, const std::string& filter,
                         const std::string& extension) -> Result<std::optional<fs::path>> {
      asked_ = name + "|" + filter + "|" + extension;
      return save_;
    };
    return d;
  }
  Result<Json> run(std::string_view action, const Json& payload = Json::object()) {
    return run_contacts_file_task(*shared_, dialogs(), action, payload);
  }
  Json stored() {
    auto locked = store::lock_workspace(*shared_);
    return *load_business_contacts(locked->store());
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  velmar::testing::TempDir dir_;
  std::unique_ptr<store::SharedWorkspaceStore> shared_;
  std::optional<fs::path> open_, save_;
  std::string asked_;
};

TEST_F(ContactsTask, ImportExportCancelAndLimits) {
  EXPECT_EQ(run("import"), Json(nullptr)) << "a cancelled dialog answers null";
  EXPECT_EQ(run("export").error().message, "There are no contacts to export");
  EXPECT_EQ(run("Import").error().message, "Unknown contacts action");

  open_ = file("big.csv", std::string(kMaxContactsFileBytes + 1, 'a'));
  EXPECT_EQ(run("import").error().message, "The file is too large (at most 5 MB)");
  open_ = file("empty.csv", "Name,Email\n");
  EXPECT_EQ(run("import").error().message, "No contacts found in the file");
  EXPECT_EQ(stored(), Json::array());

  // A vCard is read as one whatever its name; windows-1250 Czech headings too.
  open_ = file("cards.csv", "begin:VCARD\nFN:Jan\nEMAIL:jan@x.cz\nEND:VCARD\n");
  auto first = run("import");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["added"], 1);
  open_ = file("czech.csv", "Jm\xE9no;E-mail;Pozn\xE1mka\r\nJan;JAN@x.cz;Pozn\xE1mka\r\nEva;eva@x.cz;\r\n");
  auto second = run("import");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["found"], 2);
  EXPECT_EQ((*second)["added"], 1);
  EXPECT_EQ((*second)["updated"], 1);
  EXPECT_EQ(stored()[0]["note"], "Poznámka");

  save_ = dir_.path() / "out.vcf";
  auto exported = run("export", {{"format", "vcf"}});
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(asked_, "kontakty.vcf|vCard|vcf");
  EXPECT_EQ((*exported)["count"], 2);
  open_ = save_;
  EXPECT_EQ((*run("import"))["added"], 0) << "reading the export back adds nothing";
  save_ = dir_.path() / "no-such-folder" / "out.csv";
  EXPECT_EQ(run("export").error().message, "Cannot write the file");
  EXPECT_EQ(asked_, "kontakty.csv|CSV|csv");
  EXPECT_FALSE(fs::exists(dir_.path() / "no-such-folder"));
  save_.reset();
  EXPECT_EQ(run("export"), Json(nullptr));
}

}  // namespace
}  // namespace velmar::organiser::testing
