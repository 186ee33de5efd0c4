// messages.h: the message catalogue, the line printers, the console hooks
// and the delay routine.
//
// The catalogue and the hooks print to standard output; the operator's lines
// (a recipient not served, a name sent to the host's alias) go to standard
// error. The hooks stand for an interactive user interface that an
// unattended run must never reach; each only says so.
#pragma once

#include <cstdint>

namespace vorlick {

inline constexpr int kCatalogueSize = 71;
inline constexpr int kNamesMessageBase = 52;

// The text of a catalogue entry; entry 0 for an index outside 0..70.
[[nodiscard]] const char* catalogue_text(int index);

// Prints the formatted text and a line end.
void print_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats catalogue entry `index` with the arguments (cut at 255 characters)
// and prints four spaces, the result and a line end.
void print_catalogue_message(int unused1, int unused2, int index, ...);

// Work that must come before the next line is printed (null: none), so that
// what is printed keeps the order of what happened: delivery sets it while
// written copies wait to be published together, since a copy that then
// fails says so. The work may print.
void set_before_print(void (*work)());

// Standard output of a verbose run, held back until each message's disposal
// is known, so that messages sealed together keep the lines one by one
// would print, in their order. While lines are held, print_line,
// print_catalogue_message and print_text append to the text of the current
// owner (a message's place in its batch); a line for an earlier owner goes
// with that owner's text, not after the current one's. Off: they print at
// once (as before).
void hold_lines(bool on);
[[nodiscard]] bool lines_held();
// The owner that later text belongs to, and the current one.
void set_line_owner(int owner);
[[nodiscard]] int line_owner();
// The owner's text is complete: a later owner of the same number starts a
// text of its own, after everything held.
void close_line_owner(int owner);
// Prints every held text in order and forgets them; holding goes on.
void release_held_lines();
// The same for the texts before the first of an owner numbered `owner` or
// more (owners then number the messages in their order).
void release_held_lines_before(int owner);
// Forgets every held text unprinted and stops holding (tests).
void reset_held_lines();
// Prints the formatted text as it is (no line end, no work before it),
// held as above.
void print_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The meaning of a recipient's reason number, as reports give it: 0
// "served", 19, 52, 53, 101, 105, 130, 131; "no known meaning" otherwise.
[[nodiscard]] const char* recipient_reason_text(int reason);

// The details of a recipient's refusal (standard error), each filled with
// what its comment names.
// 19: none.
inline constexpr char kAdminAtAliasDetail[] =
    "Admin is addressed at the host's name, not its alias; refused for good";
// 101: the user.
inline constexpr char kUnknownUserDetail[] =
    "the routing directory has no user %s; refused for good";
// 52, 53: the folder, as "DOS path (host path ...)".
inline constexpr char kMissingFolderDetail[] =
    "the folder %s is missing; refused for good; make it, or run vorlick --check --create";
// 105, 130, 131: the folder of the copy or parcel, then the host's reason
// or kShortOfSpaceDetail.
inline constexpr char kPassingDetail[] = "in %s: %s; kept for the next run";
// The free space found and the least a copy needs.
inline constexpr char kShortOfSpaceDetail[] = "%ld bytes free, more than %ld needed";
// A '&' or '+' list whose file could not be read.
inline constexpr char kListUnreadDetail[] =
    "the list file could not be read; its members wait for the next run";

// Standard error, one line: `recipient` of the message file `message` (may
// be empty) was not served for `reason`; `detail` (may be empty) says why
// and where.
void print_refusal(const char* message, const char* recipient, int reason, const char* detail);
// Standard error, one line: `recipient` names no user of this host and is
// queued for the host's alias `alias` in `queue` ("DOS path (host path)").
void print_alias_queued(const char* message, const char* recipient, const char* alias,
                        const char* queue);

// Waits n twentieths of a second, rounded down to whole timer ticks.
void delay(uint16_t n);
// The timer ticks that delay(n) counts.
[[nodiscard]] uint32_t delay_ticks(uint16_t n);

// Waits for what another workstation holds: a lock slot, a shared table.
//
// Such a wait goes in steps (shared_wait_step): delay's pause, and on the
// simulated clock one timer tick of the host's own time besides, since the
// other workstation is a real process that the simulated clock does not
// move; so every step takes real time, and a wait that prints a line a step
// prints at most one per step. The wait is timed on the host's monotonic
// clock, never the workstation's: once it has lasted kWaitTellSeconds it
// says on standard error what it waits for, and after kWaitBoundSeconds it
// gives up (checked after each failed attempt, so a wait may overrun its
// bound by one step). A stop that a signal asked for (dos::break_signal)
// ends it.
//
// Five minutes: the identifier lock is held for about a second a message
// and the routing directory only while it is read, so a wait that long is
// a workstation that hangs or a file that will never open; a scheduled run
// that gave up is started again by the next timer. The environment variable
// VORLICK_LOCK_WAIT_SECONDS (1 to 86400) sets another bound, so that tests
// need not wait minutes; the wait then speaks at half the bound (whole
// seconds, at least one) when that comes sooner.
inline constexpr uint32_t kWaitTellSeconds = 5;
inline constexpr uint32_t kWaitBoundSeconds = 300;
inline constexpr char kWaitBoundVariable[] = "VORLICK_LOCK_WAIT_SECONDS";

struct SharedWait {
  uint64_t started_ns = 0;  // host monotonic clock
  uint64_t tell_after_ns = 0;
  uint64_t bound_ns = 0;
  bool told = false;
};

enum class WaitTurn {
  kGoOn,    // wait another step
  kTell,    // say what is waited for (once), then wait another step
  kGiveUp,  // the bound has passed
  kStop,    // a signal asked the run to stop
};

// A wait that begins now, with the bound in force.
[[nodiscard]] SharedWait begin_shared_wait();
// What the wait is to do after a failed attempt: kStop first, then kTell
// the first time it has lasted long enough (even past the bound, so that a
// wait is always told before it is given up), then kGiveUp, else kGoOn.
[[nodiscard]] WaitTurn shared_wait_turn(SharedWait* wait);
// One step of a wait: delay(n), and on the simulated clock one timer tick
// of the host's time too.
void shared_wait_step(uint16_t n);

// Standard error, one line each; `what` names what is waited for ("slot 1
// (the identifier lock) of the lock file I:\NOB\MAIL\PUBLIC\NOB.LCK (host
// path ...)"). The lines give the whole seconds a wait lasts before it
// tells, and its bound.
void print_wait_told(const SharedWait& wait, const char* what);
void print_wait_given_up(const SharedWait& wait, const char* what);
// With the name of the signal that asked for the stop.
void print_wait_stopped(const char* what);

// Console hooks (their arguments are never read).
[[nodiscard]] int PutConfirm(int a, int b, const char* question, const char* argument);
void PutError(const char* text);
void FoopError(int a, int b, int flag, const char* text);
[[nodiscard]] int FoopGets(int a, int b, const char* format, char* answer, const char* prompt,
                           const char* default_answer);
void N_hide();

}  // namespace vorlick
