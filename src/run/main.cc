// main.cc: the vorlick program: seals the message files of a post directory.
//
// Everything is done by run control (run.h), which ends the process with the
// exit code.
#include "run/run.h"

int main(int argc, char** argv) { vorlick::run_program(argc, argv); }
