// table_opens_test.cc: the routing directory is opened as often for a
// message to six local users as for one to a single user: the look-ups of
// one message share one open of the table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/faults.h"
#include "run/run.h"

#include "reliability_support.h"

namespace vorlick::testing::reliability {
namespace {

int result_fd = -1;

void report_opens(int status, void*) {
  uint64_t opens = dos::calls_made(dos::FaultKind::kOpen);
  if (write(result_fd, &opens, sizeof opens) != static_cast<ssize_t>(sizeof opens)) _exit(126);
  _exit(status);
}

// Runs the program in a child over the site; the file opens it made (0
// when it did not end through its exit routine with code 0).
uint64_t opens_of_a_run(const MailSite& site) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    result_fd = pipe_fds[1];
    enter_site(site);
    on_exit(report_opens, nullptr);
    dos::reset_faults();
    const char* argv[] = {"vorlick", "-Q", nullptr};
    ::vorlick::run_program(2, argv);
  }
  close(pipe_fds[1]);
  uint64_t opens = 0;
  ssize_t got = read(pipe_fds[0], &opens, sizeof opens);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof opens));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return opens;
}

TEST(TableOpens, OneOpenOfTheTableServesEveryRecipientOfAMessage) {
  std::vector<uint64_t> opens;
  for (const char* to : {"JONES", "JONES, LEE, KIM, ADMIN, SMITH, JONES @ NOB"}) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    write_file(site.pev("MSG1"), message({"From: SMITH", std::string("To: ") + to}, "Hello.\n"));
    opens.push_back(opens_of_a_run(site));
    EXPECT_FALSE(file_exists(site.pev("MSG1"))) << to;
  }
  EXPECT_GT(opens[0], 0u);
  EXPECT_EQ(opens[1], opens[0]);
}

}  // namespace
}  // namespace vorlick::testing::reliability
