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

}  // namespace velmar::testing
