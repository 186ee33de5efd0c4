// breaks.cc: the break handler (SIGTERM, SIGINT, SIGHUP) and SIGPIPE.
//
// The handler does nothing but what a signal handler may: it stores the
// first signal in a flag of type sig_atomic_t, and on a second one writes
// its line with write(2) and ends the process with _exit(2).
//
// Why the second signal may end the run at once without the exit routine,
// and still lose nothing: the exit routine's work is not safe from a
// handler (committing the active journal writes through a record, a buffer
// and the submission ring that the interrupted code may be changing at that
// very moment), and none of it is needed for the mail. The delivery journal
// is written with plain writes as delivery goes, so the kernel holds every
// line of it whatever becomes of the process; a copy lies under a hidden
// pending name until it is put in place whole; a message file goes only
// once its copies are on disk. So the process ending here is a kill, which
// the next run repairs from the journal: it serves only the recipients not
// yet served and clears the pending files. The host locks are record locks
// of the lock file's descriptor, which the kernel drops with the process,
// and the NetWare shell and its mapped drive are this process's own. All a
// handler that committed the journal could add is that the journal outlives
// a power loss in the next few seconds.
#include "dos/breaks.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace dos {
namespace {

volatile sig_atomic_t g_break = 0;
const char* g_last_words = "";
size_t g_last_words_length = 0;
int g_exit_code = 255;

extern "C" void on_break(int signal) {
  if (g_break == 0) {
    g_break = signal;
    return;
  }
  // (void): nothing is left to do about a line that could not be written.
  (void)!write(STDERR_FILENO, g_last_words, g_last_words_length);
  _exit(g_exit_code);
}

}  // namespace

void install_break_handler(const char* last_words, int exit_code) {
  g_last_words = last_words;
  g_last_words_length = std::strlen(last_words);
  g_exit_code = exit_code;
  g_break = 0;
  struct sigaction action {};
  action.sa_handler = on_break;
  sigemptyset(&action.sa_mask);
  // Each of the three waits for the handler of another to end, so that two
  // signals at once are counted one after the other.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGHUP);
  // The host calls that the signal interrupts go on as if it had not come:
  // the run stops between messages, never in a call.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int break_signal() { return g_break; }

const char* break_signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace dos
