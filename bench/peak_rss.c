/* Peak resident memory of one command, in KiB, written to REPORT.
 *
 *   peak_rss REPORT COMMAND [ARGUMENT...]
 *
 * getrusage alone overstates a small program: Linux carries a process's peak
 * across exec, and a child starts with its parent's pages counted, so the
 * figure is at least the size of whoever started it. The peak of the
 * program's own address space (VmHWM) is exact, but it is gone once the
 * process has exited; so the command runs traced, and is stopped on its way
 * out just long enough to read it. Where tracing is refused, the getrusage
 * figure is reported instead, and REPORT says which it is. */
#define _DEFAULT_SOURCE /* wait4 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static long own_peak_kib(pid_t process) {
  char path[64];
  char line[256];
  long peak = -1;
  snprintf(path, sizeof path, "/proc/%d/status", (int)process);
  FILE* status = fopen(path, "r");
  if (status == NULL) return -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) peak = strtol(line + 6, NULL, 10);
  }
  fclose(status);
  return peak;
}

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
    ptrace(PTRACE_TRACEME, 0, NULL, NULL); /* untraced if refused */
    execvp(argv[2], argv + 2);
    perror("peak_rss: exec");
    _exit(127);
  }
  long peak = -1;
  int traced = 0;
  int status;
  struct rusage usage;
  for (;;) {
    if (wait4(child, &status, 0, &usage) != child) {
      perror("peak_rss: wait4");
      return 2;
    }
    if (!WIFSTOPPED(status)) break;
    int signal_number = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = own_peak_kib(child);
      signal_number = 0;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      signal_number = 0;
    } else if (signal_number == SIGTRAP && !traced) {
      /* The stop after the first exec. Later execs (a shell's exec of the
       * command) stop as events, so that a real SIGTRAP still gets through. */
      long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC;
      ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)options);
      traced = 1;
      signal_number = 0;
    }
    ptrace(PTRACE_CONT, child, NULL, (void*)(long)signal_number);
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror("peak_rss: report");
    return 2;
  }
  if (peak >= 0) {
    fprintf(report, "%ld own\n", peak);
  } else {
    fprintf(report, "%ld rusage\n", usage.ru_maxrss);
  }
  fclose(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
