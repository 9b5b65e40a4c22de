// Runs a program to its end one instruction at a time under ptrace and
// prints how many it executed: an instruction count for a processor whose
// counters the system does not show and whose instructions no emulator
// decodes. A string instruction with a repeat prefix counts once for each
// repetition. Linux only.
//
//   step_count PROGRAM [ARGUMENT...]
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: step_count PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  // Stopped at the start of the new program.
  waitpid(child, &status, 0);
  unsigned long long steps = 0;
  while (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    if (ptrace(PTRACE_SINGLESTEP, child, 0, 0) != 0) return 1;
    waitpid(child, &status, 0);
    ++steps;
  }
  if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "step_count: %s failed\n", argv[1]);
    return 1;
  }
  printf("%llu\n", steps);
  return 0;
}
