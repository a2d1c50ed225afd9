// Loopback sockets for tests and benchmarks, without the test framework.
#pragma once

#include <cstdint>

namespace velmar::testing {

// A listening TCP socket on 127.0.0.1 on `port`, or one the kernel chose
// when it is 0; fd is -1 when it could not be made. The caller owns and closes fd.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener listen_on_loopback(uint16_t port = 0);

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// A port on 127.0.0.1 kept bound, never listening, while this lives: the
// system hands it to no other socket (no outgoing connection, no port-0
// bind), while a program told to listen there still can, as long as it
// reuses addresses as this socket does (as servers do). A port only found
// free could be taken by a busy machine before its program listens.
class ReservedLoopbackPort {
 public:
  ReservedLoopbackPort();
  ~ReservedLoopbackPort();
  ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
  ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;
  int port() const { return port_; }  // 0 when none could be reserved

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velmar::testing
