// messages.h: the message catalogue, the line printers, the console hooks
// and the delay routine.
//
// Everything prints to standard output. The hooks stand for an interactive
// user interface that an unattended run must never reach; each only says so.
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

// Waits n twentieths of a second, rounded down to whole timer ticks.
void delay(uint16_t n);
// The timer ticks that delay(n) counts.
[[nodiscard]] uint32_t delay_ticks(uint16_t n);

// Console hooks (their arguments are never read).
[[nodiscard]] int PutConfirm(int a, int b, const char* question, const char* argument);
void PutError(const char* text);
void FoopError(int a, int b, int flag, const char* text);
[[nodiscard]] int FoopGets(int a, int b, const char* format, char* answer, const char* prompt,
                           const char* default_answer);
void N_hide();

}  // namespace vorlick
