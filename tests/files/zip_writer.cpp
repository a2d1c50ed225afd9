/*
 * Builds one ZIP archive with libarchive, sending each item's header, then its data, then its run
 * of zeros, in list order.
 */
#include "zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace velmar::files::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate");
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  std::string zeros(1 << 20, '\0');
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, item.name.c_str());
    archive_entry_set_filetype(e, item.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, item.folder ? 0755 : 0644);
    // The declared size covers both parts: 3 bytes of `data` with 10 zeros are announced as 13.
    archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size() + item.zeros));
    EXPECT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
    if (!item.data.empty()) archive_write_data(a, item.data.data(), item.data.size());
    // Zeros leave in pieces of at most 1 MiB, so 2.5 MiB takes three writes without a buffer of
    // that size.
    for (std::size_t left = item.zeros; left > 0;) {
      std::size_t n = std::min(left, zeros.size());
      archive_write_data(a, zeros.data(), n);
      left -= n;
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace velmar::files::testing
