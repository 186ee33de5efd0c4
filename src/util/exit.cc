// exit.cc: the single way out of a run.
//
// Holds the exit work that run control installs and ends the process
// through the DOS layer (dos::terminate_process). The work is done at most
// once: a part of it that meets a fatal condition and calls exit_routine
// again ends the process with that code without starting the work anew.
#include "util/exit.h"

#include <cstdio>

#include "dos/dos.h"

namespace vorlick {
namespace {

struct ExitState {
  ExitWork work = nullptr;
  bool started = false;  // the work has begun (it may be running now)
};

ExitState& exit_state() {
  static ExitState state;
  return state;
}

}  // namespace

void set_exit_work(ExitWork work) { exit_state().work = work; }

void exit_routine(int code) {
  ExitState& state = exit_state();
  if (!state.started && state.work != nullptr) {
    state.started = true;
    state.work();
  }
  std::fflush(stdout);
  dos::terminate_process(code);
}

void end_run_if_out_of_handles(int error) {
  if (error == dos::kTooManyOpenFiles) exit_routine(kExitNoHandles);
}

}  // namespace vorlick
