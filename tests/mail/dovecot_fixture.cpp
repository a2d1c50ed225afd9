/*
 * Runs a private dovecot for the tests and feeds it users and mail straight through the file
 * system. start() fills a temporary directory with key, certificate, passwd file and
 * configuration, spawns the server and waits until its port accepts connections; a step that fails
 * returns null, and the destructor then clears up what exists so far. The directory links the
 * methods: dovecot serves what add_user and add_message write there, and message_files shows how
 * the server left it. add_user comes before add_message for a user, because it makes the Maildir
 * folders.
 */
#include "dovecot_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/test_support.h"

extern char** environ;

namespace velmar::testing {
namespace fs = std::filesystem;

namespace {

// Dovecot never serves mail as root: as root the mail belongs to nobody, and
// as an ordinary user it is that user's own.
uid_t mail_uid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
gid_t mail_gid() { return ::geteuid() == 0 ? 65534 : ::getegid(); }

bool has_program(const char* path) { return ::access(path, X_OK) == 0; }

// Gives the exit status, or -1 when the program could not be spawned or was ended by a signal, so
// a caller need only compare with 0. Only stderr goes to /dev/null; stdout is inherited.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void chown_tree(const fs::path& p) {
  ::chown(p.c_str(), mail_uid(), mail_gid());
  if (fs::is_directory(p)) {
    for (const auto& e : fs::recursive_directory_iterator(p)) ::chown(e.path().c_str(), mail_uid(), mail_gid());
  }
}

bool port_open(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<Dovecot> Dovecot::start() {
  if (!has_program("/usr/sbin/dovecot") || !has_program("/usr/bin/openssl")) return nullptr;
  std::unique_ptr<Dovecot> d(new Dovecot());
  char tmpl[] = "/tmp/velmar-dovecot-XXXXXX";
  if (!::mkdtemp(tmpl)) return nullptr;
  // mkdtemp makes the directory with mode 0700. It is opened up because, under root, mail
  // processes run as uid 65534 and must pass through it to reach the homes.
  d->dir_ = tmpl;
  ::chmod(tmpl, 0755);
  fs::create_directories(d->dir_ / "home");
  fs::create_directories(d->dir_ / "run");
  fs::create_directories(d->dir_ / "state");
  std::string key = (d->dir_ / "key.pem").string(), cert = (d->dir_ / "cert.pem").string();
  if (run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) != 0) {
    std::fprintf(stderr, "openssl could not make the test certificate\n");
    return nullptr;
  }
  d->certificate_ = read_file(cert);
  // Listening first lets the test support find a port; the probe is closed again before dovecot
  // has to bind the same number.
  LoopbackListener probe = listen_on_loopback();
  d->port_ = static_cast<uint16_t>(probe.port);
  ::close(probe.fd);
  write_file(d->dir_ / "passwd", "");
  std::string dir = d->dir_.string();
  // As an ordinary user dovecot cannot hand its parts to its own service
  // users or shut its login processes in a chroot: everything runs as the
  // user who runs the tests.
  std::string unprivileged;
  if (::geteuid() != 0) {
    const passwd* user = ::getpwuid(::geteuid());
    const group* own_group = ::getgrgid(::getegid());
    // The configuration needs names, not numbers, so a uid or gid without an entry in the system
    // databases ends the start here.
    if (user == nullptr || own_group == nullptr) return nullptr;
    unprivileged = fmt::format(R"(default_internal_user = {0}
default_internal_group = {1}
default_login_user = {0}
service anvil {{
  chroot =
}}
service imap-login {{
  chroot =
}}
)",
                               user->pw_name, own_group->gr_name);
  }
  // Doubled braces come out of fmt as single ones. The leading < makes dovecot read the file's
  // content as the value, and port = 0 turns the plain imap listener off, leaving only TLS on {1}.
  // The Drafts block only marks a folder of that name and does not create it, so a user added
  // without one really has none.
  write_file(d->dir_ / "dovecot.conf", unprivileged + fmt::format(R"(base_dir = {0}/run
state_dir = {0}/state
log_path = {0}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{0}/cert.pem
ssl_key = <{0}/key.pem
first_valid_uid = 1
auth_failure_delay = 0
auth_mechanisms = plain login
mail_max_userip_connections = 100
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {0}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {0}/passwd
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \Drafts
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = {1}
    ssl = yes
  }}
}}
)",
                                                   dir, d->port_));
  std::string conf = (d->dir_ / "dovecot.conf").string();
  std::vector<std::string> argv = {"/usr/sbin/dovecot", "-F", "-c", conf};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return nullptr;
  // From here on the destructor stops the server, whichever way start() ends.
  d->pid_ = pid;
  // Ready once its port answers; a loaded machine may take a while, and a
  // dovecot that stopped will never answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (!port_open(d->port_) && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped, so its pid may be reused; -1 keeps the destructor from
      // signalling it.
      d->pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop ends on an answer, an exit or the deadline, so the port is asked once more. The log
  // must be read before returning, since destroying d removes it.
  if (!port_open(d->port_)) {
    std::fprintf(stderr, "dovecot did not start: %s\n", read_file(d->dir_ / "dovecot.log").c_str());
    return nullptr;
  }
  return d;
}

Dovecot::~Dovecot() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // -F kept dovecot in the foreground, so this pid is the server itself. Waiting for it comes
    // before removing the directory it writes to.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Dovecot::add_user(const std::string& user, const std::string& password,
                       const std::vector<std::string>& folders) {
  fs::path home = dir_ / "home" / user;
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(home / "Maildir" / sub);
  for (const auto& f : folders) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(home / "Maildir" / ("." + f) / sub);
  }
  chown_tree(home);
  // Appends one passwd-file line, such as kon:{PLAIN}pw:65534:65534::<home>:: under root. Colons
  // separate the fields, so neither name nor password may contain one.
  std::ofstream(dir_ / "passwd", std::ios::app)
      << fmt::format("{}:{{PLAIN}}{}:{}:{}::{}::\n", user, password, mail_uid(), mail_gid(), home.string());
}

void Dovecot::add_message(const std::string& user, const std::string& bytes, bool seen, const std::string& folder) {
  fs::path box = dir_ / "home" / user / "Maildir";
  if (!folder.empty()) box /= "." + folder;
  // The counter makes names unique across all users and raises the time stamp by one per message:
  // 1700000000.M0P<pid>, then 1700000001.M1P<pid>. The tests expect UIDs in the order of adding.
  std::string name = fmt::format("{}.M{}P{}.velmar", 1700000000 + counter_, counter_, ::getpid());
  ++counter_;
  // In a Maildir the suffix :2,S in cur/ means seen; a file in new/ carries no flags.
  fs::path file = seen ? box / "cur" / (name + ":2,S") : box / "new" / name;
  write_file(file, bytes);
  ::chown(file.c_str(), mail_uid(), mail_gid());
}

std::vector<std::string> Dovecot::message_files(const std::string& user, const std::string& folder) const {
  fs::path box = dir_ / "home" / user / "Maildir";
  if (!folder.empty()) box /= "." + folder;
  std::vector<std::string> out;
  for (const char* sub : {"new", "cur"}) {
    for (const auto& e : fs::directory_iterator(box / sub)) out.push_back(std::string(sub) + "/" + e.path().filename().string());
  }
  return out;
}

nlohmann::json Dovecot::credentials(const std::string& user, const std::string& password, bool trust) const {
  nlohmann::json c{{"imapHost", "127.0.0.1"}, {"imapPort", port_}, {"user", user}, {"password", password}};
  if (trust) c["imapCertificate"] = certificate_;
  return c;
}

std::string test_data_key_file() {
  // Built on the first call only, so later calls return the same path.
  static TempDir keys{"velmar-mail-key"};
  return (keys / "data.key").string();
}

std::string mail_message(const std::string& from, const std::string& subject, const std::string& body,
                         const std::string& date, const std::string& extra_headers) {
  // The CRLF after extra_headers is the blank line that ends the headers, so extra headers must
  // bring their own line ends. An empty subject leaves the header out altogether.
  std::string m = "From: " + from + "\r\nTo: alice@example.com\r\n";
  if (!subject.empty()) m += "Subject: " + subject + "\r\n";
  m += "Date: " + date + "\r\n" + extra_headers + "\r\n" + body;
  return m;
}

}  // namespace velmar::testing
