// child_process.h: runs a piece of a test in a forked process (a second
// workstation, or a run that ends through the exit routine) and collects its
// exit code, standard output and standard error.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace vorlick::testing {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read ends of the child's standard output and error
  int err = -1;
};

// Starts `body` in a child process whose standard output and error are pipes
// to this process, unbuffered so that every line arrives as it is printed. A
// body that returns ends the child with exit code 99.
inline Child start_child(const std::function<void()>& body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  std::fflush(stdout);
  std::fflush(stderr);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    body();
    std::fflush(stdout);
    _exit(99);
  }
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads the child's standard output until `done` says so (given all read so
// far) or the output ends. The text read so far.
inline std::string read_output_until(const Child& child, std::string* output,
                                     const std::function<bool(const std::string&)>& done) {
  char buffer[4096];
  while (!done(*output)) {
    ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  return *output;
}

struct ChildResult {
  int exit_code = -1;  // or 128 + signal
  std::string out;
  std::string err;
};

// Reads both pipes to their ends and waits for the child. `out` already
// read is kept in front.
inline ChildResult finish_child(const Child& child, std::string out = {}) {
  ChildResult result;
  result.out = std::move(out);
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

inline ChildResult run_child(const std::function<void()>& body) {
  return finish_child(start_child(body));
}

}  // namespace vorlick::testing
