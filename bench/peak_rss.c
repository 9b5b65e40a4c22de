/* Peak resident memory of one command, in KiB, written to REPORT.
 *
 *   peak_rss REPORT COMMAND [ARGUMENT...]
 *
 * Linux carries a process's peak across exec, and a child starts with its
 * parent's pages counted, so a command started straight from a large parent
 * (the Python driver) would report the parent's size. Started from this small
 * program it reports its own peak, or this program's when that is larger. */
#define _DEFAULT_SOURCE /* wait4 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_rss REPORT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("peak_rss: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror("peak_rss: exec");
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) {
    perror("peak_rss: wait4");
    return 2;
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror("peak_rss: report");
    return 2;
  }
  fprintf(report, "%ld\n", usage.ru_maxrss);
  fclose(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
