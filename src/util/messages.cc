// messages.cc: the message catalogue, the line printers, the console hooks
// and the delay routine.
//
// Prints to standard output only; waits through the DOS layer's timer
// (dos::wait_ticks). Nothing here fails: an index outside the catalogue
// reads as entry 0 and an overlong formatted message is cut at 255
// characters.
#include "util/messages.h"

#include <cstdarg>
#include <cstdio>

#include "dos/dos.h"

namespace vorlick {
namespace {

constexpr const char* kCatalogue[kCatalogueSize] = {
    "Bad Error Number",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "January",
    "February",
    "March",
    "April",
    "May",
    "June",
    "July",
    "August",
    "September",
    "October",
    "November",
    "December",
    "Sun ",
    "Mon ",
    "Tue ",
    "Wed ",
    "Thu ",
    "Fri ",
    "Sat ",
    "TODay",
    "TOMorrow",
    "Yesterday",
    "Asap",
    "NOOn",
    "Midnight",
    "No-rush  ",
    "No-date  ",
    "am",
    "pm",
    " to ",
    "File %s exists; overwrite?",
    "Could not create %s",
    "Not found: %s",
    "File %s is R/O",
    "Bad filename \",%s\"",
    "%s (%sy/n)? ",
    "yes",
    "no",
    "Bad path %s = %s",
    "",
    " open(%s,%x) !O_RAW ",
    "  Cannot create temp file on: %s  ",
    " Please set the date and time to NOW.",
    "",
    "",
    "\x04<Others>",
    "Corrupted file %s",
    "NAMES: already open",
    "NAMES: could not get lock!",
    " Waiting for Network of Help table to be Free. ",
    "NAMES: already closed",
    "\x05 OK",
    "",
    "  Mail lock (%s) busy.  Retry?  ",
    "  Mail lock (%s) busy  ",
    "  Cannot release lock (%s).  Retry?  ",
    "  Cannot release lock (%s)  ",
    "Anybody",
    "",
    "",
    " Illegal nested distribution list: \"%s\" ",
    "",
    "",
};

// The formatted catalogue message: 255 characters and the terminator.
constexpr size_t kMessageBuffer = 256;

// The BIOS timer runs at about 18.2 ticks a second: 0.91 ticks are one
// twentieth of a second.
constexpr uint16_t kShortestDelay = 2;
constexpr uint16_t kLongDelay = 720;  // from here on divide first

int print_hook(const char* name) { return std::printf("%s: Should not happen\n", name); }

}  // namespace

const char* catalogue_text(int index) {
  if (index < 0 || index >= kCatalogueSize) index = 0;
  return kCatalogue[index];
}

namespace {
void (*g_before_print)() = nullptr;

// Runs the work set to come before any line, once for this line.
void before_print() {
  void (*work)() = g_before_print;
  if (work != nullptr) work();
}
}  // namespace

void set_before_print(void (*work)()) { g_before_print = work; }

void print_line(const char* format, ...) {
  before_print();
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::putchar('\n');
}

void print_catalogue_message(int /*unused1*/, int /*unused2*/, int index, ...) {
  before_print();
  char buffer[kMessageBuffer];
  va_list arguments;
  va_start(arguments, index);
  // The catalogue texts take their arguments at run time; each caller hands
  // the arguments its entry asks for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::vsnprintf(buffer, sizeof buffer, catalogue_text(index), arguments) < 0) buffer[0] = 0;
#pragma GCC diagnostic pop
  va_end(arguments);
  std::printf("    %s\n", buffer);
}

uint32_t delay_ticks(uint16_t n) {
  if (n < kShortestDelay) n = kShortestDelay;
  // In this order the product stays within 16 bits, as the timer count must.
  if (n < kLongDelay) return static_cast<uint32_t>(n) * 91 / 100;
  return static_cast<uint32_t>(n / 100) * 91;
}

void delay(uint16_t n) {
  const uint32_t ticks = delay_ticks(n);
  // The wait arms a counter of ticks - 1 and returns once that many timer
  // interrupts have come, so it lasts between ticks - 1 and ticks periods and
  // the shortest delay (one tick) returns at once. On the real clock the
  // layer waits whole periods from now, so it is handed ticks - 1: the
  // shortest wait that the counter allows. The simulated clock stands for
  // the time that passes on the workstation, and is moved on by the ticks
  // the delay counts (delay 21: 19 ticks, about 1.044 s), the longest wait
  // the counter allows; either way the caller returns at once.
  if (dos::clock_is_simulated()) {
    dos::wait_ticks(ticks);
  } else if (ticks > 1) {
    dos::wait_ticks(ticks - 1);
  }
}

int PutConfirm(int, int, const char*, const char*) { return print_hook("PutConfirm"); }

void PutError(const char*) { print_hook("PutError"); }

void FoopError(int, int, int, const char*) { print_hook("FoopError"); }

int FoopGets(int, int, const char*, char*, const char*, const char*) {
  return print_hook("FoopGets");
}

void N_hide() { print_hook("N_hide"); }

}  // namespace vorlick
