// The engine's place on disk: archives made here (good, tampered, linked,
// unsafe, oversized, lying, truncated, too many entries), the receipt and
// its verification, placement over an older installation, and the status.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>

#include "base/digest.h"
#include "media/engine_install.h"
#include "support/test_support.h"

namespace velmar::media {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A name ending in a slash makes a folder and its data is ignored. For a link, data holds the
// target instead of file contents.
struct Entry {
  std::string name;
  std::string data;
  bool link = false;
};

// A ZIP archive of the entries, stored (not compressed) so that tests can
// change its headers byte for byte.
void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  archive* out = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(out), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_options(out, "zip:compression=store"), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    const bool folder = !e.name.empty() && e.name.back() == '/';
    if (e.link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
      archive_entry_set_perm(entry, folder ? 0755 : 0644);
      // The size has to be known before the header is written, because libarchive accepts only
      // that many bytes of data for the entry.
      archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.data.size()));
    }
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
    if (!folder && !e.link) {
      ASSERT_EQ(archive_write_data(out, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the central directory, so the archive is complete only after this call.
  ASSERT_EQ(archive_write_close(out), ARCHIVE_OK);
  archive_write_free(out);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the uncompressed size of every header (local and central) of the archive.
void set_declared_size(const fs::path& path, uint32_t size) {
  // Overwrites four bytes in place, lowest byte first: 167,772,161 is 0x0A000001 and is stored as
  // 01 00 00 0A. The size field lies 22 bytes into a local header and 24 bytes into a central one.
  // Headers are found by searching for their signatures, so the entries' data must not contain
  // those bytes.
  std::string bytes = read_file(path);
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) put(at + 22);
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) put(at + 24);
  write_file(path, bytes);
}

// Unpacking copies this digest into the receipt, and verification wants a receipt whose digest the
// release knows: one that says "cc" is answered with "needs repair".
const std::string kDigest(64, 'a');

class EngineInstall : public ::testing::Test {
 protected:
  MediaEngineRelease release_{{kDigest, std::string(64, 'b')}, kDigest, "https://example.invalid/engine.zip"};
  velmar::testing::TempDir dir_{"velmar engine test"};
  fs::path root() const { return dir_.path() / "workspace"; }
  fs::path downloads() const { return dir_.path() / "downloads"; }
  // Both folders exist before each test, but the staging folder inside downloads does not, because
  // unpacking refuses to start when it is already there.
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(downloads());
  }
  fs::path zip(const std::vector<Entry>& entries, const std::string& name = "engine.zip") {
    const fs::path path = dir_.path() / name;
    write_zip(path, entries);
    return path;
  }
  Result<Json> unpack(const fs::path& archive) { return unpack_media_engine(archive, downloads(), root(), release_); }
  // Expects a refusal and returns its message. One test can call this many times only because each
  // refusal removes the staging folder; a leftover would make the next call fail for the wrong
  // reason.
  std::string message(const fs::path& archive) {
    auto done = unpack(archive);
    EXPECT_FALSE(done);
    // Nothing of a refused archive stays behind.
    EXPECT_FALSE(fs::exists(downloads() / "unpack"));
    return done ? std::string() : done.error().message;
  }
  // The engine lies in bin/ beside a library, with a licence text at the top. Passing other engine
  // bytes gives an archive whose installation can be told from the first.
  std::vector<Entry> release_files(const std::string& engine = "engine bytes") {
    return {{"bin/", ""}, {"bin/ffmpeg.exe", engine}, {"bin/avcodec-61.dll", "codec"}, {"LICENSE.txt", "lgpl"}};
  }
};

TEST_F(EngineInstall, GoodArchiveUnpacksWithItsReceipt) {
  auto status = unpack(zip(release_files()));
  ASSERT_TRUE(status) << status.error().message;
  const fs::path folder = root() / "media-engine" / "ffmpeg-8.1-20261130";
  EXPECT_EQ(media_engine_dir(root()), folder);
  EXPECT_EQ(read_file(folder / "LICENSE.txt"), "lgpl");
  const std::string receipt = read_file(folder / "receipt.json");
  // The receipt is compared byte for byte. It lists the program and the library in archive order;
  // the licence is unpacked but not listed, so verification does not cover it.
  EXPECT_EQ(receipt, R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":"bin/ffmpeg.exe","sha256":")" +
                         sha256_hex("engine bytes") + R"("},{"path":"bin/avcodec-61.dll","sha256":")" +
                         sha256_hex("codec") + R"("}],"source":"https://example.invalid/engine.zip"})");
  auto engine = verify_media_engine_install(folder, release_);
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ(*engine, folder / "bin/ffmpeg.exe");
  EXPECT_EQ((*status)["version"], "ffmpeg-8.1-20261130");
  EXPECT_EQ((*status)["installed"], false);  // no isolation runtime here
  EXPECT_EQ((*status)["downloadBytes"], 288'067'193u);
  EXPECT_EQ((*status)["sandboxAvailable"], false);
  EXPECT_FALSE(fs::exists(downloads() / "unpack"));

  // A file changed after the install is caught before the next run.
  write_file(folder / "bin/avcodec-61.dll", "patched");
  // The library was changed, not the program: each listed file is hashed again, so one altered
  // library is enough to refuse the engine.
  EXPECT_EQ(verify_media_engine_install(folder, release_).error().message,
            "Media engine verification failed; repair its installation");
  // The built-in release (none for Linux) accepts no receipt at all.
  EXPECT_EQ(verify_media_engine_install(folder).error().message, "Media engine needs repair");

  // A new archive replaces the broken installation; nothing of the old one stays.
  write_file(folder / "old-only.txt", "old");
  // The folder already exists and fails verification at this point, and neither may stop the new
  // installation.
  auto again = unpack(zip(release_files("new engine"), "second.zip"));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(verify_media_engine_install(folder, release_));
  EXPECT_FALSE(fs::exists(folder / "old-only.txt"));
  // The release folder is the only item left, so the replacement leaves no set-aside copy or
  // temporary folder behind.
  for (const auto& item : fs::directory_iterator(root() / "media-engine"))
    EXPECT_EQ(item.path().filename(), "ffmpeg-8.1-20261130");
}

TEST_F(EngineInstall, RefusedArchives) {
  EXPECT_EQ(message(dir_.path() / "absent.zip"), "Media archive missing");
  // A file that exists but is no archive gets a different message from one that is absent.
  write_file(dir_.path() / "not.zip", "this is not an archive at all");
  EXPECT_EQ(message(dir_.path() / "not.zip"), "Media archive invalid");
  EXPECT_EQ(message(zip({{"bin/", ""}, {"bin/ffmpeg.exe", "/usr/bin/ffmpeg", true}})),
            "Media archive must not contain links");
  // The paths try a parent step, an absolute path, a drive letter and backslashes. The last two
  // are refused on Linux too, where they would be ordinary characters in a file name.
  EXPECT_EQ(message(zip({{"../escape.exe", "x"}})), "Unsafe media archive path");
  EXPECT_EQ(message(zip({{"/abs.exe", "x"}})), "Unsafe media archive path");
  EXPECT_EQ(message(zip({{"C:/drive.exe", "x"}})), "Unsafe media archive path");
  EXPECT_EQ(message(zip({{"bin\\..\\up.exe", "x"}})), "Unsafe media archive path");
  // The second entry of the same name fails instead of overwriting the first.
  EXPECT_EQ(message(zip({{"ffmpeg.exe", "one"}, {"ffmpeg.exe", "two"}})), "Cannot unpack media file");
  EXPECT_EQ(message(zip({{"notes.txt", "no engine"}})), "Media engine executable is missing");
  EXPECT_FALSE(fs::exists(root() / "media-engine" / "ffmpeg-8.1-20261130"));

  // A header that claims more than the limit is refused before a byte is copied.
  const fs::path big = zip({{"ffmpeg.exe", "small"}}, "big.zip");
  // One byte more than 160 MiB (167,772,160). The entry really holds five bytes, so only the
  // declared size can cause the refusal.
  set_declared_size(big, 167'772'161);
  EXPECT_EQ(message(big), "Media archive exceeds its extraction limit");

  // A header that understates its entry: the copy stops one byte past it.
  const fs::path lying = zip({{"ffmpeg.exe", std::string(100'000, 'z')}}, "lying.zip");
  // The header says 10 bytes and the entry holds 100,000. Either message is accepted, since the
  // mismatch may show up as a read error or as a truncated entry.
  set_declared_size(lying, 10);
  const std::string lied = message(lying);
  EXPECT_TRUE(lied == "Media archive is truncated" || lied == "Cannot read media archive") << lied;

  // Cut short: the central directory is gone.
  const fs::path cut = zip(release_files(), "cut.zip");
  const std::string whole = read_file(cut);
  write_file(cut, whole.substr(0, whole.size() / 2));
  const std::string truncated = message(cut);
  EXPECT_TRUE(truncated == "Media archive invalid" || truncated == "Media archive is truncated") << truncated;

  // The staging folder must not exist yet.
  fs::create_directories(downloads() / "unpack");
  // Calls unpack directly, because message() expects the staging folder to be gone and here the
  // test made it beforehand.
  EXPECT_EQ(unpack(zip(release_files())).error().message, "Cannot unpack media engine");
}

TEST_F(EngineInstall, EntryLimit) {
  std::vector<Entry> entries = release_files();
  while (entries.size() < 1'500) entries.push_back({"notices/n" + std::to_string(entries.size()) + ".txt", "n"});
  // The four release entries and 1,496 notices make exactly 1,500, which is still accepted; one
  // more is refused below.
  EXPECT_TRUE(unpack(zip(entries))) << "1,500 entries unpack";
  // Removes the engine just installed, so that the last check can show that the refused archive
  // placed nothing.
  fs::remove_all(root() / "media-engine");
  entries.push_back({"notices/last.txt", "n"});
  EXPECT_EQ(message(zip(entries, "over.zip")), "Media archive has too many entries");
  EXPECT_FALSE(fs::exists(root() / "media-engine" / "ffmpeg-8.1-20261130"));
}

TEST_F(EngineInstall, ReceiptChecks) {
  // An older release folder, with the program at its top instead of in bin/. The receipt is
  // rewritten for each step below while the program stays the same, so each answer comes from the
  // receipt or from the file it names.
  const fs::path folder = root() / "media-engine" / "ffmpeg-8.1-20261108";
  write_file(folder / "ffmpeg.exe", "exe");
  const std::string sha = sha256_hex("exe");
  auto receipt = [&](const std::string& text) { write_file(folder / "receipt.json", text); };
  auto verify = [&] {
    auto done = verify_media_engine_install(folder, release_);
    return done ? std::string("ok") : done.error().message;
  };
  // Without a receipt the engine counts as not installed, even though the program is there.
  EXPECT_EQ(verify(), "Download the optional video engine in Promotion first");
  receipt("{not json");
  EXPECT_EQ(verify(), "Media engine receipt is invalid");
  receipt(R"({"archiveSha256":"cc","files":[]})");
  EXPECT_EQ(verify(), "Media engine needs repair");
  // The digest is now accepted, so the check moves on to the list, which must be an array. An
  // empty array passes that and then lacks the program.
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":{}})");
  EXPECT_EQ(verify(), "Media engine receipt is invalid");
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[]})");
  EXPECT_EQ(verify(), "Media engine executable is missing");
  // Only the previous release folder holds a receipt: it is the engine folder.
  EXPECT_EQ(media_engine_dir(root()), folder);
  // The status names the current release even while the older folder is the one in use.
  EXPECT_EQ(media_engine_status(root())["version"], "ffmpeg-8.1-20261130");
  // The digest is right for the program, so the path alone is refused. Even "./ffmpeg.exe", which
  // would lead to the right file, is not accepted.
  for (const char* path : {"../ffmpeg.exe", "/ffmpeg.exe", "./ffmpeg.exe", "C:ffmpeg.exe"}) {
    receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":")" + path + R"(","sha256":")" + sha + R"("}]})");
    EXPECT_EQ(verify(), "Media engine path is invalid") << path;
  }
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":"gone.exe","sha256":")" + sha + R"("}]})");
  EXPECT_EQ(verify(), "Media engine file is missing");
  std::string upper = sha;
  // The digest is compared as text, so the same value in capitals does not match. The cast is
  // needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":"ffmpeg.exe","sha256":")" + upper + R"("}]})");
  EXPECT_EQ(verify(), "Media engine verification failed; repair its installation");
  // An entry without a digest counts as a mismatch, not as a file that needs no check.
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":"ffmpeg.exe"}]})");
  EXPECT_EQ(verify(), "Media engine verification failed; repair its installation");
  // A link inside the folder that points out of it.
  fs::create_symlink(dir_.path() / "outside.exe", folder / "out.exe");
  // The target's contents match the digest in the receipt, so the refusal can only come from where
  // the link leads.
  write_file(dir_.path() / "outside.exe", "exe");
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":"out.exe","sha256":")" + sha + R"("}]})");
  EXPECT_EQ(verify(), "Media engine verification failed; repair its installation");
  // The same program with a correct receipt passes, which shows that the refusals above came from
  // the changed receipts. The link is still in the folder but is no longer listed.
  receipt(R"({"archiveSha256":")" + kDigest + R"(","files":[{"path":"ffmpeg.exe","sha256":")" + sha + R"("}]})");
  EXPECT_EQ(verify(), "ok");

  // The status: isolation files present and no receipt.
  fs::remove(folder / "receipt.json");
  // With these files in place the download shrinks from the 288,067,193 bytes seen in the first
  // test to 81,589,449, so 206,477,744 bytes are no longer needed.
  for (std::string_view file : isolation_runtime_files())
    write_file(root() / "media-isolation" / "codex-sandbox-0.167.0" / file, "x");
  const Json status = media_engine_status(root());
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["downloadBytes"], 81'589'449u);
}

TEST_F(EngineInstall, LinuxUsesTheSystemEngine) {
  // Without an installation the engine in use is the system's FFmpeg when there is one.
  const Json report = media_engine_report(root());
  EXPECT_EQ(report["downloadOffered"], false);
  // Both outcomes are valid, since they depend on whether the machine running the test has FFmpeg.
  // Without it the report carries a message that points to the system packages, and a download is
  // offered in neither case.
  if (report["engine"].is_object()) {
    EXPECT_EQ(report["engine"]["origin"], "system");
    EXPECT_NE(report["engine"]["version"].get<std::string>().find("ffmpeg"), std::string::npos);
  } else {
    EXPECT_EQ(report["message"], "Install FFmpeg from the system packages in Settings, Local tools, to make videos");
  }
}

}  // namespace
}  // namespace velmar::media
