#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/digest.h"

extern "C" bool velmar_crypto_kept_at_exit();

namespace velmar {
namespace {

// A worker still sealing a record while the program quits: the quit must not
// free the crypto library under it. Each child exits while its worker is
// inside OpenSSL; before the fix about one exit in twenty crashed.
TEST(CryptoAtExit, AWorkerInsideTheLibraryDoesNotCrashTheQuit) {
  ASSERT_TRUE(velmar_crypto_kept_at_exit());
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<bool> busy{false};
      std::thread([&busy] {
        unsigned char bytes[64];
        for (;;) {
          (void)RAND_bytes(bytes, sizeof bytes);
          EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
          EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
          (void)EVP_EncryptInit_ex2(ctx, cipher, bytes, bytes + 32, nullptr);
          EVP_CIPHER_CTX_free(ctx);
          EVP_CIPHER_free(cipher);
          (void)sha256_hex("record");
          busy.store(true);
        }
      }).detach();
      while (!busy.load()) std::this_thread::yield();
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": the quit died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace velmar
