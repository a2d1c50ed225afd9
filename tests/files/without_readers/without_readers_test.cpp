// The PDF and picture readers when their module cannot be opened: each
// answers a failure value and the other readers go on.
#include <gtest/gtest.h>

#include <string>

#include "files/attachment_text.h"
#include "files/document_text.h"
#include "files/reader_module.h"
#include "office_samples.h"
#include "support/test_support.h"

namespace velmar::files {
namespace {

using velmar::testing::TempDir;
using velmar::testing::write_file;

TEST(WithoutReaders, PdfsAndPicturesFailAsValues) {
  // Bytes that are no module, as a damaged program would carry.
  static const unsigned char kNoModule[] = "\x7f" "ELF and nothing else";
  carry_reader_module(kNoModule);
  TempDir dir("without-readers");
  write_file(dir / "report.pdf", testing::make_pdf("Quarterly numbers"));
  write_file(dir / "photo.png", "\x89PNG\r\n\x1a\n");
  write_file(dir / "notes.txt", "plain notes");
  for (int attempt = 0; attempt < 2; ++attempt) {  // the failure is kept, not retried into a crash
    auto pdf = extract_document_text(dir / "report.pdf");
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(pdf.error().message.starts_with("PDF text is not available: the readers module could not be loaded: "))
        << pdf.error().message;
    EXPECT_FALSE(load_image_as_jpeg(dir / "photo.png"));
  }
  EXPECT_EQ(read_attachment_text(dir / "notes.txt").value(), "plain notes");
}

}  // namespace
}  // namespace velmar::files
