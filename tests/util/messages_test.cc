// messages_test.cc: the catalogue texts, the printers, the console hooks,
// the delay's tick counts, the waits for other workstations and the exit
// routine.
#include "util/messages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/breaks.h"
#include "dos/dos.h"
#include "dos/station.h"
#include "util/exit.h"

#include "toolkit/process_state.h"

namespace vorlick {
namespace {

// Runs `print` and returns what it wrote to standard output.
template <typename Print>
std::string output_of(Print print) {
  ::testing::internal::CaptureStdout();
  print();
  // Flushing before the capture ends counts text still in stdio's buffer towards this call and not
  // towards a later one.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Callers ask for a text by number, so an entry added or dropped in the middle would shift the
// ones after it. Padding spaces, odd capitals and control bytes are compared as part of the text.
TEST(Catalogue, TextsKeepTheirPlaces) {
  struct Case {
    int index;
    const char* text;
  };
  const Case cases[] = {
      {0, "Bad Error Number"},
      {1, ""},
      {8, "January"},
      {19, "December"},
      {20, "Sun "},
      {26, "Sat "},
      {27, "TODay"},
      {31, "NOOn"},
      {33, "No-rush  "},
      {34, "No-date  "},
      {37, " to "},
      {42, "Bad filename \",%s\""},
      {43, "%s (%sy/n)? "},
      {47, ""},
      {48, " open(%s,%x) !O_RAW "},
      {49, "  Cannot create temp file on: %s  "},
      {53, "\x04<Others>"},
      {55, "NAMES: already open"},
      {57, " Waiting for Network of Help table to be Free. "},
      {58, "NAMES: already closed"},
      {59, "\x05 OK"},
      {61, "  Mail lock (%s) busy.  Retry?  "},
      {62, "  Mail lock (%s) busy  "},
      {63, "  Cannot release lock (%s).  Retry?  "},
      {64, "  Cannot release lock (%s)  "},
      {65, "Anybody"},
      {68, " Illegal nested distribution list: \"%s\" "},
      {70, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(catalogue_text(c.index), c.text) << c.index;
  // Offsets 3 and 12 must land on entries 55 and 64 of the table above, which puts the base at 52.
  EXPECT_STREQ(catalogue_text(kNamesMessageBase + 3), "NAMES: already open");
  EXPECT_STREQ(catalogue_text(kNamesMessageBase + 12), "  Cannot release lock (%s)  ");
  // An index off either end gives entry 0's text and not null, so a wrong number still prints
  // something. 71 is the first index past the end.
  for (int index : {71, 300, -1, -32768}) EXPECT_STREQ(catalogue_text(index), "Bad Error Number");
  for (int index = 0; index < kCatalogueSize; index++) EXPECT_NE(catalogue_text(index), nullptr);
}

TEST(Catalogue, PrintersFormatAndEndTheLine) {
  EXPECT_EQ(output_of([] { print_line("%s busy %d", "slot", 1); }), "slot busy 1\n");
  // The printer puts four spaces before the text; the fifth one here is the text's own leading
  // space. The first two arguments leave no trace in the output, as the 1, 2 call below shows.
  EXPECT_EQ(output_of([] { print_catalogue_message(0, 0, 68, "STAFF"); }),
            "     Illegal nested distribution list: \"STAFF\" \n");
  EXPECT_EQ(output_of([] { print_catalogue_message(1, 2, 99); }), "    Bad Error Number\n");
  // An overlong result is cut at 255 characters.
  const std::string name(400, 'n');
  const std::string printed = output_of([&] { print_catalogue_message(0, 0, 62, name.c_str()); });
  // The cut applies to the formatted text alone, before the four spaces and the newline are added.
  // The fixed part takes 13 characters, so 242 of the 400 n's remain and the whole line is 260
  // characters long.
  EXPECT_EQ(printed, "    " + ("  Mail lock (" + name).substr(0, 255) + "\n");
}

TEST(ConsoleHooks, SayTheyShouldNotHappen) {
  int count = 0;
  EXPECT_EQ(output_of([&] { count = PutConfirm(1, 2, catalogue_text(61), "F:"); }),
            "PutConfirm: Should not happen\n");
  // The count returned is that of the characters printed: 29 for the message and one for the
  // newline. FoopGets below gives 28 in the same way and leaves the answer buffer as it was.
  EXPECT_EQ(count, 30);
  EXPECT_EQ(output_of([] { PutError(catalogue_text(55)); }), "PutError: Should not happen\n");
  EXPECT_EQ(output_of([] { FoopError(0, 0, 1, "x"); }), "FoopError: Should not happen\n");
  char answer[8] = "keep";
  EXPECT_EQ(output_of([&] { count = FoopGets(0, 0, "%s", answer, "?", "y"); }),
            "FoopGets: Should not happen\n");
  EXPECT_EQ(count, 28);
  EXPECT_STREQ(answer, "keep");
  EXPECT_EQ(output_of([] { N_hide(); }), "N_hide: Should not happen\n");
}

// The delay and the exit routine work on the station's clock and on the
// process's exit work.
using DelayTest = testing::ProcessTest;
using ExitRoutineDeathTest = testing::ProcessTest;

// Gives a station whose clock starts at a fixed moment, or, with false, one that keeps the
// built-in clock setting, so that waits take real time.
dos::Station clock_station(bool simulated) {
  dos::Station station = dos::builtin_station(std::filesystem::temp_directory_path().string());
  if (simulated) station.clock_start = dos::DateTime{1991, 6, 5, 3, 10, 0, 0, 0};
  return station;
}

TEST(Delay, CountsWholeTicks) {
  struct Case {
    uint16_t n;
    uint32_t ticks;
  };
  // Up to 719 the values fit n * 91 / 100 rounded down, but at least 1: 50 gives 45, and 1 gives
  // 1. From 720 on, n first drops to a whole hundred, so 720 and 799 both count as 700 and give
  // 637, fewer than the 654 of 719.
  const Case cases[] = {{0, 1},     {1, 1},      {2, 1},        {3, 2},     {10, 9},
                        {21, 19},   {50, 45},    {719, 654},    {720, 637}, {799, 637},
                        {800, 728}, {1000, 910}, {65535, 59605}};
  for (const Case& c : cases) EXPECT_EQ(delay_ticks(c.n), c.ticks) << c.n;
}

TEST_F(DelayTest, MovesTheSimulatedClockByTheTicksItCounts) {
  dos::install_station(clock_station(true));
  for (uint16_t n : {0, 1, 2, 21, 719, 720, 65535}) {
    // The counter is cumulative over the loop, so only the difference belongs to this delay.
    const uint64_t before = dos::ticks_waited();
    delay(n);
    EXPECT_EQ(dos::ticks_waited() - before, delay_ticks(n)) << n;
  }
}

TEST_F(DelayTest, OnTheRealClockTheShortestDelayReturnsAtOnce) {
  dos::install_station(clock_station(false));
  const uint64_t start = dos::ticks_waited();
  // Both delays count one tick, and on the real clock the counter advances by one less than the
  // count, so it stays where it was. The simulated clock moves by the full count.
  delay(0);
  delay(2);
  EXPECT_EQ(dos::ticks_waited(), start);
  delay(4);  // three ticks: the counter waits for two
  EXPECT_EQ(dos::ticks_waited(), start + 2);
}

int exit_work_runs = 0;

// Calls the exit routine again from within the work. The nested call must not start the work a
// second time, and its code 9 replaces the 3 of the outer call.
void exit_work() {
  exit_work_runs++;
  std::fprintf(stderr, "work %d;", exit_work_runs);
  exit_routine(9);  // a fatal condition inside the work itself
}

TEST_F(ExitRoutineDeathTest, DoesTheWorkOnceAndEnds) {
  // The statement runs in a child process, so the run counter starts at 0 there. The pattern sees
  // standard error only; a second run would add "work 2;" and fail the match.
  EXPECT_EXIT(
      {
        set_exit_work(exit_work);
        std::printf("pending output");
        exit_routine(3);
      },
      ::testing::ExitedWithCode(9), "^work 1;$");
  EXPECT_EXIT(
      {
        set_exit_work(nullptr);
        exit_routine(52);
      },
      ::testing::ExitedWithCode(52), "");
}

// The waits for other workstations: their bound and when they speak, in
// the order a wait asks; the time a wait has lasted is set, not waited for.
using SharedWaitTest = testing::ProcessTest;
using SharedWaitDeathTest = testing::ProcessTest;

TEST_F(SharedWaitTest, TheBoundComesFromTheEnvironmentOrIsFiveMinutes) {
  dos::install_station(clock_station(true));
  struct Case {
    const char* value;  // null: unset
    uint64_t bound_seconds;
    uint64_t tell_seconds;
  };
  // Only a whole number from 1 to 86400 is taken; anything else falls back to 300 seconds. The
  // notice comes after half the bound, but no later than 5 seconds and no earlier than 1: 8 gives
  // 4, 86400 gives 5, and 1 gives 1.
  const Case cases[] = {
      {nullptr, 300, 5}, {"", 300, 5},        {"0", 300, 5}, {"86401", 300, 5}, {"2s", 300, 5},
      {"-2", 300, 5},    {"86400", 86400, 5}, {"8", 8, 4},   {"2", 2, 1},       {"1", 1, 1},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv(kWaitBoundVariable);
    } else {
      setenv(kWaitBoundVariable, c.value, 1);
    }
    SharedWait wait = begin_shared_wait();
    EXPECT_EQ(wait.bound_ns, c.bound_seconds * 1000000000ull) << (c.value ? c.value : "unset");
    EXPECT_EQ(wait.tell_after_ns, c.tell_seconds * 1000000000ull) << (c.value ? c.value : "unset");
  }
  unsetenv(kWaitBoundVariable);
}

TEST_F(SharedWaitTest, AWaitIsToldOnceBeforeItIsGivenUp) {
  dos::install_station(clock_station(true));
  struct Case {
    uint64_t lasted_ms;
    std::vector<WaitTurn> turns;  // asked one after another, at once
  };
  const Case cases[] = {
      {0, {WaitTurn::kGoOn, WaitTurn::kGoOn}},
      {1500, {WaitTurn::kTell, WaitTurn::kGoOn}},
      // Past both: told first, given up at the next attempt.
      {2500, {WaitTurn::kTell, WaitTurn::kGiveUp, WaitTurn::kGiveUp}},
  };
  for (const Case& c : cases) {
    // A fresh wait for each case, since the wait itself remembers that it has been told.
    SharedWait wait;
    wait.tell_after_ns = 1000000000ull;
    wait.bound_ns = 2000000000ull;
    // Moving the start back makes the wait look as old as the case says without sleeping.
    wait.started_ns = dos::host_monotonic_ns() - c.lasted_ms * 1000000ull;
    for (size_t i = 0; i < c.turns.size(); ++i) {
      EXPECT_EQ(shared_wait_turn(&wait), c.turns[i]) << c.lasted_ms << " ms, turn " << i;
    }
  }
}

TEST_F(SharedWaitTest, AStepMovesTheSimulatedClockAsDelayDoes) {
  dos::install_station(clock_station(true));
  const uint64_t before = dos::ticks_waited();
  shared_wait_step(50);
  EXPECT_EQ(dos::ticks_waited() - before, delay_ticks(50));
}

TEST_F(SharedWaitDeathTest, AStopAskedForEndsTheWait) {
  EXPECT_EXIT(
      {
        dos::install_break_handler("", 9);
        raise(SIGTERM);
        SharedWait wait = begin_shared_wait();
        std::exit(shared_wait_turn(&wait) == WaitTurn::kStop ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

using HeldLinesTest = testing::ProcessTest;

TEST_F(HeldLinesTest, EachOwnersTextComesOutInItsPlace) {
  std::string out = output_of([] {
    hold_lines(true);
    set_line_owner(0);
    print_text("    MSG1        \r");
    set_line_owner(1);
    print_text("    MSG2        \r");
    // A late line of the first message goes with its text, not after MSG2's.
    set_line_owner(0);
    print_line(" Kept: %s ", "MSG1");
    // With stdio's buffer emptied here, an empty result proves that the lines are held back and
    // not merely buffered.
    std::fflush(stdout);
  });
  EXPECT_EQ(out, "");  // nothing yet: the batch is not disposed of
  out = output_of([] {
    release_held_lines();
    std::fflush(stdout);
  });
  EXPECT_EQ(out, "    MSG1        \r Kept: MSG1 \n    MSG2        \r");
  // A closed owner's number starts a text after everything held.
  out = output_of([] {
    set_line_owner(0);
    print_text("A");
    // Without this close, C would join A's text, as the late line joined MSG1's above, and the
    // output would be ACBD.
    close_line_owner(0);
    set_line_owner(1);
    print_text("B");
    set_line_owner(0);
    print_text("C");
    hold_lines(false);  // prints what is held
    print_text("D");
    std::fflush(stdout);
  });
  EXPECT_EQ(out, "ABCD");
}

TEST(RecipientReasonText, NamesTheReportsReasons) {
  EXPECT_STREQ(recipient_reason_text(0), "served");
  EXPECT_STREQ(recipient_reason_text(53), "no mailbox folder");
  EXPECT_STREQ(recipient_reason_text(130), "copy not written");
  // A number without an entry still gets a printable text.
  EXPECT_STREQ(recipient_reason_text(7), "no known meaning");
}

}  // namespace
}  // namespace vorlick
