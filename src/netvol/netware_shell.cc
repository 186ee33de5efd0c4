// netware_shell.cc: the emulated NetWare workstation shell.
//
// Relies on the installed station (dos/station.h) for the servers, their
// volumes, connections and addresses, the drives mapped at start and the
// clock, and on the DOS layer to make a mapped letter resolve on its volume.
// The shell's tables are fixed arrays, filled afresh whenever another station
// is installed. Calls answer with NetWare completion codes; nothing throws.
#include "netvol/netware_shell.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "dos/dos.h"
#include "dos/station.h"

namespace vorlick {
namespace {

// The limit is shared: once 64 entries are in use, whatever the connection, new_handle gives 0 and
// an allocation ends in kNoDirectoryHandles.
constexpr int kHandles = 64;  // directory handles of all connections together
constexpr int kPathBuffer = 256;
// Terminator included, so a directory of up to 63 characters passes the strlen test in
// allocate_permanent_directory_handle.
constexpr size_t kDosCurrentDirectory = 64;
constexpr uint8_t kInUse = 0xFF;
constexpr uint8_t kFileServerObject = 4;
// The NCP socket of a file server, carried after its address.
constexpr uint8_t kServerSocket[2] = {0x04, 0x51};

// A handle is identified by connection and number together, since two connections may each have a
// handle 1. Entries are reused once in_use is cleared; the old volume and directory texts stay
// until new_handle overwrites them.
struct DirectoryHandle {
  bool in_use = false;
  uint8_t connection = 0;
  uint8_t number = 0;
  char volume[kVolumeNameBuffer] = {};
  char directory[kPathBuffer] = {};  // on the volume, names separated by '\'
};

// An entry with flags 0 is a letter not in use. A local drive carries kDriveLocal with connection
// and handle 0; a mapped one names the DirectoryHandle it owns through connection and handle.
struct DriveEntry {
  uint8_t connection = 0;
  uint8_t flags = 0;
  uint8_t handle = 0;
};

// The default member values describe a workstation without a shell, which is why start_from may
// stop early when the station has none. Connections are numbered from 1, so connection n lives at
// index n - 1 of slots, names and server_of_slot, and 0 in preferred or primary means none.
struct Shell {
  bool started = false;
  size_t station_mark = 0;
  bool present = false;
  ConnectionSlot slots[kConnectionSlots] = {};
  char names[kConnectionSlots][kServerNameBuffer] = {};
  int server_of_slot[kConnectionSlots] = {};  // index into station().servers, -1 free
  DriveEntry drives[kDriveLetters] = {};
  DirectoryHandle handles[kHandles] = {};
  int preferred = 0;
  int primary = 0;  // the station's default server
  int lock_mode = 0;
  int end_of_job = 1;
  int error_mode = 0;
};

// The single instance. The helpers below read it directly and count on a public operation having
// called shell() first; references to it stay valid over a restart, because start_from assigns
// into the same object.
Shell g_shell;

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII letters are folded; any other byte must match exactly. The lengths are compared
// first, so a name never matches a longer one that begins with it.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  }
  return true;
}

// Cuts to size - 1 characters and zeroes the rest, so the result is terminated and the whole
// buffer can be copied with memcpy without stale bytes. A 20-character name in a 16-byte buffer
// keeps 15. The size must be at least 1.
void copy_cut(char* destination, std::string_view source, size_t size) {
  size_t n = source.size() < size - 1 ? source.size() : size - 1;
  std::memcpy(destination, source.data(), n);
  std::memset(destination + n, 0, size - n);
}

// A mark of the station's content, so that installing another station is
// noticed: the shell then starts afresh, as a rebooted workstation would.
size_t station_mark(const dos::Station& station) {
  // The server offset is left out on purpose of the tables: get_server_date_time reads it from the
  // station at each call, so a change to it needs no restart.
  size_t mark = 0;
  // Multiplying before the XOR makes the order count: 5 then 7 gives 5000008, while 7 then 5 gives
  // 7000016.
  auto mix = [&mark](size_t value) { mark = mark * 1000003u ^ value; };
  std::hash<std::string_view> text;
  mix(text(station.source));
  mix(station.shell ? 1 : 2);
  for (const dos::DriveSpec& drive : station.drives) {
    mix(static_cast<size_t>(drive.letter));
    mix(text(drive.host_path));
  }
  for (const dos::ServerSpec& server : station.servers) {
    mix(text(server.name));
    mix(static_cast<size_t>(server.connection));
    mix(server.is_default ? 3 : 4);
    mix(server.preferred ? 5 : 6);
    for (uint8_t byte : server.address) mix(byte);
    for (const dos::VolumeSpec& volume : server.volumes) {
      mix(text(volume.name));
      mix(text(volume.host_path));
    }
  }
  for (const dos::MapSpec& map : station.maps) {
    mix(static_cast<size_t>(map.letter));
    mix(text(map.server));
    mix(text(map.volume));
  }
  return mark;
}

// Takes the first free table entry and the lowest number not used on this connection, and returns
// that number; 0 means no handle could be made. With numbers 1 and 3 taken on the connection, the
// new handle is 2. Nothing is changed on failure, and the caller ties the handle to a drive
// itself.
int new_handle(int connection, const char* volume, const char* directory) {
  bool taken[256] = {};
  int free_entry = -1;
  for (int i = 0; i < kHandles; ++i) {
    const DirectoryHandle& handle = g_shell.handles[i];
    if (handle.in_use && handle.connection == connection) taken[handle.number] = true;
    if (!handle.in_use && free_entry < 0) free_entry = i;
  }
  if (free_entry < 0) return 0;
  int number = 1;
  while (number < 256 && taken[number]) ++number;
  if (number == 256) return 0;
  DirectoryHandle& handle = g_shell.handles[free_entry];
  handle.in_use = true;
  handle.connection = static_cast<uint8_t>(connection);
  handle.number = static_cast<uint8_t>(number);
  copy_cut(handle.volume, volume, sizeof handle.volume);
  copy_cut(handle.directory, directory, sizeof handle.directory);
  return number;
}

// Number 0 is the mark for "no handle", so it finds nothing. The pointer leads into the shell's
// table and is good until the entry is released or the shell restarts.
DirectoryHandle* find_handle(int connection, int number) {
  if (connection == 0 || number == 0) return nullptr;
  for (DirectoryHandle& handle : g_shell.handles) {
    if (handle.in_use && handle.connection == connection && handle.number == number) {
      return &handle;
    }
  }
  return nullptr;
}

// Rebuilds the tables in a fixed order: servers into slots, then local drives, then mapped drives.
// It records the mappings without asking the DOS layer to make them.
void start_from(const dos::Station& station) {
  g_shell = Shell{};
  g_shell.started = true;
  g_shell.station_mark = station_mark(station);
  g_shell.present = station.shell;
  // Zero would be a valid index, that of the station's first server, so free slots need -1.
  for (int& server : g_shell.server_of_slot) server = -1;
  if (!g_shell.present) return;
  for (size_t i = 0; i < station.servers.size(); ++i) {
    const dos::ServerSpec& server = station.servers[i];
    // A server without a connection from 1 to 8 gets no slot, yet read_property_value still finds
    // it, as it searches the station's own list.
    if (server.connection < 1 || server.connection > kConnectionSlots) continue;
    int slot = server.connection - 1;
    g_shell.slots[slot].in_use = kInUse;
    g_shell.slots[slot].order_number = static_cast<uint8_t>(server.connection);
    std::memcpy(g_shell.slots[slot].address, server.address.data(), 10);
    std::memcpy(g_shell.slots[slot].socket, kServerSocket, 2);
    copy_cut(g_shell.names[slot], server.name, kServerNameBuffer);
    g_shell.server_of_slot[slot] = static_cast<int>(i);
    // If several servers carry the mark, the last one listed wins; the same holds for the
    // preferred one.
    if (server.is_default) g_shell.primary = server.connection;
    if (server.preferred) g_shell.preferred = server.connection;
  }
  for (const dos::DriveSpec& drive : station.drives) {
    char letter = upper_ascii(drive.letter);
    if (letter < 'A' || letter > 'Z') continue;
    g_shell.drives[letter - 'A'].flags = kDriveLocal;
  }
  // Maps come after the local drives, so a letter named in both ends up as a network drive.
  for (const dos::MapSpec& map : station.maps) {
    char letter = upper_ascii(map.letter);
    if (letter < 'A' || letter > 'Z') continue;
    for (const dos::ServerSpec& server : station.servers) {
      if (!same_name(server.name, map.server) || server.connection < 1 ||
          server.connection > kConnectionSlots) {
        continue;
      }
      DriveEntry& entry = g_shell.drives[letter - 'A'];
      char volume[kVolumeNameBuffer];
      copy_cut(volume, map.volume, sizeof volume);
      entry.connection = static_cast<uint8_t>(server.connection);
      entry.flags = kDrivePermanent;
      // An empty directory stands for the volume's root.
      entry.handle = static_cast<uint8_t>(new_handle(server.connection, volume, ""));
      break;
    }
  }
}

// True when the DOS layer no longer knows a drive the shell has mapped: the
// same station was installed again, and the workstation started afresh.
bool mappings_lost() {
  for (int i = 0; i < kDriveLetters; ++i) {
    if ((g_shell.drives[i].flags & (kDrivePermanent | kDriveTemporary)) != 0 &&
        !dos::drive_valid(static_cast<char>('A' + i))) {
      return true;
    }
  }
  return false;
}

// The gate of the public operations: they fetch the state here, so a newly installed station is
// noticed at the next call. The mark is computed anew each time. A restart also forgets handles,
// the preferred connection and the modes that were set since.
Shell& shell() {
  const dos::Station& station = dos::station();
  if (!g_shell.started || g_shell.station_mark != station_mark(station) || mappings_lost()) {
    start_from(station);
  }
  return g_shell;
}

bool slot_in_use(int connection) {
  return connection >= 1 && connection <= kConnectionSlots &&
         g_shell.slots[connection - 1].in_use == kInUse;
}

// The index is sound only for the station the tables were filled from, hence shell() must have run
// first. The result points into that station and must not be kept once another is installed.
const dos::ServerSpec* server_of(int connection) {
  if (!slot_in_use(connection)) return nullptr;
  int index = g_shell.server_of_slot[connection - 1];
  if (index < 0) return nullptr;
  return &dos::station().servers[static_cast<size_t>(index)];
}

const dos::VolumeSpec* find_volume(const dos::ServerSpec& server, std::string_view name) {
  for (const dos::VolumeSpec& volume : server.volumes) {
    if (same_name(volume.name, name)) return &volume;
  }
  return nullptr;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day at its end: February 2000 belongs to
  // year 1999. For 2000-02-29 the era is 4, the year of era 399 and the day of era 146096, which
  // gives 584388 + 146096 - 719468 = 11016.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round the era down and
  // keep day_of_era within 0 to 146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // The corrections take out leap days before dividing by 365. On the last day of an era, 146096 -
  // 100 + 4 - 1 = 145999 gives year 399; without the final term 146000 would give 400, a year too
  // many.
  unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  unsigned mp = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2);
}

// The offset is in seconds and goes in before the split into days, so it can carry over midnight,
// month or year: 23:50:00 with an offset of 900 becomes 00:05:00 of the next day.
void fill_date_time(const dos::DateTime& now, int64_t offset, ServerDateTime* reply) {
  int64_t seconds = days_from_civil(now.year, now.month, now.day) * 86400 + now.hour * 3600 +
                    now.minute * 60 + now.second + offset;
  // Rounds down for times before 1970 too: -1 second is day -1 with 86399 seconds, or 23:59:59,
  // rather than a negative time of day 0.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t of_day = seconds - days * 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  reply->year = static_cast<uint8_t>(((year % 100) + 100) % 100);
  reply->month = static_cast<uint8_t>(month);
  reply->day = static_cast<uint8_t>(day);
  reply->hour = static_cast<uint8_t>(of_day / 3600);
  reply->minute = static_cast<uint8_t>(of_day / 60 % 60);
  reply->second = static_cast<uint8_t>(of_day % 60);
  // Adding 7 keeps the remainder positive before 1970: day -1 gives (-1 + 7 + 4) % 7 = 3, a
  // Wednesday.
  reply->weekday = static_cast<uint8_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

// The directory part of VOLUME:DIR or of a relative path: '/' read as '\',
// no separator at either end.
void clean_directory(const char* source, char* directory, size_t size) {
  // Runs of separators shrink to one, so "/NOB//MAIL/" becomes "NOB\MAIL". Text beyond size - 1
  // characters is dropped.
  size_t n = 0;
  while (*source == '\\' || *source == '/') ++source;
  for (; *source != '\0' && n + 1 < size; ++source) {
    char c = *source == '/' ? '\\' : *source;
    if (c == '\\' && n > 0 && directory[n - 1] == '\\') continue;
    directory[n++] = c;
  }
  while (n > 0 && directory[n - 1] == '\\') --n;
  directory[n] = '\0';
}

}  // namespace

bool shell_present() { return shell().present; }

void restart_shell() { start_from(dos::station()); }

// Without a shell the entries were left blank by start_from, so the table comes out as zeros with
// no separate test.
void get_drive_connection_table(uint8_t table[kDriveLetters]) {
  Shell& state = shell();
  for (int i = 0; i < kDriveLetters; ++i) table[i] = state.drives[i].connection;
}

void get_directory_handle(int drive, uint8_t* handle, uint8_t* flags) {
  Shell& state = shell();
  *handle = 0;
  *flags = 0;
  if (!state.present || drive < 0 || drive >= kDriveLetters) return;
  *handle = state.drives[drive].handle;
  *flags = state.drives[drive].flags;
}

int get_preferred_connection() {
  Shell& state = shell();
  return state.present ? state.preferred : 0;
}

void set_preferred_connection(int connection) {
  Shell& state = shell();
  if (!state.present) return;
  // A connection that is not attached clears the preference instead of keeping the former one, and
  // no error is told.
  state.preferred = slot_in_use(connection) ? connection : 0;
}

// Slots are checked again at each step, so the answer is either an attached connection or 0. A
// local current drive has connection 0 and falls through to the default server.
int get_default_connection() {
  Shell& state = shell();
  if (!state.present) return 0;
  if (slot_in_use(state.preferred)) return state.preferred;
  char current = upper_ascii(dos::current_drive());
  if (current >= 'A' && current <= 'Z') {
    int connection = state.drives[current - 'A'].connection;
    if (slot_in_use(connection)) return connection;
  }
  return slot_in_use(state.primary) ? state.primary : 0;
}

void get_server_name_table(char names[kConnectionSlots][kServerNameBuffer]) {
  Shell& state = shell();
  std::memcpy(names, state.names, sizeof state.names);
}

void get_connection_table(ConnectionSlot slots[kConnectionSlots]) {
  Shell& state = shell();
  for (int i = 0; i < kConnectionSlots; ++i) slots[i] = state.slots[i];
}

// Works in stages: settle server, volume and directory, take a handle, map the letter, check the
// directory, and only then write the drive entry. The server is the default connection's, so a
// caller who wants another must make it preferred beforehand.
int allocate_permanent_directory_handle(int source_handle, char drive_letter, const char* path,
                                        uint8_t* handle) {
  Shell& state = shell();
  if (!state.present || path == nullptr) return kShellFailure;
  int connection = get_default_connection();
  const dos::ServerSpec* server = server_of(connection);
  char letter = upper_ascii(drive_letter);
  if (server == nullptr || letter < 'A' || letter > 'Z') return kShellFailure;
  DriveEntry& drive = state.drives[letter - 'A'];
  if (drive.flags & kDriveLocal) return kShellFailure;

  char volume[kVolumeNameBuffer] = {};
  char directory[kPathBuffer] = {};
  const char* colon = std::strchr(path, ':');
  if (colon != nullptr) {
    size_t length = static_cast<size_t>(colon - path);
    // A volume name of 16 characters or more cannot fit the buffer with its terminator, so it is
    // refused rather than cut to a name that might exist.
    if (length == 0 || length >= sizeof volume) return kVolumeDoesNotExist;
    std::memcpy(volume, path, length);
    clean_directory(colon + 1, directory, sizeof directory);
  } else {
    // find_handle gives null for 0 as well, so source_handle is tested first to tell a path that
    // names no volume from a handle that is unknown.
    const DirectoryHandle* source = find_handle(connection, source_handle);
    if (source_handle == 0) return kInvalidPath;
    if (source == nullptr) return kBadDirectoryHandle;
    std::memcpy(volume, source->volume, sizeof volume);
    char joined[kPathBuffer * 2];
    std::snprintf(joined, sizeof joined, "%s\\%s", source->directory, path);
    clean_directory(joined, directory, sizeof directory);
  }
  const dos::VolumeSpec* found = find_volume(*server, volume);
  if (found == nullptr) return kVolumeDoesNotExist;
  // Takes over the station's spelling of the name, which get_volume_info_with_handle later reports
  // whatever case the caller typed.
  copy_cut(volume, found->name, sizeof volume);

  // The letter is given a new mapping; an old one goes once the new one holds.
  DriveEntry old = drive;
  // Taken while the old handle is still in use, so on the same connection the two numbers differ
  // and either can be released alone. Running out at this point leaves the old mapping untouched.
  int number = new_handle(connection, volume, directory);
  if (number == 0) return kNoDirectoryHandles;
  // (void): the old mapping is dropped whatever the layer says; the new one
  // is what counts.
  if (old.flags & (kDrivePermanent | kDriveTemporary)) (void)dos::unmap_drive(letter);
  // The directory becomes the drive's current directory where DOS can hold
  // it (63 characters); a deeper one is reached from the volume's root.
  const char* current = std::strlen(directory) < kDosCurrentDirectory ? directory : "";
  int error = dos::map_network_drive(letter, server->name.c_str(), volume, current);
  if (error == dos::kOk && directory[0] != '\0') {
    // The directory must exist on the volume, as the server would check.
    char dos_path[kPathBuffer + 4];
    // The letter's root is the volume's root, so the full directory is given from there, whether
    // or not it became the current directory.
    std::snprintf(dos_path, sizeof dos_path, "%c:\\%s", letter, directory);
    uint8_t attributes = 0;
    if (dos::get_attributes(dos_path, &attributes) != dos::kOk ||
        (attributes & dos::kAttrDirectory) == 0) {
      (void)dos::unmap_drive(letter);  // (void): the mapping just made; the fault is told
      error = dos::kPathNotFound;
    }
  }
  if (error != dos::kOk) {
    // The entry was made a few lines above and nothing has released it, so the lookup finds it.
    find_handle(connection, number)->in_use = false;
    if (old.flags & (kDrivePermanent | kDriveTemporary)) {
      // The old handle is released only after success, so its volume and directory can still be
      // read here, and the drive entry still holds its former values.
      const DirectoryHandle* previous = find_handle(old.connection, old.handle);
      const dos::ServerSpec* previous_server = server_of(old.connection);
      if (previous != nullptr && previous_server != nullptr) {
        // (void): putting the old mapping back is the best that can be
        // done; the caller is told of the failure that came first.
        (void)dos::map_network_drive(letter, previous_server->name.c_str(), previous->volume,
                                     previous->directory);
      }
    }
    // Only a missing path becomes kInvalidPath; other DOS errors are reported as kShellFailure.
    return error == dos::kPathNotFound || error == dos::kFileNotFound ? kInvalidPath
                                                                      : kShellFailure;
  }
  // A letter that was not in use has no handle to give back.
  if (old.flags & (kDrivePermanent | kDriveTemporary)) {
    DirectoryHandle* previous = find_handle(old.connection, old.handle);
    if (previous != nullptr) previous->in_use = false;
  }
  drive.connection = static_cast<uint8_t>(connection);
  drive.flags = kDrivePermanent;
  drive.handle = static_cast<uint8_t>(number);
  if (handle != nullptr) *handle = static_cast<uint8_t>(number);
  return kShellOk;
}

// The number is looked up on the default connection. A caller must therefore prefer the drive's
// server first; otherwise the answer is kBadDirectoryHandle, or a handle of the same number on
// another server is released.
int deallocate_directory_handle(int handle) {
  Shell& state = shell();
  if (!state.present) return kShellFailure;
  int connection = get_default_connection();
  DirectoryHandle* entry = find_handle(connection, handle);
  if (entry == nullptr) return kBadDirectoryHandle;
  entry->in_use = false;
  for (int i = 0; i < kDriveLetters; ++i) {
    DriveEntry& drive = state.drives[i];
    if (drive.connection == connection && drive.handle == handle &&
        (drive.flags & (kDrivePermanent | kDriveTemporary))) {
      // (void): the shell forgets the drive whatever the layer answers.
      (void)dos::unmap_drive(static_cast<char>('A' + i));
      // Clearing the entry matters beyond tidiness: a letter still flagged here but gone from the
      // DOS layer would make mappings_lost restart the shell at the next call.
      drive = DriveEntry{};
    }
  }
  return kShellOk;
}

int get_volume_info_with_handle(int handle, char volume_name[kVolumeNameBuffer]) {
  Shell& state = shell();
  std::memset(volume_name, 0, kVolumeNameBuffer);
  if (!state.present) return kShellFailure;
  const DirectoryHandle* entry = find_handle(get_default_connection(), handle);
  if (entry == nullptr) return kBadDirectoryHandle;
  std::memcpy(volume_name, entry->volume, kVolumeNameBuffer);
  return kShellOk;
}

// The outputs are cleared before any test, so they hold zeros on failure. An attached server is
// required to ask through, though the answer is taken from the station's description.
int read_property_value(uint16_t object_type, const char* object_name, int segment,
                        const char* property_name, uint8_t value[128], uint8_t* more_segments,
                        uint8_t* property_flags) {
  Shell& state = shell();
  std::memset(value, 0, 128);
  if (more_segments != nullptr) *more_segments = 0;
  if (property_flags != nullptr) *property_flags = 0;
  if (!state.present || server_of(get_default_connection()) == nullptr) return kShellFailure;
  if (object_type != kFileServerObject || object_name == nullptr) return kNoSuchObject;
  const dos::ServerSpec* object = nullptr;
  for (const dos::ServerSpec& server : dos::station().servers) {
    // There is no break, so among servers of the same name the last one listed answers.
    if (same_name(server.name, object_name)) object = &server;
  }
  if (object == nullptr) return kNoSuchObject;
  if (property_name == nullptr || !same_name(property_name, "NET_ADDRESS")) {
    return kNoSuchProperty;
  }
  if (segment != 1) return kNoSuchSegment;
  std::memcpy(value, object->address.data(), 10);
  // The socket follows the 10 address bytes, which makes 12 bytes filled; the other 116 stay zero.
  std::memcpy(value + 10, kServerSocket, 2);
  return kShellOk;
}

int get_server_date_time(ServerDateTime* reply) {
  Shell& state = shell();
  dos::DateTime now;
  dos::get_date_time(&now);
  // Without a server the offset is taken as 0, so the reply is filled in either case and only the
  // code tells the two apart.
  bool answered = state.present && server_of(get_default_connection()) != nullptr;
  fill_date_time(now, answered ? dos::station().server_offset : 0, reply);
  return answered ? kShellOk : kShellFailure;
}

int lock_mode(int mode) {
  Shell& state = shell();
  if (!state.present) return kShellFailure;
  // Any other value, 2 included, leaves the mode as it is and just reads it.
  if (mode == 0 || mode == 1) state.lock_mode = mode;
  return state.lock_mode;
}

// The status is stored unchecked. Without a shell nothing is stored and the answer is
// kShellFailure, the same number as a former status of 255.
int set_end_of_job_status(int status) {
  Shell& state = shell();
  if (!state.present) return kShellFailure;
  int previous = state.end_of_job;
  state.end_of_job = status;
  return previous;
}

int set_error_mode(int mode) {
  Shell& state = shell();
  if (!state.present) return kShellFailure;
  int previous = state.error_mode;
  state.error_mode = mode;
  return previous;
}

}  // namespace vorlick
