// identifier.h: message identifiers, their text form, and new identifiers
// from the file server's clock.
//
// An identifier is 8 bytes: a signed 32-bit time (seconds since 1970 UTC),
// a type byte (1 message, 2 conversation) and a 24-bit host number, all
// little-endian. Its text is 16 upper-case hexadecimal digits. New
// identifiers read the mail server's clock under lock slot 1 and pause about
// a second before releasing it, so the workstations of one host never make
// two identifiers of the same second; within a run, times strictly increase,
// and across runs too: the last time is kept in a hidden record beside the
// lock file, read and written under that lock.
//
// Relies on the host locks, the NetWare shell's server clock and preferred
// connection, the mail drive's connection, the zone offset, the delay
// routine, and its own copy of the installation code, which run control
// hands down at start-up. An unreadable text reads as the zero identifier.
// The record is written only as the run's own file; when it may not be
// written a spare beside it is, and when neither may be the run ends (52)
// at its first identifier from the clock, with a line on standard error.
#pragma once

#include <cstdint>

namespace vorlick {

struct MessageIdentifier {
  uint8_t bytes[8] = {};  // time (4), type (1), host number (3)
};

inline constexpr uint8_t kMessageIdentifierType = 1;
inline constexpr uint8_t kConversationIdentifierType = 2;
// Characters of the text form, and the room it needs with its terminator.
inline constexpr int kIdentifierTextLength = 16;
inline constexpr int kIdentifierTextSize = 17;
// The pause under the identifier lock, in twentieths of a second.
inline constexpr uint16_t kIdentifierDelay = 21;

// A new identifier of `type`. With `base_time` other than 0 it takes that
// time; with 0 the time comes from the file server's clock, and is made
// later than the last such time of this run.
[[nodiscard]] MessageIdentifier new_identifier(uint8_t type, int32_t base_time);

// The 16-digit text of `id` into `text` (kIdentifierTextSize bytes);
// returns `text` (for use in an expression, so not [[nodiscard]]).
char* identifier_text(const MessageIdentifier& id, char* text);

// The identifier that `text` holds (a 16-digit text, possibly in '<' '>'
// after other words), or the zero identifier; null reads as the zero
// identifier.
[[nodiscard]] MessageIdentifier read_identifier(const char* text);

// True when the time is above 0 and the kind (low four bits of the type) is
// at most 4.
[[nodiscard]] bool identifier_valid(const MessageIdentifier& id);

// The parts of an identifier.
[[nodiscard]] int32_t identifier_time(const MessageIdentifier& id);
[[nodiscard]] uint8_t identifier_type(const MessageIdentifier& id);
[[nodiscard]] uint32_t identifier_host(const MessageIdentifier& id);

// Keeps the installation code whose host number new identifiers carry. Run
// control calls it at start-up, once the routing directory's host record is
// read; the code is cut at 10 characters and null counts as empty.
void set_installation_code(const char* installation_code);

// The host number of an installation code: characters 5 to 10, letters 'A'
// to 'P' as hexadecimal digits (low 24 bits kept).
[[nodiscard]] uint32_t host_number(const char* installation_code);

// The file server's clock as a time value: read from the mail server
// through the preferred connection, never at 23:59:58 or later.
[[nodiscard]] int32_t server_clock_time();

// Forgets the last time of this run and closes the time record, so that
// the next identifier reads it again (tests only).
void reset_identifier_clock();

}  // namespace vorlick
