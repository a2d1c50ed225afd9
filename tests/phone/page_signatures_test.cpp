/*
 * Checks the signed list of page digests that is handed to phones, and that the page built into
 * the program belongs to it. The first test compares the served list with the file in the source
 * tree, verifies its signature with the stored public key and then checks the form of its lines.
 * The second hashes the embedded page and looks for that digest in the list. Both ask
 * static_answer directly, so no server runs, but the page must have been built and signed
 * beforehand.
 */
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/base64.h"
#include "base/digest.h"
#include "phone/static_content.h"
#include "support/test_support.h"

namespace velmar::phone {
namespace {

// The served list is the signed one, and its signature holds against the
// public half of the page-signing key.
TEST(PageSignatures, ServedListVerifiesWithThePublicKey) {
  auto answer = static_answer("/page-signatures.json");
  ASSERT_TRUE(answer);
  std::string served(answer->body);
  EXPECT_EQ(served, velmar::testing::read_file(velmar::testing::source_dir() / "phone-web" / "page-signatures.json"));
  auto document = nlohmann::json::parse(served);
  EXPECT_EQ(document["v"], 1);
  std::string list = document["list"];
  EXPECT_EQ(list.rfind("velmar-phone-pages-v1", 0), 0u);
  auto signature = base64_decode(document["sig"].get<std::string>());
  ASSERT_TRUE(signature);

  std::string pem = velmar::testing::read_file(velmar::testing::source_dir() / "phone-web" / "page-signing-public.pem");
  // The BIO reads straight from the memory of pem and makes no copy, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                         &EVP_PKEY_free);
  ASSERT_TRUE(key);
  // Only a return value of 1 means a match. A wrong signature (0) and an error (negative) both
  // become false. Each call gets a context of its own.
  auto verify = [&](const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  };
  EXPECT_TRUE(verify(list));
  // One more line in the right form must already break the signature, which also shows that verify
  // can fail.
  EXPECT_FALSE(verify(list + "\n" + std::string(64, '0')));
  // Every line after the first is one lower-case SHA-256, ascending.
  std::vector<std::string> lines;
  // The <= gives a trailing line break an empty last line, which then fails the length check. For
  // "a\nb", of size 3, at is 0, then 2, then 4, which ends the loop with two lines.
  for (size_t at = 0, next; at <= list.size(); at = next + 1) {
    next = list.find('\n', at);
    if (next == std::string::npos) next = list.size();
    lines.push_back(list.substr(at, next - at));
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 64u);
    EXPECT_EQ(lines[i].find_first_not_of("0123456789abcdef"), std::string::npos);
    if (i > 1) {
      // Strictly less, so a digest listed twice fails as well.
      EXPECT_LT(lines[i - 1], lines[i]);
    }
  }
}

// The page the server embeds is one the signed list names, and its policy
// admits exactly its one inline script.
TEST(PageSignatures, EmbeddedPageIsListedAndItsScriptAdmitted) {
  std::string_view page = phone_page();
  ASSERT_FALSE(page.empty()) << "phone-web/dist/index.html was not built before the C++ build";
  auto list = static_answer("/page-signatures.json");
  ASSERT_TRUE(list);
  std::string listed = nlohmann::json::parse(list->body)["list"];
  // The line break in front ties the digest to the start of a line.
  EXPECT_NE(listed.find("\n" + sha256_hex(page)), std::string::npos) << "sign the built page with tools/sign_phone_pages.py";
  const std::string& policy = phone_content_security_policy();
  size_t first = policy.find("'sha256-");
  ASSERT_NE(first, std::string::npos) << policy;
  EXPECT_EQ(policy.find("'sha256-", first + 1), std::string::npos) << policy;
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string_view::npos);
}

}  // namespace
}  // namespace velmar::phone
