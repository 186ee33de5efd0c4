// messages.cc: the message catalogue, the line printers, the console hooks
// and the delay routine.
//
// Prints to standard output, and the operator's lines to standard error;
// waits through the DOS layer's timer (dos::wait_ticks), and times the
// waits for other workstations on the host's monotonic clock, which also
// tells whether a signal asked the run to stop (dos::break_signal).
// Nothing here fails: an index outside the catalogue reads as entry 0 and
// an overlong formatted message is cut at 255 characters.
#include "util/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dos/breaks.h"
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

namespace {

// The held texts in order, each with its owner; a closed text takes no more.
struct HeldText {
  int owner = 0;
  bool closed = false;
  std::string text;
};

struct HeldLines {
  bool on = false;
  int owner = 0;
  std::vector<HeldText> texts;
};

HeldLines& held() {
  static HeldLines lines;
  return lines;
}

// The current owner's open text, made at the end when it has none.
std::string& owner_text() {
  HeldLines& h = held();
  for (auto it = h.texts.rbegin(); it != h.texts.rend(); ++it) {
    if (it->owner == h.owner && !it->closed) return it->text;
  }
  h.texts.push_back(HeldText{h.owner, false, std::string()});
  return h.texts.back().text;
}

void emit_v(const char* format, va_list arguments) {
  if (!held().on) {
    std::vprintf(format, arguments);
    return;
  }
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return;
  std::string& text = owner_text();
  size_t at = text.size();
  text.resize(at + static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data() + at, static_cast<size_t>(length) + 1, format, arguments);
  text.resize(at + static_cast<size_t>(length));
}

void emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void emit(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  emit_v(format, arguments);
  va_end(arguments);
}

}  // namespace

void hold_lines(bool on) {
  if (!on) release_held_lines();
  held().on = on;
}

bool lines_held() { return held().on; }

void set_line_owner(int owner) { held().owner = owner; }

int line_owner() { return held().owner; }

void close_line_owner(int owner) {
  for (HeldText& text : held().texts) {
    if (text.owner == owner) text.closed = true;
  }
}

void release_held_lines() {
  HeldLines& h = held();
  for (const HeldText& text : h.texts) std::fputs(text.text.c_str(), stdout);
  h.texts.clear();
}

void release_held_lines_before(int owner) {
  HeldLines& h = held();
  size_t kept = 0;
  // Owners are told in order, so the texts to print are the first ones.
  while (kept < h.texts.size() && h.texts[kept].owner < owner) {
    std::fputs(h.texts[kept].text.c_str(), stdout);
    ++kept;
  }
  h.texts.erase(h.texts.begin(), h.texts.begin() + static_cast<std::ptrdiff_t>(kept));
}

void reset_held_lines() { held() = HeldLines{}; }

void print_text(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  emit_v(format, arguments);
  va_end(arguments);
}

void print_line(const char* format, ...) {
  before_print();
  va_list arguments;
  va_start(arguments, format);
  emit_v(format, arguments);
  va_end(arguments);
  emit("\n");
}

const char* recipient_reason_text(int reason) {
  switch (reason) {
    case 0:
      return "served";
    case 19:
      return "Admin at the host's alias";
    case 52:
      return "no parcel folder";
    case 53:
      return "no mailbox folder";
    case 101:
      return "unknown user";
    case 105:
      return "attachment not copied";
    case 130:
      return "copy not written";
    case 131:
      return "parcel not created";
    default:
      return "no known meaning";
  }
}

void print_refusal(const char* message, const char* recipient, int reason, const char* detail) {
  bool named = message != nullptr && message[0] != '\0';
  bool detailed = detail != nullptr && detail[0] != '\0';
  std::fprintf(stderr, "vorlick: %s%s%s not served: reason %d (%s)%s%s\n", named ? message : "",
               named ? ": " : "", recipient != nullptr ? recipient : "", reason,
               recipient_reason_text(reason), detailed ? ": " : "", detailed ? detail : "");
}

void print_alias_queued(const char* message, const char* recipient, const char* alias,
                        const char* queue) {
  bool named = message != nullptr && message[0] != '\0';
  std::fprintf(stderr,
               "vorlick: %s%s%s is no user of this host: queued for the host's alias %s in %s; "
               "check the name with vorlick-netdir query\n",
               named ? message : "", named ? ": " : "", recipient != nullptr ? recipient : "",
               alias != nullptr ? alias : "", queue != nullptr ? queue : "");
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
  emit("    %s\n", buffer);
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

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;
constexpr uint32_t kLongestBoundSeconds = 86400;
// One timer tick of the host's time, rounded up: the real part of a step on
// the simulated clock.
constexpr uint32_t kHostTickMilliseconds = 55;

// The bound that VORLICK_LOCK_WAIT_SECONDS sets, or kWaitBoundSeconds when
// it is unset or no whole number from 1 to 86400.
uint32_t wait_bound_seconds() {
  const char* text = dos::get_environment(kWaitBoundVariable);
  if (text == nullptr || text[0] == '\0') return kWaitBoundSeconds;
  uint32_t seconds = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kWaitBoundSeconds;
    seconds = seconds * 10 + static_cast<uint32_t>(*c - '0');
    if (seconds > kLongestBoundSeconds) return kWaitBoundSeconds;
  }
  return seconds == 0 ? kWaitBoundSeconds : seconds;
}

}  // namespace

SharedWait begin_shared_wait() {
  SharedWait wait;
  wait.started_ns = dos::host_monotonic_ns();
  const uint32_t bound = wait_bound_seconds();
  wait.bound_ns = uint64_t{bound} * kNanosecondsPerSecond;
  // Whole seconds, at least one: the line says how long it has waited.
  uint32_t tell = bound / 2 < kWaitTellSeconds ? bound / 2 : kWaitTellSeconds;
  if (tell == 0) tell = 1;
  wait.tell_after_ns = uint64_t{tell} * kNanosecondsPerSecond;
  return wait;
}

WaitTurn shared_wait_turn(SharedWait* wait) {
  if (dos::break_signal() != 0) return WaitTurn::kStop;
  const uint64_t lasted = dos::host_monotonic_ns() - wait->started_ns;
  // Told before it is given up, even when one step took it past both.
  if (!wait->told && lasted >= wait->tell_after_ns) {
    wait->told = true;
    return WaitTurn::kTell;
  }
  if (lasted >= wait->bound_ns) return WaitTurn::kGiveUp;
  return WaitTurn::kGoOn;
}

void shared_wait_step(uint16_t n) {
  delay(n);
  if (dos::clock_is_simulated()) dos::host_pause(kHostTickMilliseconds);
}

void print_wait_told(const SharedWait& wait, const char* what) {
  std::fprintf(stderr, "vorlick: still waiting after %u s for %s; the run gives up after %u s\n",
               static_cast<uint32_t>(wait.tell_after_ns / kNanosecondsPerSecond), what,
               static_cast<uint32_t>(wait.bound_ns / kNanosecondsPerSecond));
}

void print_wait_given_up(const SharedWait& wait, const char* what) {
  std::fprintf(stderr,
               "vorlick: gave up waiting for %s after %u s; the run ends, and the message files "
               "not finished wait for the next run\n",
               what, static_cast<uint32_t>(wait.bound_ns / kNanosecondsPerSecond));
}

void print_wait_stopped(const char* what) {
  std::fprintf(stderr,
               "vorlick: %s: stopped while waiting for %s; the message files not finished wait "
               "for the next run\n",
               dos::break_signal_name(dos::break_signal()), what);
}

int PutConfirm(int, int, const char*, const char*) { return print_hook("PutConfirm"); }

void PutError(const char*) { print_hook("PutError"); }

void FoopError(int, int, int, const char*) { print_hook("FoopError"); }

int FoopGets(int, int, const char*, char*, const char*, const char*) {
  return print_hook("FoopGets");
}

void N_hide() { print_hook("N_hide"); }

}  // namespace vorlick
