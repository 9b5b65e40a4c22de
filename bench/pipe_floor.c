/* The floor of any reader of a pipe: standard input asked to hold 1 MiB, as
 * the tool asks, and read in 256 KiB reads, the tool's blocks, with nothing
 * done with the bytes. `cat IN | pipe_floor` is the least time in which the
 * keyboard run can take IN from `cat`.
 *
 *   pipe_floor < PIPE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { block = 256 * 1024, widest_pipe = 1024 * 1024 };

static unsigned char bytes[block];

int main(void) {
#if defined(F_SETPIPE_SZ)
  (void)fcntl(0, F_SETPIPE_SZ, widest_pipe);
#endif
  for (;;) {
    const ssize_t count = read(0, bytes, sizeof bytes);
    if (count == 0) return 0;
    if (count < 0) {
      perror("pipe_floor");
      return 1;
    }
  }
}
