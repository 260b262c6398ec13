/* Runs a command as a child process and prints, on its standard error, the
 * wall time in seconds, the child's peak resident set in KiB and the
 * processor time (user and system) that it used:
 * "measure: <seconds> <KiB> <exit code> <cpu seconds>". Used by bench.py, whose own
 * resident set would otherwise count as the child's peak (a forked child
 * starts with its parent's pages). Build: cc -O2 -o measure measure.c */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) return 2;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  fprintf(stderr, "measure: %.6f %ld %d %.6f\n", s, (long)ru.ru_maxrss, code, cpu);
  return 0;
}
