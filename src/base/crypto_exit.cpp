// OpenSSL frees its random generator and its fetched ciphers in an exit
// handler of its own. Velmar's worker threads (a scheduled publish, a record
// being sealed, a download's digest) may still be inside the library while
// the process exits, and would then run on freed state and crash the quit.
// The library is told, before main and before any other use of it, to leave
// that memory to the kernel instead.
#include <openssl/crypto.h>

namespace {
const bool kCryptoKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace

// Named by the base library's link options, so that every program linking
// base takes this file (and its initializer) out of the archive.
extern "C" bool velmar_crypto_kept_at_exit() { return kCryptoKeptAtExit; }
