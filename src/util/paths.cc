// paths.cc: DOS path names and file names.
//
// Normalisation, directory checks, resolution of a file specification into
// an existing directory and an 8.3 name, reserved device names and the check
// of the post directory pattern. Relies on the DOS layer for the current
// drive and directories, drive validity, attributes and changing directory,
// and on the text routines for case and comparison. Reports by result only,
// but for a lack of file handles, which ends the run; works in the caller's
// buffers and in three fixed result buffers.
#include "util/paths.h"

#include <cstring>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/text.h"

namespace vorlick {
namespace {

// A resolved directory stays under this many characters, as DOS requires.
constexpr size_t kDirectoryLimit = 64;
// The current directory of a drive as the DOS layer gives it.
constexpr size_t kDosDirectory = 64;
constexpr size_t kNameLength = 8;
constexpr size_t kExtensionLength = 3;
constexpr int kPatternResults = 3;
// The longest path whose kind is asked, with its terminator: more than any
// caller's buffer holds.
constexpr size_t kPathKindRoom = 256;

constexpr const char* kReservedDevices[] = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2",
                                            "LPT3", "PRN",  "CON",  "AUX",  "NUL"};
// The devices that a file specification may name before a colon.
constexpr const char* kColonDevices[] = {"COM1", "COM2", "LPT1", "LPT2",
                                         "PRN",  "CON",  "AUX",  "LPT3"};
// Names that a file specification may not have before its dot.
constexpr const char* kRefusedNames[] = {"COM1", "COM2"};

bool ends_with(const char* text, char c) {
  const size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == c;
}

bool has_wildcards(const char* text) { return std::strpbrk(text, "?*") != nullptr; }

// Replaces every occurrence of `from` in `text` by `to` (not longer), again
// and again until none is left.
void replace_all(char* text, const char* from, const char* to) {
  const size_t from_length = std::strlen(from);
  const size_t to_length = std::strlen(to);
  for (char* at = std::strstr(text, from); at != nullptr; at = std::strstr(text, from)) {
    std::memmove(at + to_length, at + from_length, std::strlen(at + from_length) + 1);
    std::memcpy(at, to, to_length);
  }
}

void remove_at(char* text, size_t count) {
  std::memmove(text, text + count, std::strlen(text + count) + 1);
}

// Collapses every run of three or more dots into two.
void shorten_dot_runs(char* text) {
  for (char* at = std::strstr(text, "..."); at != nullptr; at = std::strstr(text, "..."))
    remove_at(at, 1);
}

// Resolves each "..": the name before it goes, and what follows it stays.
// A ".." above the root leaves the drive's root and drops the rest.
void resolve_parents(char* text) {
  for (char* at = std::strstr(text, ".."); at != nullptr; at = std::strstr(text, "..")) {
    const size_t position = static_cast<size_t>(at - text);
    // The backslash before the "..", then the one before the name it undoes.
    size_t cut = position;
    while (cut > 0 && text[cut - 1] != '\\') cut--;
    size_t name_start = cut > 0 ? cut - 1 : 0;
    while (name_start > 0 && text[name_start - 1] != '\\') name_start--;
    if (cut == 0 || name_start == 0) {
      // Above the root: the drive ("X:") and its root.
      if (text[0] != 0 && text[1] == ':') {
        text[2] = '\\';
        text[3] = 0;
      } else {
        text[1] = ':';
        text[2] = '\\';
        text[3] = 0;
      }
      return;
    }
    const char* rest = at + 2;
    if (*rest == '\\') rest++;
    std::memmove(text + name_start, rest, std::strlen(rest) + 1);
  }
}

// Removes the "." names: ".\" where it is a whole name, and a final "\."
// (after the drive's ':' the root's '\' stays).
void remove_current_names(char* text) {
  for (size_t i = 0; text[i] != 0;) {
    const bool name_start = i == 0 || text[i - 1] == '\\' || text[i - 1] == ':';
    if (text[i] == '.' && text[i + 1] == '\\' && name_start) {
      remove_at(text + i, 2);
      continue;
    }
    if (text[i] == '\\' && text[i + 1] == '.' && (text[i + 2] == 0 || text[i + 2] == '\\')) {
      if (i > 0 && text[i - 1] == ':')
        remove_at(text + i + 1, 1);
      else
        remove_at(text + i, 2);
      continue;
    }
    i++;
  }
}

// "X:\" into `buffer`.
void set_root(char* buffer, char letter) {
  buffer[0] = letter;
  buffer[1] = ':';
  buffer[2] = '\\';
  buffer[3] = 0;
}

bool is_drive_root(const char* path) {
  const size_t length = std::strlen(path);
  if (!has_drive_letter(path)) return false;
  return length == 2 || (length == 3 && (path[2] == '\\' || path[2] == '/'));
}

// The current directory of `letter` in the X:\DIR\ form into `buffer`
// (kPathBuffer bytes, which a DOS directory always fits); false when the
// drive cannot tell it.
bool directory_of_drive(char letter, char* buffer) {
  char directory[kDosDirectory] = {};
  if (dos::get_current_directory(letter, directory) != dos::kOk) return false;
  set_root(buffer, letter);
  if (directory[0] == 0) return true;
  return append_bounded(buffer, kPathBuffer, directory) &&
         append_bounded(buffer, kPathBuffer, "\\");
}

// Room for an 8.3 name and its terminator.
constexpr size_t kShortName = kNameLength + 1 + kExtensionLength + 1;

// `name` (the last name of a file specification, already given its default
// extension) as at most 8 characters, a dot and at most 3, into `out`
// (kShortName bytes, which the name always fits).
void write_8_3(char* out, const char* name) {
  const char* dot = std::strchr(name, '.');
  const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  // (void): a longer name is cut to its first 8 characters, as 8.3 wants.
  (void)assign_bounded(out, kNameLength + 1, name, base);
  if (dot == nullptr) return;
  // (void): 8 characters, a dot and 3 always fit.
  (void)append_bounded(out, kShortName, ".");
  (void)append_bounded(out, kShortName, dot + 1, kExtensionLength);
}

}  // namespace

void add_trailing_backslash(char* path) {
  if (path[0] == 0 || ends_with(path, ':') || ends_with(path, '\\')) return;
  const size_t length = std::strlen(path);
  path[length] = '\\';
  path[length + 1] = 0;
}

bool strip_trailing_backslash(char* path) {
  const size_t length = std::strlen(path);
  if (length <= 1 || path[length - 1] != '\\' || path[length - 2] == ':') return false;
  path[length - 1] = 0;
  return true;
}

bool has_drive_letter(const char* path) {
  const char letter = upper_char(path[0]);
  return letter >= 'A' && letter <= 'Z' && path[1] == ':';
}

void current_directory(char* buffer) {
  if (!directory_of_drive(dos::current_drive(), buffer)) set_root(buffer, dos::current_drive());
}

bool drive_exists(char letter) {
  const char drive = upper_char(letter);
  return drive >= 'A' && drive <= 'Z' && dos::drive_valid(drive);
}

int path_kind(const char* path, bool directory_mode) {
  // In directory mode a final '\' is left out of the query.
  char stripped[kPathKindRoom];
  const char* query = path;
  if (directory_mode && ends_with(path, '\\')) {
    if (!assign_bounded(stripped, sizeof stripped, path)) return -1;
    if (strip_trailing_backslash(stripped)) query = stripped;
  }
  uint8_t attributes = 0;
  const int rc = dos::get_attributes(query, &attributes);
  if (rc != dos::kOk) return -1;
  if (!directory_mode) return 0;
  return (attributes & dos::kAttrDirectory) != 0 ? 1 : 0;
}

bool is_directory_or_root(char* path) {
  const size_t length = std::strlen(path);
  if (length > 1 && (path[length - 1] == '\\' || path[length - 1] == '/') &&
      path[length - 2] != ':')
    path[length - 1] = 0;
  // A root needs no attributes, which DOS cannot give for it; its drive
  // must still be one in use.
  if (is_drive_root(path)) return drive_exists(path[0]);
  return path_kind(path, true) == 1;
}

int normalise_path(char* path, const char* base, char* work, size_t size) {
  if (size == 0) return 1;
  const size_t base_length = std::strlen(base);
  const bool base_slash = base_length > 0 && !ends_with(base, '\\');

  // The absolute form, measured before it is built.
  char prefix[kPathBuffer + kDosDirectory] = {};
  if (has_drive_letter(path)) {
    prefix[0] = 0;
  } else if (path[0] == '\\') {
    if (base_length > 0) {
      // (void): the base's drive, its first two characters, always fits.
      (void)assign_bounded(prefix, sizeof prefix, base, 2);
    } else {
      prefix[0] = dos::current_drive();
      prefix[1] = ':';
    }
  } else if (base_length > 0) {
    // Room for the backslash is kept whether or not the base needs one.
    if (!assign_bounded(prefix, sizeof prefix - 1, base)) return 1;
    if (base_slash) (void)append_bounded(prefix, sizeof prefix, "\\");  // (void): room kept above
  } else {
    current_directory(prefix);
  }
  if (!assign_bounded(work, size, prefix) || !append_bounded(work, size, path)) return 1;

  replace_all(work, "\\\\", "\\");
  shorten_dot_runs(work);
  resolve_parents(work);
  remove_current_names(work);
  strip_trailing_backslash(work);
  // (void): normalising never lengthens the form, which fitted in size.
  (void)assign_bounded(path, size, work);
  return 0;
}

int resolve_directory(char* path, const char* current) {
  char result[kPathBuffer + kDosDirectory] = {};
  if (path[0] == 0) {
    if (!assign_bounded(result, sizeof result, current)) return 0;
  } else {
    char drive;
    const char* rest = path;
    if (has_drive_letter(path)) {
      if (!drive_exists(path[0])) return 0;
      drive = upper_char(path[0]);
      rest = path + 2;
    } else {
      drive = has_drive_letter(current) ? upper_char(current[0]) : dos::current_drive();
    }
    if (std::strchr(rest, ':') != nullptr) return 0;
    if (rest[0] == '\\') {
      result[0] = drive;
      result[1] = ':';
    } else if (has_drive_letter(current) && upper_char(current[0]) == drive) {
      if (!assign_bounded(result, kPathBuffer, current)) return 0;
      add_trailing_backslash(result);
    } else if (!directory_of_drive(drive, result)) {
      return 0;
    }
    if (!append_bounded(result, kPathBuffer, rest)) return 0;
  }
  add_trailing_backslash(result);
  if (std::strlen(result) >= kDirectoryLimit) return 0;

  if (!is_drive_root(result)) {
    // Verified by going into it and back to where the drive was.
    char previous[kPathBuffer] = {};
    if (!directory_of_drive(result[0], previous)) return 0;
    char target[kPathBuffer] = {};
    (void)assign_bounded(target, sizeof target, result);  // (void): under kDirectoryLimit
    strip_trailing_backslash(target);
    int changed = dos::change_directory(target);
    // The host's walk into a directory takes file handles, which DOS's never
    // did: running out is the run's end, as for any open, not a bad name.
    end_run_if_out_of_handles(changed);
    if (changed != dos::kOk) return 0;
    strip_trailing_backslash(previous);
    // (void): going back is all that can be done; the directory was found.
    (void)dos::change_directory(previous);
  }
  (void)assign_bounded(path, kPathBuffer, result);  // (void): under kDirectoryLimit
  return 1;
}

int resolve_file_spec(const char* specification, const char* current, const char* default_extension,
                      char* result, bool wildcards_refused) {
  const size_t length = std::strlen(specification);

  // A device before a colon.
  if (length > 2) {
    const char* colon = std::strchr(specification + 2, ':');
    if (colon != nullptr) {
      const size_t word = static_cast<size_t>(colon - specification);
      for (const char* device : kColonDevices) {
        if (std::strlen(device) == word && collate_compare(specification, device, word) == 0) {
          // (void): a device name and its colon always fit.
          (void)assign_bounded(result, kPathBuffer, device);
          (void)append_bounded(result, kPathBuffer, ":");
          return -2;
        }
      }
      return -1;
    }
  }

  char directory[kPathBuffer + 1] = {};  // the file name pattern and a final backslash
  char name[kPathBuffer + 8] = {};
  const bool names_directory =
      length == 0 || ends_with(specification, '\\') || ends_with(specification, ':');
  bool whole_directory = false;
  if (names_directory) {
    if (wildcards_refused || !assign_bounded(directory, kPathBuffer, specification)) return -1;
    if (resolve_directory(directory, current) == 0) return -1;
    whole_directory = true;
  } else {
    if (length >= kPathBuffer) return -1;
    if (!wildcards_refused) {
      // Fits: the file specification is shorter than kPathBuffer, and the
      // directory has room for one more character.
      whole_directory = assign_bounded(directory, sizeof directory, specification) &&
                        append_bounded(directory, sizeof directory, "\\") &&
                        resolve_directory(directory, current) == 1;
    }
    if (!whole_directory) {
      const char* slash = std::strrchr(specification, '\\');
      const char* colon = std::strrchr(specification, ':');
      const char* last = slash != nullptr && (colon == nullptr || slash > colon) ? slash : colon;
      const size_t split = last != nullptr ? static_cast<size_t>(last - specification) + 1 : 0;
      std::memcpy(directory, specification, split);
      directory[split] = 0;
      if (resolve_directory(directory, current) == 0) return -1;
      (void)assign_bounded(name, sizeof name, specification + split);  // (void): shorter still
    }
  }
  // (void) below: the name has room for a dot and an extension of 3; a
  // longer default extension is cut to 3 on purpose.
  if (whole_directory) {
    (void)assign_bounded(name, sizeof name, "*.");
    (void)append_bounded(name, sizeof name, default_extension, kExtensionLength);
  }

  if (std::strchr(name, '.') == nullptr && default_extension[0] != 0) {
    (void)append_bounded(name, sizeof name, ".");
    (void)append_bounded(name, sizeof name, default_extension, kExtensionLength);
  }
  const char* dot = std::strchr(name, '.');
  const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  for (const char* refused : kRefusedNames)
    if (std::strlen(refused) == base && collate_compare(name, refused, base) == 0) return -1;
  const bool wildcards = has_wildcards(name);

  char short_name[kShortName] = {};
  write_8_3(short_name, name);
  // (void): a resolved directory is under kDirectoryLimit, so with an 8.3
  // name it fits.
  (void)assign_bounded(result, kPathBuffer, directory);
  (void)append_bounded(result, kPathBuffer, short_name);
  if (wildcards && wildcards_refused) return -1;
  return wildcards ? 1 : 0;
}

bool is_reserved_device_name(const char* path) {
  // The last name: after the last '\', else after the last ':' that has a
  // name behind it (the drive's, or a device's), else the whole path.
  const char* name = std::strrchr(path, '\\');
  if (name != nullptr) {
    name++;
  } else {
    name = path;
    for (const char* p = path; *p != 0; p++)
      if (*p == ':' && p[1] != 0) name = p + 1;
  }
  for (const char* device : kReservedDevices) {
    const size_t length = std::strlen(device);
    // Equal over the device's length means the name is at least that long.
    if (collate_compare(name, device, length) != 0) continue;
    const char next = name[length];
    if (next == 0 || next == '.' || next == ':') return true;
  }
  return false;
}

const char* check_file_pattern(const char* pattern, bool wildcards_allowed) {
  static char results[kPatternResults][kPathBuffer];
  static int next = 0;

  char lowered[kPathBuffer] = {};
  if (!assign_bounded(lowered, sizeof lowered, pattern)) return nullptr;
  lower_text(lowered);
  char current[kPathBuffer] = {};
  current_directory(current);
  char resolved[kPathBuffer] = {};
  const int kind = resolve_file_spec(lowered, current, wildcards_allowed ? "*" : "", resolved,
                                     !wildcards_allowed);
  // A device is no file pattern either.
  if (kind < 0 || (kind == 1 && !wildcards_allowed)) return nullptr;
  if (is_reserved_device_name(resolved)) return nullptr;

  // (void) below: the result buffers are as large as the resolution's.
  char* result = results[next];
  next = (next + 1) % kPatternResults;
  (void)assign_bounded(result, kPathBuffer, resolved);
  char* name = std::strrchr(result, '\\');
  if (name != nullptr) name[1] = 0;
  upper_text(result);
  (void)append_bounded(result, kPathBuffer, resolved + std::strlen(result));
  return result;
}

}  // namespace vorlick
