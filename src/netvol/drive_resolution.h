// drive_resolution.h: mapping the mail system's tree on the file server to a
// free drive letter, and giving it back.
//
// Start-up hands in the "RZ" location (a network path SERVER/VOLUME:DIR or
// VOLUME:DIR, or a path on a drive mapped to a server); the first free letter
// from I: to Z: is mapped to it through the NetWare shell (netware_shell.h)
// and the mail root "X:\DIR\" is returned. The mail drive's server becomes
// the preferred connection until the release, which unmaps the letter and
// restores the preferred connection in force before.
//
// Failures: the start-up mode answers absent (null); the other operations
// answer 0 or a nonzero code (a NetWare completion code, a DOS error code,
// or the codes below).
#pragma once

#include <cstdint>

namespace vorlick {

// Working buffers, terminator included.
inline constexpr int kServerBuffer = 50;
inline constexpr int kVolumeBuffer = 16;
inline constexpr int kDirectoryBuffer = 256;
inline constexpr int kNetworkPathBuffer = 256;
// The location text is cut to this many characters.
inline constexpr int kLocationLength = 76;
// The longest mail root, in characters.
inline constexpr int kMailRootLength = 79;

// Codes of find_server_connection.
inline constexpr int kNotAttached = 0xF8;
inline constexpr int kNoServerAddress = 0xFC;

enum class VolumeMode { kRelease = 0, kStartUp = 1 };

// Start-up mode: maps the location `text` ("SYS:" when null) to the first
// free drive letter from I: to Z: and returns the mail root ("I:\",
// "J:\NOB\") in a new pool block owned by the caller; null when the location
// cannot be mapped (no shell, a local drive, no free letter, a server not
// attached, a volume or directory that does not exist, a mail root over 79
// characters, no memory).
// Release mode: gives the mapped drive back, restores the preferred
// connection, and releases `text` (the mail root start-up returned; null
// does nothing at all). Returns null.
[[nodiscard]] char* mail_root_volume(VolumeMode mode, char* text);

// The drive letter that start-up mapped, 0 when none is mapped.
[[nodiscard]] char mail_drive_letter();
// The connection ID (1 to 8) of the mail drive's server; -1 until start-up
// mapped the drive and again after the release.
[[nodiscard]] int16_t mail_server_connection();

// Given a text X:..., writes into `output` (kNetworkPathBuffer bytes) the
// network path SERVER/VOLUME:DIR of a drive that has a server, or a copy of
// the text for a drive without one. 0, or -1 when the location of the
// server-mapped drive cannot be read (or would not fit).
[[nodiscard]] int to_network_path(char* output, const char* text);

// Splits X:REST on a server-mapped drive X into the server name
// (kServerBuffer bytes), the volume name (kVolumeBuffer) and the directory
// (kDirectoryBuffer, names separated by '/'), all upper case. A relative
// REST is taken from the drive's current directory ("." and ".." resolved).
// 0, or the failing call's nonzero code.
[[nodiscard]] int split_drive_path(const char* path, char* server, char* volume, char* directory);

// Maps drive number `drive` (0 = A:) to a network path SERVER/VOLUME:DIR or
// VOLUME:DIR (default server) with a permanent directory handle. 0, or a
// nonzero code: that of find_server_connection or of the allocation;
// kInvalidPath for a path on a drive without a server.
[[nodiscard]] int map_drive(int drive, const char* network_path);

// The connection of the attached server named `server`: 0 with *connection
// set, or kNotAttached, kNoServerAddress, or kServerBinderyLocked.
[[nodiscard]] int find_server_connection(const char* server, int* connection);

}  // namespace vorlick
