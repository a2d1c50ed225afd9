#include "platform/embedded_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace velmar::platform {
namespace {

struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int value) : fd(value) {}
  OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int get() const { return fd; }
};

// Kernels since 6.3 want an executable memory file asked for as such (and
// may refuse one that is not); older ones know no such flag.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

}  // namespace

Result<int> sealed_memory_file(const char* name, std::span<const unsigned char> bytes, bool executable) {
  int raw = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | (executable ? MFD_EXEC : 0U));
  if (raw < 0 && executable && errno == EINVAL) raw = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  OwnedFd fd(raw);
  if (fd.get() < 0) return fail(std::string("no memory file: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("the memory file could not be written: ") + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return fail(std::string("the memory file could not be sealed: ") + std::strerror(errno));
  }
  return std::exchange(fd.fd, -1);
}

Result<void*> open_embedded_module(const char* name, std::span<const unsigned char> bytes, int flags) {
  auto made = sealed_memory_file(name, bytes, false);
  if (!made) return fail(made.error().message);
  const OwnedFd file(*made);
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  // The mapping outlives the descriptor, which closes on return.
  void* handle = ::dlopen(path.c_str(), flags | RTLD_NOW);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why ? why : "unknown error");
  }
  return handle;
}

Result<void*> open_embedded_entry(const char* name, std::span<const unsigned char> bytes, int flags,
                                  const char* entry, std::string_view what) {
  if (bytes.empty()) return fail(std::string(what) + " is not part of this program");
  auto handle = open_embedded_module(name, bytes, flags);
  if (!handle) return fail(std::string(what) + " could not be loaded: " + handle.error().message);
  void* address = ::dlsym(*handle, entry);
  if (address == nullptr) {
    ::dlclose(*handle);
    return fail(std::string(what) + " has no entry point");
  }
  return address;
}

}  // namespace velmar::platform
