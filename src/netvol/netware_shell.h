// netware_shell.h: the NetWare workstation shell and its file servers, as
// the program calls them.
//
// There is no NetWare on the host, so this emulated shell stands in for the
// extended DOS functions that the program uses. It holds the connection table
// (8 slots), the file server name table, the drive table (connection, flags
// and directory handle per letter), the directory handles of each connection,
// the preferred connection, the lock mode, the end-of-job status and the error
// mode. All of it is filled from the installed station (dos::station()) the
// first time it is asked, and again whenever another station is installed.
// Mapping a drive and deallocating its handle call the DOS layer
// (dos::map_network_drive, dos::unmap_drive), so that DOS paths on that
// letter resolve on the server's volume.
//
// Every operation answers with its NetWare completion code: 0 for success,
// otherwise one of the codes below; nothing throws. A station without the
// shell answers every call as a DOS without the shell would: no connections,
// no mappings, no lock mode service.
#pragma once

#include <cstdint>

namespace vorlick {

inline constexpr int kConnectionSlots = 8;
inline constexpr int kServerNameBuffer = 48;  // name table entries, with terminator
inline constexpr int kVolumeNameBuffer = 16;
inline constexpr int kDriveLetters = 26;

// Completion codes.
inline constexpr int kShellOk = 0x00;
inline constexpr int kVolumeDoesNotExist = 0x98;
inline constexpr int kBadDirectoryHandle = 0x9B;
inline constexpr int kInvalidPath = 0x9C;
inline constexpr int kNoDirectoryHandles = 0x9D;
inline constexpr int kNoSuchSegment = 0xEC;
inline constexpr int kNoSuchProperty = 0xFB;
inline constexpr int kNoSuchObject = 0xFC;
inline constexpr int kServerBinderyLocked = 0xFE;
inline constexpr int kShellFailure = 0xFF;  // no shell, or no server to ask

// Drive flags of Get Directory Handle.
inline constexpr uint8_t kDrivePermanent = 0x01;
inline constexpr uint8_t kDriveTemporary = 0x02;
inline constexpr uint8_t kDriveLocal = 0x80;

// One slot of the connection ID table, as the shell lays it out: bytes 2 to
// 11 are the server's network number and node address.
struct ConnectionSlot {
  uint8_t in_use = 0;  // 0FFh when the slot holds a connection, 0 when free
  uint8_t order_number = 0;
  uint8_t address[10] = {};  // network number (4 bytes), node address (6)
  uint8_t socket[2] = {};
  uint8_t reserved[18] = {};
};
static_assert(sizeof(ConnectionSlot) == 32);

struct ServerDateTime {
  uint8_t year = 0;  // two digits: 80-99 for 1980-1999, 0-79 for 2000-2079
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t weekday = 0;  // 0 = Sunday
};

// True when the station has a NetWare shell.
[[nodiscard]] bool shell_present();

// Get Drive Connection ID Table (EF02h): the connection of each drive letter
// (index 0 = A:), 0 for a drive without a server.
void get_drive_connection_table(uint8_t table[kDriveLetters]);
// Get Directory Handle (E900h) of drive number `drive` (0 = A:): the handle
// and the flags (kDrivePermanent, kDriveTemporary, kDriveLocal; 0 = not in
// use). A drive number outside 0..25 reads as not in use.
void get_directory_handle(int drive, uint8_t* handle, uint8_t* flags);

// Get / Set Preferred Connection ID (F001h / F000h). 0 means none; Set with
// a connection that is not in use (or 0) clears the preference.
[[nodiscard]] int get_preferred_connection();
void set_preferred_connection(int connection);
// Get Default Connection ID (F002h): the connection server calls go to: the
// preferred one, else the connection of the current drive, else the
// station's default server; 0 when there is none.
[[nodiscard]] int get_default_connection();

// Get File Server Name Table (EF04h): entry n - 1 names connection n; empty
// for a free slot.
void get_server_name_table(char names[kConnectionSlots][kServerNameBuffer]);
// Get Connection ID Table (EF03h).
void get_connection_table(ConnectionSlot slots[kConnectionSlots]);

// Allocate Permanent Directory Handle (E2h, 12h) on the default connection's
// server: `path` is VOLUME:DIR (names separated by '\' or '/'), relative to
// `source_handle` (0: the path names its volume). On success the drive
// letter's root is the volume's root, the directory is its current directory
// (when it fits DOS's 63 characters), and *handle (may be null) receives the
// new handle.
// kVolumeDoesNotExist, kInvalidPath (directory missing, or no volume named),
// kNoDirectoryHandles, kBadDirectoryHandle, kShellFailure (no shell, no
// server, or a letter that is a local drive).
[[nodiscard]] int allocate_permanent_directory_handle(int source_handle, char drive_letter,
                                                      const char* path, uint8_t* handle);
// Deallocate Directory Handle (E2h, 14h) on the default connection's server:
// the drive that the handle mapped is given back (not in use again).
[[nodiscard]] int deallocate_directory_handle(int handle);
// Get Volume Info With Handle (E2h, 15h): the name of the volume that the
// handle lies on, zero-terminated in 16 bytes.
[[nodiscard]] int get_volume_info_with_handle(int handle, char volume_name[kVolumeNameBuffer]);

// Read Property Value (E3h, 3Dh), asked of the default connection's server.
// Only the "NET_ADDRESS" property of file server objects (type 4) exists:
// the first 10 bytes of `value` (128 bytes) are the server's network number
// and node address. Any server the station describes answers, attached or
// not; kNoSuchObject for others, kNoSuchProperty, kNoSuchSegment.
[[nodiscard]] int read_property_value(uint16_t object_type, const char* object_name, int segment,
                                      const char* property_name, uint8_t value[128],
                                      uint8_t* more_segments, uint8_t* property_flags);

// Get File Server Date And Time (E7h) of the default connection's server: the
// station's clock plus its server offset. kShellFailure when no server
// answers; the reply then holds the workstation's own clock, so a caller
// that takes either clock may drop the result.
int get_server_date_time(ServerDateTime* reply);

// Get / Set Lock Mode (C6h): mode 0 or 1 sets it, 2 only asks; the answer is
// the mode now in force. Without a shell there is no such service and the
// answer is kShellFailure.
int lock_mode(int mode);
// Set End Of Job Status (BBh): returns the previous status.
int set_end_of_job_status(int status);
// Set Error Mode (DDh): returns the previous mode.
int set_error_mode(int mode);
// (These three answer with the setting before or after the call, which a
// caller that only sets may drop.)

// Starts the shell afresh from the installed station, dropping every change
// the program made (tests; the shell also does it by itself whenever another
// station is installed).
void restart_shell();

}  // namespace vorlick
