/*
 * Reads and creates one secret, either in the user's keyring through libsecret or in a private
 * file, behind a common interface. A factory picks the backend from the environment; neither
 * backend keeps the secret or an open handle between calls, so each call starts afresh. Lookups
 * translate the backend's errors into a status, keeping "no such item" apart from "could not
 * look", because only the first tells a caller that no key exists yet. Storing is meant to follow
 * a lookup that found nothing.
 */
#include "platform/keystore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace velmar::platform {

namespace {

// ---- Secret Service -----------------------------------------------------------

const SecretSchema* data_key_schema() {
  // Static, so the pointer handed out stays valid. The null name ends the attribute list. Lookup
  // and store pass these attribute names as untyped variadic arguments, so a rename here must be
  // made there too.
  static const SecretSchema schema = {
      "com.velmar.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Error codes mean something only within their domain, so the domain is compared first. Whatever
// is not listed, such as a dismissed unlock prompt, counts as denied in lookup.
bool is_unavailable_error(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED ||
           error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED;
  }
  if (error->domain == G_IO_ERROR) {
    return error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_FAILED ||
           error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_CONNECTION_REFUSED;
  }
  return false;
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretLookup lookup(const SecretItemName& name) override {
    SecretLookup result;
    if (!session_bus_configured()) {
      result.status = SecretLookupStatus::unavailable;
      result.detail = "no D-Bus session";
      return result;
    }
    GError* error = nullptr;
    // Unlocks the collection when needed (the keyring may prompt).
    SecretValue* value = secret_password_lookup_binary_sync(data_key_schema(), nullptr, &error, "service",
                                                            name.service.c_str(), "account", name.account.c_str(),
                                                            nullptr);
    // The error is tested before the value: a null value means "not found" only when no error was
    // set.
    if (error) {
      result.detail = error->message ? error->message : "Secret Service error";
      result.status = is_unavailable_error(error) ? SecretLookupStatus::unavailable : SecretLookupStatus::denied;
      g_error_free(error);
      if (value) secret_value_unref(value);
      return result;
    }
    if (!value) {
      result.status = SecretLookupStatus::not_found;
      return result;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so zero bytes inside the key survive, and before the unref below, which
    // may free the buffer. A null pointer is replaced because assign must not be given one.
    result.secret.assign(bytes ? bytes : "", bytes ? length : 0);
    result.status = SecretLookupStatus::found;
    secret_value_unref(value);
    return result;
  }

  // libsecret replaces an item that has the same attributes, so creation is not exclusive here,
  // and the caller has to look first.
  Result<void> store_new(const SecretItemName& name, std::string_view secret) override {
    if (!session_bus_configured()) return fail("Secret Service unavailable: no D-Bus session");
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(data_key_schema(), SECRET_COLLECTION_DEFAULT, "Velmar data key",
                                                        value, nullptr, &error, "service", name.service.c_str(),
                                                        "account", name.account.c_str(), nullptr);
    // Released before the results are examined, so that every return below is free of it.
    secret_value_unref(value);
    if (error) {
      std::string message = error->message ? error->message : "Secret Service error";
      g_error_free(error);
      return fail(message);
    }
    if (!stored) return fail("Secret Service refused the item");
    return {};
  }

  std::string description() const override { return "keyring"; }

 private:
  static bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    // Without the variable GLib may still find a bus at $XDG_RUNTIME_DIR/bus.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info {};
    // Shows only that a socket exists there, not that a bus answers; a dead one surfaces as an
    // error from libsecret.
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  }
};

// ---- Key file -------------------------------------------------------------------

class KeyFileStore final : public SecretStore {
 public:
  explicit KeyFileStore(std::string path) : path_(std::move(path)) {}

  // The item name is ignored, since one file holds one secret. Every check after the open uses the
  // descriptor, so it applies to the very file that is read, even if the path is replaced
  // meanwhile.
  SecretLookup lookup(const SecretItemName&) override {
    SecretLookup result;
    if (path_.empty() || path_[0] != '/') {
      result.status = SecretLookupStatus::denied;
      result.detail = "the key file setting must name an absolute path";
      return result;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Only a missing path counts as not found. Other failures, such as a folder that may not be
      // entered, must not look like an absent key.
      if (errno == ENOENT) {
        result.status = SecretLookupStatus::not_found;
        return result;
      }
      result.status = errno == ELOOP ? SecretLookupStatus::denied : SecretLookupStatus::unavailable;
      result.detail = errno == ELOOP ? "the key file is a symbolic link" : std::strerror(errno);
      return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      result.status = SecretLookupStatus::unavailable;
      result.detail = std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (!S_ISREG(info.st_mode)) {
      result.status = SecretLookupStatus::denied;
      result.detail = "the key file is not a regular file";
      ::close(fd);
      return result;
    }
    // Any group or other bit refuses the file: 0640 & 0077 leaves 0040. Modes 0600 and 0400 both
    // pass.
    if ((info.st_mode & 0077) != 0 || info.st_uid != ::geteuid()) {
      result.status = SecretLookupStatus::denied;
      result.detail = "the key file must be owned by you with mode 0600";
      ::close(fd);
      return result;
    }
    std::string bytes;
    char buffer[256];
    while (true) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        result.status = SecretLookupStatus::unavailable;
        result.detail = std::strerror(errno);
        ::close(fd);
        return result;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
      // Checked after each append of up to 256 bytes, so at most 4352 bytes are returned, still
      // with status found. An empty file is found as well, with an empty secret; judging the
      // length is left to the caller.
      if (bytes.size() > 4096) break;  // no key is this long; reported as damaged by the caller
    }
    ::close(fd);
    result.status = SecretLookupStatus::found;
    result.secret = std::move(bytes);
    return result;
  }

  // Creates, sets the mode, writes and syncs, in that order. Each failure after creation removes
  // the file, since a partial one would be read as the key and would block the next exclusive
  // creation.
  Result<void> store_new(const SecretItemName&, std::string_view secret) override {
    if (path_.empty() || path_[0] != '/') return fail("the key file setting must name an absolute path");
    // Exclusive creation: a key file that appeared meanwhile is never replaced.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The text for EEXIST has to contain "exists", which the interface promises to callers.
    if (fd < 0) return fail(errno == EEXIST ? "the key file exists" : std::strerror(errno));
    // The umask can take bits away from the mode given to open; this sets exactly 0600.
    if (::fchmod(fd, 0600) != 0) {
      ::close(fd);
      ::unlink(path_.c_str());
      return fail("cannot set the key file mode");
    }
    size_t written = 0;
    // A write may take fewer bytes than offered, so the loop goes on from the count so far.
    while (written < secret.size()) {
      ssize_t n = ::write(fd, secret.data() + written, secret.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        ::unlink(path_.c_str());
        return fail("cannot write the key file");
      }
      written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
      ::close(fd);
      ::unlink(path_.c_str());
      return fail("cannot write the key file");
    }
    ::close(fd);
    // Make the new name durable too.
    std::string folder = path_;
    auto slash = folder.find_last_of('/');
    // "/home/u/key" gives "/home/u", while "/key" has its slash at 0 and needs "/" instead of an
    // empty string.
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the contents are already synced, so a folder that cannot be opened does not
    // fail the call.
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

  std::string description() const override { return "key file " + path_; }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }
std::unique_ptr<SecretStore> make_key_file_store(std::string path) {
  return std::make_unique<KeyFileStore>(std::move(path));
}
std::unique_ptr<SecretStore> make_configured_secret_store() {
  const char* file = std::getenv(std::string(kDataKeyFileVariable).c_str());
  // The path is not checked here; a relative one is refused by the store's own calls.
  if (file && *file) return make_key_file_store(file);
  return make_secret_service_store();
}

}  // namespace velmar::platform
