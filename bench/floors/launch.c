/* launch.c: runs one program and tells what it cost, from the program's own
 * resource usage rather than that of whoever started it.
 *
 *   launch RESULT PROGRAM [ARG...]
 *
 * Forks, runs PROGRAM with the arguments (standard streams, folder and
 * environment as given to launch), waits for it with wait4 and writes
 * "SECONDS MAXRSS_KIB EXIT" to the file RESULT: the wall time from the fork to
 * the end, the program's peak resident set, and its exit code (128 + the
 * signal when a signal ended it). A process forked from a large interpreter
 * starts with that interpreter's resident set in its peak; this launcher is
 * small, so the peak it reports is the program's own.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: launch RESULT PROGRAM [ARG...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    perror("launch: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "launch: cannot run %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("launch: wait4");
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE *out = fopen(argv[1], "w");
  if (out == NULL) {
    perror("launch: result file");
    return 2;
  }
  fprintf(out, "%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
  fclose(out);
  return 0;
}
