// drive_resolution.cc: the mail root on the file server, mapped to a free
// drive letter at start-up and given back at the end of the run.
//
// Relies on the NetWare shell (netware_shell.h) for connections, mappings and
// volumes, on the DOS layer for a drive's current directory, and on the
// memory pool for the mail root text. Start-up failures answer absent; the
// helpers answer 0 or the failing call's code. Every helper that changes the
// preferred connection puts it back before it returns.
#include "netvol/drive_resolution.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/text.h"
#include "netvol/netware_shell.h"

namespace vorlick {
namespace {

constexpr char kDefaultLocation[] = "SYS:";
constexpr int kServerNameLength = kServerBuffer - 3;  // 47 characters

// The drive that start-up mapped and the connections it changed.
struct MailVolume {
  char drive_letter = 0;
  int16_t server_connection = -1;
  int saved_preferred = 0;
};

MailVolume g_volume;

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upper_ascii_text(char* text) {
  for (; *text != '\0'; ++text) *text = upper_ascii(*text);
}

int drive_connection(int drive) {
  if (drive < 0 || drive >= kDriveLetters) return 0;
  uint8_t table[kDriveLetters];
  get_drive_connection_table(table);
  return table[drive];
}

// Appends `c` to the text of `length` characters in `buffer` of `size`
// bytes; false when it does not fit.
bool append_char(char* buffer, size_t size, size_t* length, char c) {
  if (*length + 1 >= size) return false;
  buffer[(*length)++] = c;
  buffer[*length] = '\0';
  return true;
}

// Removes the last name written (and its '/'), never the first `floor`
// characters.
void drop_last_name(char* directory, size_t* length, size_t floor) {
  if (*length <= floor) return;
  size_t end = *length;
  if (directory[end - 1] == '/') --end;
  while (end > floor && directory[end - 1] != '/') --end;
  *length = end;
  directory[end] = '\0';
}

// The directory part of a network path: the text after its first ':', '/'
// read as '\', one leading '\' dropped, a '\' at the end when not empty.
bool directory_part(const char* network_path, char* part, size_t size) {
  part[0] = '\0';
  const char* colon = std::strchr(network_path, ':');
  if (colon == nullptr) return true;
  const char* rest = colon + 1;
  if (*rest == '\\' || *rest == '/') ++rest;
  size_t length = 0;
  for (; *rest != '\0'; ++rest) {
    if (!append_char(part, size, &length, *rest == '/' ? '\\' : *rest)) return false;
  }
  if (length > 0 && part[length - 1] != '\\') return append_char(part, size, &length, '\\');
  return true;
}

char* start_up(const char* text) {
  char location[kLocationLength + 1];
  copy_bounded(location, text != nullptr ? text : kDefaultLocation, sizeof location);

  char network_path[kNetworkPathBuffer];
  if (has_drive_letter(location)) {
    location[0] = upper_ascii(location[0]);
    if (to_network_path(network_path, location) == -1) return nullptr;
  } else {
    copy_bounded(network_path, location, sizeof network_path);
  }

  char directory[kDirectoryBuffer];
  if (!directory_part(network_path, directory, sizeof directory)) return nullptr;

  char letter = 0;
  for (char candidate = 'I'; candidate <= 'Z'; ++candidate) {
    uint8_t handle = 0, flags = 0;
    get_directory_handle(candidate - 'A', &handle, &flags);
    if (flags == 0) {
      letter = candidate;
      break;
    }
  }
  if (letter == 0) return nullptr;

  // The mail root is made before the mapping, so that a mail root that is too
  // long or finds no memory leaves the workstation as it was.
  char root[kMailRootLength + 2];
  int written = std::snprintf(root, sizeof root, "%c:\\%s", letter, directory);
  if (written < 0 || written > kMailRootLength) return nullptr;
  char* mail_root = pool_copy_text(root);
  if (mail_root == nullptr) return nullptr;

  if (map_drive(letter - 'A', network_path) != 0) {
    pool_release(mail_root);
    return nullptr;
  }
  g_volume.drive_letter = letter;
  g_volume.saved_preferred = get_preferred_connection();
  g_volume.server_connection = static_cast<int16_t>(drive_connection(letter - 'A'));
  set_preferred_connection(g_volume.server_connection);
  return mail_root;
}

void release(char* text) {
  if (text == nullptr) return;
  if (g_volume.drive_letter != 0) {
    set_preferred_connection(g_volume.server_connection);
    uint8_t handle = 0, flags = 0;
    get_directory_handle(g_volume.drive_letter - 'A', &handle, &flags);
    // (void): the drive is given back at the end of the run; a handle the
    // shell will not free is left to it.
    (void)deallocate_directory_handle(handle);
    set_preferred_connection(g_volume.saved_preferred);
  }
  g_volume = MailVolume{};
  pool_release(text);
}

}  // namespace

char* mail_root_volume(VolumeMode mode, char* text) {
  if (mode == VolumeMode::kStartUp) return start_up(text);
  release(text);
  return nullptr;
}

char mail_drive_letter() { return g_volume.drive_letter; }

int16_t mail_server_connection() { return g_volume.server_connection; }

int to_network_path(char* output, const char* text) {
  int drive = upper_ascii(text[0]) - 'A';
  int connection = drive_connection(drive);
  if (connection == 0) {
    copy_bounded(output, text, kNetworkPathBuffer);
    return 0;
  }
  char server[kServerBuffer], volume[kVolumeBuffer], directory[kDirectoryBuffer];
  int noted = get_preferred_connection();
  set_preferred_connection(connection);
  int result = split_drive_path(text, server, volume, directory);
  set_preferred_connection(noted);
  if (result != 0) return -1;
  for (char* c = directory; *c != '\0'; ++c) {
    if (*c == '/') *c = '\\';
  }
  int written = std::snprintf(output, kNetworkPathBuffer, "%s/%s:%s", server, volume, directory);
  if (written < 0 || written >= kNetworkPathBuffer) {
    output[0] = '\0';
    return -1;
  }
  return 0;
}

int split_drive_path(const char* path, char* server, char* volume, char* directory) {
  server[0] = volume[0] = directory[0] = '\0';
  char letter = upper_ascii(path[0]);
  int drive = letter - 'A';
  int connection = drive_connection(drive);
  int noted = 0;
  if (connection != 0) {
    noted = get_preferred_connection();
    set_preferred_connection(connection);
  }
  auto finish = [&](int code) {
    if (connection != 0) set_preferred_connection(noted);
    return code;
  };

  const char* rest = path + 2;
  bool absolute = *rest == '\\' || *rest == '/';
  if (absolute) ++rest;

  int current = get_default_connection();
  if (current >= 1 && current <= kConnectionSlots) {
    char names[kConnectionSlots][kServerNameBuffer];
    get_server_name_table(names);
    copy_bounded(server, names[current - 1], kServerBuffer);
  }

  uint8_t handle = 0, flags = 0;
  get_directory_handle(drive, &handle, &flags);
  if ((flags & (kDrivePermanent | kDriveTemporary)) == 0) {
    server[0] = '\0';
    volume[0] = letter;
    volume[1] = '\0';
  } else {
    char name[kVolumeNameBuffer];
    int code = get_volume_info_with_handle(handle, name);
    if (code != 0) return finish(code);
    copy_bounded(volume, name, kVolumeBuffer);
  }

  size_t length = 0;
  size_t floor = 0;
  bool fits = true;
  if (volume[0] != '\0' && volume[1] == '\0') {
    fits = append_char(directory, kDirectoryBuffer, &length, '/');
    floor = 1;
  }
  if (absolute) {
    for (; *rest != '\0' && fits; ++rest) {
      fits = append_char(directory, kDirectoryBuffer, &length, *rest == '\\' ? '/' : *rest);
    }
  } else {
    char current_directory[64];
    int error = dos::get_current_directory(letter, current_directory);
    if (error != dos::kOk) return finish(error);
    for (const char* c = current_directory; *c != '\0' && fits; ++c) {
      fits = append_char(directory, kDirectoryBuffer, &length, *c == '\\' ? '/' : *c);
    }
    if (current_directory[0] != '\0' && fits) {
      fits = append_char(directory, kDirectoryBuffer, &length, '/');
    }
    while (*rest != '\0' && fits) {
      const char* end = rest;
      while (*end != '\0' && *end != '/' && *end != '\\') ++end;
      size_t name_length = static_cast<size_t>(end - rest);
      bool separator = *end != '\0';
      if (name_length == 1 && rest[0] == '.') {
        // the current directory: nothing to write
      } else if (name_length == 2 && rest[0] == '.' && rest[1] == '.') {
        drop_last_name(directory, &length, floor);
      } else if (name_length > 0) {
        for (const char* c = rest; c < end && fits; ++c) {
          fits = append_char(directory, kDirectoryBuffer, &length, *c);
        }
        if (separator && fits) fits = append_char(directory, kDirectoryBuffer, &length, '/');
      }
      rest = separator ? end + 1 : end;
    }
  }
  if (!fits) {
    directory[0] = '\0';
    return finish(kInvalidPath);
  }
  upper_ascii_text(server);
  upper_ascii_text(volume);
  upper_ascii_text(directory);
  return finish(0);
}

int map_drive(int drive, const char* network_path) {
  if (drive < 0 || drive >= kDriveLetters) return kShellFailure;
  const char* rest = network_path;
  char server[kServerBuffer] = {};
  bool has_server = false;
  const char* colon = std::strchr(network_path, ':');
  if (colon != nullptr) {
    const char* separator = network_path;
    while (separator < colon && *separator != '/' && *separator != '\\') ++separator;
    if (separator < colon) {
      size_t length = static_cast<size_t>(separator - network_path);
      if (length > static_cast<size_t>(kServerNameLength)) return kNoServerAddress;
      std::memcpy(server, network_path, length);
      server[length] = '\0';
      has_server = true;
      rest = separator + 1;
    }
  }
  // A path on a drive without a server (see to_network_path) is no network
  // location: "RZ" may not name a local disk.
  if (has_drive_letter(rest)) return kInvalidPath;

  int connection = 0;
  if (has_server) {
    int code = find_server_connection(server, &connection);
    if (code != 0) return code;
  }
  int noted = get_preferred_connection();
  if (connection != 0) set_preferred_connection(connection);
  int code = allocate_permanent_directory_handle(0, static_cast<char>('A' + drive), rest, nullptr);
  set_preferred_connection(noted);
  return code;
}

int find_server_connection(const char* server, int* connection) {
  uint8_t value[128];
  uint8_t more = 0, flags = 0;
  int code = read_property_value(4, server, 1, "NET_ADDRESS", value, &more, &flags);
  if (code == kServerBinderyLocked) return code;
  if (code != 0) return kNoServerAddress;
  ConnectionSlot slots[kConnectionSlots];
  get_connection_table(slots);
  for (int slot = 1; slot <= kConnectionSlots; ++slot) {
    const ConnectionSlot& entry = slots[slot - 1];
    if (entry.in_use != 0 && std::memcmp(entry.address, value, 10) == 0) {
      *connection = slot;
      return 0;
    }
  }
  return kNotAttached;
}

}  // namespace vorlick
