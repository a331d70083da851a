#include "platform/context/wait.h"

#include <errno.h>
#include <poll.h>

namespace platform {

Error WaitReadable(int fd, const Context& ctx, bool* readable) {
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {ctx.DoneFd(), POLLIN, 0}};
    // A negative descriptor is skipped by poll(), which covers the root.
    int n = poll(fds, 2, ctx.PollTimeout());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", errno);
    }
    // POLLHUP or POLLERR also end the wait: the reader will see why.
    if (fds[0].revents != 0) {
      *readable = true;
      return Error();
    }
    if (ctx.Done()) {
      *readable = false;
      return Error();
    }
  }
}

}  // namespace platform
